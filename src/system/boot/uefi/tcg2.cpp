/*
 * The firmware's TPM 2.0 through the TCG2 protocol: extending PCRs with
 * logged events, and reading PCRs and the event log back for the debug
 * report.
 */
#include <boot/platform_tpm.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "efi_platform.h"
#include "tcg2.h"

namespace {

EFI_GUID sTcg2ProtocolGuid = EFI_TCG2_PROTOCOL_GUID;

EFI_TCG2_PROTOCOL* sTcg2;
bool sLookedUp;

// TPM 2.0 command codes and tags (TPM 2.0 library, part 2)
const uint16 kTpmNoSessions = 0x8001;
const uint32 kTpmPcrRead = 0x0000017e;
const uint32 kTpmSuccess = 0;

// the log's own limits: a firmware log with more or bigger entries than
// these is taken for damaged
const uint32 kMaxLoggedEvents = 65536;
const uint32 kMaxLoggedEventSize = 16u << 20;
const uint32 kMaxAlgorithms = 16;

// the size of the first entry's fixed part, the SHA-1 format header
// (PCR index, type, SHA-1 digest, data size)
const size_t kLegacyHeaderSize = 4 + 4 + 20 + 4;


void
put_be16(uint8* at, uint16 value)
{
	at[0] = value >> 8;
	at[1] = value;
}


void
put_be32(uint8* at, uint32 value)
{
	at[0] = value >> 24;
	at[1] = value >> 16;
	at[2] = value >> 8;
	at[3] = value;
}


uint16
get_be16(const uint8* at)
{
	return (uint16)(at[0] << 8 | at[1]);
}


uint32
get_be32(const uint8* at)
{
	return (uint32)at[0] << 24 | (uint32)at[1] << 16 | (uint32)at[2] << 8
		| at[3];
}


uint32
get_le32(const uint8* at)
{
	uint32 value;
	memcpy(&value, at, sizeof(value));
	return value;
}


uint16
get_le16(const uint8* at)
{
	uint16 value;
	memcpy(&value, at, sizeof(value));
	return value;
}


struct digest_size {
	uint16	algorithm;
	uint16	size;
};


// The digest sizes the log's first entry (kTcg2LogHeaderSignature and its
// table) declares; their count, or 0 when the entry is not one.
uint32
read_digest_sizes(const uint8* data, uint32 size, digest_size* sizes)
{
	// signature[16], platform class, 3 version bytes, uintn size,
	// algorithm count, then the table
	if (size < 28 || memcmp(data, kTcg2LogHeaderSignature,
			sizeof(kTcg2LogHeaderSignature)) != 0)
		return 0;
	uint32 count = get_le32(data + 24);
	if (count == 0 || count > kMaxAlgorithms || 28 + count * 4 > size)
		return 0;
	for (uint32 i = 0; i < count; i++) {
		sizes[i].algorithm = get_le16(data + 28 + i * 4);
		sizes[i].size = get_le16(data + 30 + i * 4);
	}
	return count;
}

}	// namespace


bool
platform_tpm_present()
{
	if (sLookedUp)
		return sTcg2 != nullptr;
	sLookedUp = true;

	void* interface = nullptr;
	if (kBootServices->LocateProtocol(&sTcg2ProtocolGuid, nullptr, &interface)
			!= EFI_SUCCESS || interface == nullptr)
		return false;
	EFI_TCG2_PROTOCOL* tcg2 = (EFI_TCG2_PROTOCOL*)interface;

	// the protocol is there on machines whose TPM is off or missing too
	EFI_TCG2_BOOT_SERVICE_CAPABILITY capability;
	memset(&capability, 0, sizeof(capability));
	capability.Size = sizeof(capability);
	if (tcg2->GetCapability(tcg2, &capability) != EFI_SUCCESS
		|| !capability.TPMPresentFlag
		|| (capability.SupportedEventLogs & EFI_TCG2_EVENT_LOG_FORMAT_TCG_2)
			== 0) {
		dprintf("tcg2: the firmware's TPM is not usable (present %u, logs "
			"0x%x)\n", capability.TPMPresentFlag,
			(unsigned)capability.SupportedEventLogs);
		return false;
	}
	dprintf("tcg2: TPM 2.0, active banks 0x%x\n",
		(unsigned)capability.ActivePcrBanks);
	sTcg2 = tcg2;
	return true;
}


status_code
platform_tpm_measure(uint32 pcr, uint32 type, const void* data, size_t size,
	const void* eventData, size_t eventSize)
{
	if (!platform_tpm_present())
		return V_NOT_SUPPORTED;
	if (eventSize > kMaxLoggedEventSize)
		return V_BAD_VALUE;

	size_t recordSize = EFI_TCG2_EVENT_PREFIX_SIZE + eventSize;
	EFI_TCG2_EVENT* event = (EFI_TCG2_EVENT*)malloc(recordSize);
	if (event == nullptr)
		return V_NO_MEMORY;
	event->Size = recordSize;
	event->Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
	event->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
	event->Header.PCRIndex = pcr;
	event->Header.EventType = type;
	memcpy((uint8*)event + EFI_TCG2_EVENT_PREFIX_SIZE, eventData, eventSize);

	EFI_STATUS status = sTcg2->HashLogExtendEvent(sTcg2, 0,
		(EFI_PHYSICAL_ADDRESS)(addr_t)data, size, event);
	free(event);
	if (status != EFI_SUCCESS) {
		dprintf("tcg2: HashLogExtendEvent of PCR %u failed: 0x%lx\n",
			(unsigned)pcr, (unsigned long)status);
		return V_ERROR;
	}
	return V_OK;
}


