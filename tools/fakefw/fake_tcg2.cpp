/*
 * Keeps PCR values and a list of events in memory and answers the TCG2 protocol's calls from them.
 * The protocol functions are static; each finds its object through the owner pointer stored behind
 * the interface. HashLogExtendEvent is the call that changes PCRs and adds events, GetEventLog
 * turns the events into log bytes on request, and SubmitCommand reads PCRs back in the TPM's
 * big-endian command format. The active banks decide which PCRs are extended and which digests the
 * log shows.
 */
#include "fake_tcg2.h"

#include "fake_firmware.h"

#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#include <string.h>

namespace {

EFI_GUID sTcg2Guid = EFI_TCG2_PROTOCOL_GUID;

// Appends the low bytes first, as the event log wants them: the value 20 in two bytes becomes 14
// 00.
void
put_le(std::vector<uint8>& out, uint64 value, int bytes)
{
	for (int i = 0; i < bytes; i++)
		out.push_back((uint8)(value >> (8 * i)));
}


// TPM commands are big-endian: 00 00 01 7e reads as 0x17e. More than four bytes would shift the
// first ones out of the result.
uint32
get_be(const uint8* at, int bytes)
{
	uint32 value = 0;
	for (int i = 0; i < bytes; i++)
		value = value << 8 | at[i];
	return value;
}


// Writes in place, so the caller must have made room: 0x8001 in two bytes becomes 80 01.
void
put_be(uint8* at, uint32 value, int bytes)
{
	for (int i = 0; i < bytes; i++)
		at[i] = (uint8)(value >> (8 * (bytes - 1 - i)));
}

}	// namespace


FakeTcg2::FakeTcg2(FakeFirmware& firmware)
{
	fProtocol.interface.GetCapability = _GetCapability;
	fProtocol.interface.GetEventLog = _GetEventLog;
	fProtocol.interface.HashLogExtendEvent = _HashLogExtendEvent;
	fProtocol.interface.SubmitCommand = _SubmitCommand;
	fProtocol.interface.GetActivePcrBanks = _GetActivePcrBanks;
	fProtocol.interface.SetActivePcrBanks = _Unsupported;
	fProtocol.interface.GetResultOfSetActivePcrBanks = _UnsupportedResult;
	// The owner pointer ties the installed interface to this very object; a copy or a moved object
	// would still lead back to the old one.
	fProtocol.owner = this;
	firmware.InstallProtocol(firmware.NewHandle(), sTcg2Guid,
		&fProtocol.interface);
	_BuildLog();
}


FakeTcg2::Sha1
FakeTcg2::HashSha1(const void* data, size_t size)
{
	Sha1 digest;
	mbedtls_sha1_ret((const unsigned char*)data, size, digest.data());
	return digest;
}


FakeTcg2::Sha256
FakeTcg2::HashSha256(const void* data, size_t size)
{
	Sha256 digest;
	// The last argument 0 selects SHA-256 rather than SHA-224.
	mbedtls_sha256_ret((const unsigned char*)data, size, digest.data(), 0);
	return digest;
}


std::string
FakeTcg2::Hex(const uint8* bytes, size_t size)
{
	static const char kDigits[] = "0123456789abcdef";
	std::string text;
	for (size_t i = 0; i < size; i++) {
		text += kDigits[bytes[i] >> 4];
		text += kDigits[bytes[i] & 0xf];
	}
	return text;
}


std::string
FakeTcg2::EventText(const Event& event)
{
	const std::vector<uint8>& data = event.data;
	// Text is data whose first NUL is also its last byte. The bytes 61 62 00 give "ab", while 61
	// 00 62 00 has an earlier NUL and gives "61006200". Empty data gives an empty string.
	if (!data.empty() && data.back() == '\0'
		&& memchr(data.data(), '\0', data.size()) == &data.back())
		return std::string((const char*)data.data());
	return Hex(data.data(), data.size());
}


FakeTcg2*
FakeTcg2::_Owner(EFI_TCG2_PROTOCOL* self)
{
	// The cast works because interface is the first member of Protocol, so both have the same
	// address.
	return self != nullptr ? ((Protocol*)self)->owner : nullptr;
}


EFI_STATUS EFIAPI
FakeTcg2::_GetCapability(EFI_TCG2_PROTOCOL* self,
	EFI_TCG2_BOOT_SERVICE_CAPABILITY* capability)
{
	FakeTcg2* tcg2 = _Owner(self);
	// The caller states the size of its structure in Size; it is checked before the memset below
	// writes that many bytes.
	if (tcg2 == nullptr || capability == nullptr
		|| capability->Size < sizeof(*capability))
		return EFI_INVALID_PARAMETER;
	memset(capability, 0, sizeof(*capability));
	capability->Size = sizeof(*capability);
	capability->StructureVersion = { 1, 1 };
	capability->ProtocolVersion = { 1, 1 };
	capability->HashAlgorithmBitmap = EFI_TCG2_BOOT_HASH_ALG_SHA1
		| EFI_TCG2_BOOT_HASH_ALG_SHA256;
	capability->SupportedEventLogs = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
		| EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
	// The call succeeds without a TPM too; this flag is how the caller learns of it.
	capability->TPMPresentFlag = tcg2->fPresent;
	capability->MaxCommandSize = 4096;
	capability->MaxResponseSize = 4096;
	capability->NumberOfPCRBanks = 2;
	capability->ActivePcrBanks = tcg2->fActiveBanks;
	return EFI_SUCCESS;
}


// The log as the firmware keeps it: a first entry in the SHA-1 format that
// declares the digests, then one crypto agile entry per event.
void
FakeTcg2::_BuildLog()
{
	fLog.clear();
	std::vector<uint8> header(kTcg2LogHeaderSignature,
		kTcg2LogHeaderSignature + sizeof(kTcg2LogHeaderSignature));
	put_le(header, 0, 4);		// platform class: client
	header.push_back(0);		// version 2.0, errata 2
	header.push_back(2);
	header.push_back(2);
	header.push_back(2);		// UINTN of 8 bytes
	// Two algorithms follow, each with its digest size, so that a reader can step over digests.
	// Both are declared even when just one bank is active.
	put_le(header, 2, 4);
	put_le(header, TPM_ALG_SHA1, 2);
	put_le(header, 20, 2);
	put_le(header, TPM_ALG_SHA256, 2);
	put_le(header, 32, 2);
	header.push_back(0);		// no vendor data

	// The first entry has the older layout: PCR, type, one 20-byte digest (zero here), data size,
	// data.
	put_le(fLog, 0, 4);
	put_le(fLog, 0x3 /* EV_NO_ACTION */, 4);
	fLog.insert(fLog.end(), 20, 0);
	put_le(fLog, header.size(), 4);
	fLog.insert(fLog.end(), header.begin(), header.end());
	fLastEntry = 0;

	for (const Event& event : fEvents) {
		// Kept as an offset because fLog may move while it grows. After the loop it is the start
		// of the last event.
		fLastEntry = fLog.size();
		put_le(fLog, event.pcr, 4);
		put_le(fLog, event.type, 4);
		// Must match the digests written below. The banks active now apply to earlier events too.
		// With SHA-256 alone an entry takes 4 + 4 + 4 + 2 + 32 + 4 = 50 bytes plus its data; with
		// both banks it takes 72.
		int count = ((fActiveBanks & EFI_TCG2_BOOT_HASH_ALG_SHA1) != 0)
			+ ((fActiveBanks & EFI_TCG2_BOOT_HASH_ALG_SHA256) != 0);
		put_le(fLog, count, 4);
		if ((fActiveBanks & EFI_TCG2_BOOT_HASH_ALG_SHA1) != 0) {
			put_le(fLog, TPM_ALG_SHA1, 2);
			fLog.insert(fLog.end(), event.sha1.begin(), event.sha1.end());
		}
		if ((fActiveBanks & EFI_TCG2_BOOT_HASH_ALG_SHA256) != 0) {
			put_le(fLog, TPM_ALG_SHA256, 2);
			fLog.insert(fLog.end(), event.sha256.begin(), event.sha256.end());
		}
		put_le(fLog, event.data.size(), 4);
		fLog.insert(fLog.end(), event.data.begin(), event.data.end());
	}
}