status_code
platform_tpm_read_pcr(uint32 pcr, tpm_bank bank, uint8* digest)
{
	if (!platform_tpm_present())
		return V_NOT_SUPPORTED;
	if (pcr >= 24)
		return V_BAD_VALUE;
	uint16 algorithm = bank == TPM_BANK_SHA1 ? TPM_ALG_SHA1 : TPM_ALG_SHA256;
	size_t size = bank == TPM_BANK_SHA1 ? kTpmSha1Size : kTpmSha256Size;

	// TPM2_PCR_Read of one PCR of one bank
	uint8 command[20];
	put_be16(command, kTpmNoSessions);
	put_be32(command + 2, sizeof(command));
	put_be32(command + 6, kTpmPcrRead);
	put_be32(command + 10, 1);
	put_be16(command + 14, algorithm);
	command[16] = 3;
	command[17] = command[18] = command[19] = 0;
	command[17 + pcr / 8] = 1 << (pcr % 8);

	uint8 response[128];
	memset(response, 0, sizeof(response));
	if (sTcg2->SubmitCommand(sTcg2, sizeof(command), command,
			sizeof(response), response) != EFI_SUCCESS)
		return V_IO_ERROR;

	// header, update counter, the selection as done, the digest list (empty
	// for a bank that is not active)
	uint32 responseSize = get_be32(response + 2);
	if (responseSize > sizeof(response) || responseSize < 14
		|| get_be32(response + 6) != kTpmSuccess)
		return V_ERROR;
	size_t offset = 14;
	if (offset + 4 > responseSize)
		return V_BAD_DATA;
	uint32 selections = get_be32(response + offset);
	offset += 4;
	for (uint32 i = 0; i < selections; i++) {
		if (offset + 3 > responseSize)
			return V_BAD_DATA;
		offset += 3 + response[offset + 2];
	}
	if (offset + 4 > responseSize)
		return V_BAD_DATA;
	uint32 digests = get_be32(response + offset);
	if (digests == 0)
		return V_ENTRY_NOT_FOUND;
	if (digests != 1 || offset + 6 > responseSize
		|| get_be16(response + offset + 4) != size
		|| offset + 6 + size > responseSize)
		return V_BAD_DATA;
	memcpy(digest, response + offset + 6, size);
	return V_OK;
}


int32
platform_tpm_read_event_log(tpm_event_callback callback, void* cookie)
{
	if (!platform_tpm_present())
		return V_NOT_SUPPORTED;

	EFI_PHYSICAL_ADDRESS location = 0;
	EFI_PHYSICAL_ADDRESS lastEntry = 0;
	BOOLEAN truncated = FALSE;
	if (sTcg2->GetEventLog(sTcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location,
			&lastEntry, &truncated) != EFI_SUCCESS)
		return V_IO_ERROR;
	if (location == 0 || lastEntry == 0)
		return 0;
	if (truncated)
		dprintf("tcg2: the firmware's event log is truncated\n");

	// The first entry is in the SHA-1 format and says which digests the
	// others carry. Every entry starts at or before lastEntry.
	const uint8* log = (const uint8*)(addr_t)location;
	const uint8* last = (const uint8*)(addr_t)lastEntry;
	if (last < log)
		return V_BAD_DATA;
	uint32 headerSize = get_le32(log + 28);
	if (headerSize > kMaxLoggedEventSize)
		return V_BAD_DATA;
	digest_size sizes[kMaxAlgorithms];
	uint32 algorithms = read_digest_sizes(log + kLegacyHeaderSize, headerSize,
		sizes);
	if (algorithms == 0)
		return V_BAD_DATA;

	int32 count = 0;
	const uint8* entry = log + kLegacyHeaderSize + headerSize;
	while (entry <= last) {
		if (count >= (int32)kMaxLoggedEvents)
			return V_BAD_DATA;
		tpm_logged_event event;
		memset(&event, 0, sizeof(event));
		event.pcr = get_le32(entry);
		event.type = get_le32(entry + 4);
		uint32 digests = get_le32(entry + 8);
		if (digests > algorithms)
			return V_BAD_DATA;
		const uint8* at = entry + 12;
		for (uint32 i = 0; i < digests; i++) {
			uint16 algorithm = get_le16(at);
			uint32 j = 0;
			while (j < algorithms && sizes[j].algorithm != algorithm)
				j++;
			if (j == algorithms)
				return V_BAD_DATA;
			if (algorithm == TPM_ALG_SHA256
				&& sizes[j].size == kTpmSha256Size) {
				event.has_sha256 = true;
				memcpy(event.sha256, at + 2, kTpmSha256Size);
			}
			at += 2 + sizes[j].size;
		}
		event.data_size = get_le32(at);
		if (event.data_size > kMaxLoggedEventSize)
			return V_BAD_DATA;
		event.data = at + 4;
		callback(event, cookie);
		count++;
		entry = at + 4 + event.data_size;
	}
	return count;
}


void
platform_tpm_reset()
{
	sTcg2 = nullptr;
	sLookedUp = false;
}