EFI_STATUS EFIAPI
FakeTcg2::_GetEventLog(EFI_TCG2_PROTOCOL* self, UINT32 format,
	EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* lastEntry,
	BOOLEAN* truncated)
{
	FakeTcg2* tcg2 = _Owner(self);
	if (tcg2 == nullptr || location == nullptr || lastEntry == nullptr
		|| truncated == nullptr || format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2)
		return EFI_INVALID_PARAMETER;
	// The addresses handed out point into fLog, so they hold until the next call rebuilds it.
	// Events added in between show up only after another call.
	tcg2->_BuildLog();
	*location = (EFI_PHYSICAL_ADDRESS)(uintptr_t)tcg2->fLog.data();
	*lastEntry = tcg2->fEvents.empty() ? 0
		: (EFI_PHYSICAL_ADDRESS)(uintptr_t)(tcg2->fLog.data()
			+ tcg2->fLastEntry);
	*truncated = FALSE;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeTcg2::_HashLogExtendEvent(EFI_TCG2_PROTOCOL* self, UINT64 flags,
	EFI_PHYSICAL_ADDRESS data, UINT64 size, EFI_TCG2_EVENT* event)
{
	FakeTcg2* tcg2 = _Owner(self);
	// No data is fine as long as the size is zero too; the digests are then those of an empty
	// message.
	if (tcg2 == nullptr || event == nullptr || flags != 0
		|| (data == 0 && size != 0))
		return EFI_INVALID_PARAMETER;
	// A Size below the prefix would make the data length below wrap around, and a PCR above 23
	// would index past the 24 values of a bank.
	if (event->Size < EFI_TCG2_EVENT_PREFIX_SIZE
		|| event->Header.HeaderSize != sizeof(EFI_TCG2_EVENT_HEADER)
		|| event->Header.HeaderVersion != EFI_TCG2_EVENT_HEADER_VERSION
		|| event->Header.PCRIndex > 23)
		return EFI_INVALID_PARAMETER;
	if (!tcg2->fPresent)
		return EFI_DEVICE_ERROR;

	const void* bytes = (const void*)(uintptr_t)data;
	Event logged;
	logged.pcr = event->Header.PCRIndex;
	logged.type = event->Header.EventType;
	// Both digests are computed whatever banks are active, because the log is put together later
	// from the banks active then.
	logged.sha1 = HashSha1(bytes, size);
	logged.sha256 = HashSha256(bytes, size);
	logged.size = size;
	const uint8* eventData = (const uint8*)event + EFI_TCG2_EVENT_PREFIX_SIZE;
	logged.data.assign(eventData,
		eventData + (event->Size - EFI_TCG2_EVENT_PREFIX_SIZE));

	// new = H(old || digest) in every active bank
	if ((tcg2->fActiveBanks & EFI_TCG2_BOOT_HASH_ALG_SHA1) != 0) {
		Sha1& pcr = tcg2->fSha1[logged.pcr];
		uint8 both[40];
		// The old value is copied out before pcr is overwritten. It comes first, so the result
		// depends on the order of the events.
		memcpy(both, pcr.data(), 20);
		memcpy(both + 20, logged.sha1.data(), 20);
		pcr = HashSha1(both, sizeof(both));
	}
	if ((tcg2->fActiveBanks & EFI_TCG2_BOOT_HASH_ALG_SHA256) != 0) {
		Sha256& pcr = tcg2->fSha256[logged.pcr];
		uint8 both[64];
		memcpy(both, pcr.data(), 32);
		memcpy(both + 32, logged.sha256.data(), 32);
		pcr = HashSha256(both, sizeof(both));
	}
	tcg2->fEvents.push_back(logged);
	return EFI_SUCCESS;
}


// TPM2_PCR_Read of one bank's PCRs (no digests for a bank that is not
// active); every other command gets TPM_RC_COMMAND_CODE
EFI_STATUS EFIAPI
FakeTcg2::_SubmitCommand(EFI_TCG2_PROTOCOL* self, UINT32 inputSize,
	UINT8* input, UINT32 outputSize, UINT8* output)
{
	FakeTcg2* tcg2 = _Owner(self);
	if (tcg2 == nullptr || input == nullptr || output == nullptr
		|| inputSize < 10 || outputSize < 10)
		return EFI_INVALID_PARAMETER;

	// Ten bytes of header (tag, size, response code), filled in at the end, and the four-byte
	// update counter, which stays 0.
	std::vector<uint8> response(14, 0);
	// The one accepted command is 20 bytes long: header, a selection count at 10, the algorithm at
	// 14, the bitmap size at 16 and three bitmap bytes from 17. The length is tested before
	// anything past the header is read.
	uint32 algorithm = inputSize == 20 ? get_be(input + 14, 2) : 0;
	bool good = get_be(input + 6, 4) == 0x17e && inputSize == 20
		&& get_be(input + 10, 4) == 1 && input[16] == 3
		&& (algorithm == TPM_ALG_SHA1 || algorithm == TPM_ALG_SHA256);
	if (good) {
		bool active = (tcg2->fActiveBanks & (algorithm == TPM_ALG_SHA1
			? EFI_TCG2_BOOT_HASH_ALG_SHA1 : EFI_TCG2_BOOT_HASH_ALG_SHA256)) != 0;
		uint8 selection[10];
		memcpy(selection, input + 10, 10);
		response.insert(response.end(), selection, selection + 10);
		std::vector<uint32> pcrs;
		for (uint32 pcr = 0; active && pcr < 24; pcr++) {
			// One bit per PCR, lowest first: PCR 10 is bit 2 of input[18].
			if ((input[17 + pcr / 8] & (1 << (pcr % 8))) != 0)
				pcrs.push_back(pcr);
		}
		uint8 count[4];
		put_be(count, pcrs.size(), 4);
		response.insert(response.end(), count, count + 4);
		// One SHA-256 PCR makes a response of 14 + 10 + 4 + 2 + 32 = 62 bytes. All selected PCRs
		// go into a single response.
		for (uint32 pcr : pcrs) {
			const uint8* digest = algorithm == TPM_ALG_SHA1
				? tcg2->fSha1[pcr].data() : tcg2->fSha256[pcr].data();
			uint32 digestSize = algorithm == TPM_ALG_SHA1 ? 20 : 32;
			uint8 size[2];
			put_be(size, digestSize, 2);
			response.insert(response.end(), size, size + 2);
			response.insert(response.end(), digest, digest + digestSize);
		}
	}
	put_be(response.data(), 0x8001, 2);
	put_be(response.data() + 6, good ? 0 : 0x143, 4);
	// An error response is the bare header. The cut comes before the size is written, so that the
	// size field matches.
	if (!good)
		response.resize(10);
	put_be(response.data() + 2, response.size(), 4);
	// Nothing is copied when the response does not fit, so output is left as it was.
	if (response.size() > outputSize)
		return EFI_BUFFER_TOO_SMALL;
	memcpy(output, response.data(), response.size());
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeTcg2::_GetActivePcrBanks(EFI_TCG2_PROTOCOL* self, UINT32* banks)
{
	FakeTcg2* tcg2 = _Owner(self);
	if (tcg2 == nullptr || banks == nullptr)
		return EFI_INVALID_PARAMETER;
	*banks = tcg2->fActiveBanks;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeTcg2::_Unsupported(EFI_TCG2_PROTOCOL*, UINT32)
{
	// The banks can't be changed through the protocol, only with SetActiveBanks.
	return EFI_UNSUPPORTED;
}


EFI_STATUS EFIAPI
FakeTcg2::_UnsupportedResult(EFI_TCG2_PROTOCOL*, UINT32*, UINT32*)
{
	return EFI_UNSUPPORTED;
}
