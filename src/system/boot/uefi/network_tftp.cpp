/*
 * TFTP through the firmware's PXE base code: the size first (the "tsize"
 * option), then the file in one read with the largest block size the
 * firmware and the server agree on. The firmware reports every packet it
 * receives to a callback protocol on its handle; counting the data packets
 * there draws the progress line while the one read runs.
 */
#include "network.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "efi_platform.h"

namespace {

EFI_GUID kPxeBaseCodeGUID = EFI_PXE_BASE_CODE_PROTOCOL_GUID;
EFI_GUID kPxeCallbackGUID = EFI_PXE_BASE_CODE_CALLBACK_PROTOCOL_GUID;

// What the "blksize" option asks for: an Ethernet frame's payload less the
// IP, UDP and TFTP headers (1500 - 20 - 8 - 4). The server may answer with
// less; firmware that takes no block size gets none.
const UINTN kBlockSize = 1468;
// a file of unknown size starts with this much memory
const uint64 kUnknownSizeStart = 4 * 1024 * 1024;

// TFTP opcodes and error codes (RFC 1350)
const uint16 kTftpData = 3;
const uint8 kTftpFileNotFound = 1;
const uint8 kTftpAccessViolation = 2;

// DHCP options (RFC 2132)
const uint8 kOptionPad = 0;
const uint8 kOptionServerIdentifier = 54;
const uint8 kOptionBootFileName = 67;
const uint8 kOptionEnd = 255;
const size_t kDhcpOptionsOffset = 240;
const uint32 kDhcpMagic = 0x63538263;	// 99.130.83.99 as read on x86


struct PacketCounter {
	// first: the firmware hands this pointer back
	EFI_PXE_BASE_CODE_CALLBACK_PROTOCOL	protocol;
	NetworkProgress*					progress;
	uint64								bytes;
	uint16								lastBlock;
	bool								any;
};


EFI_PXE_BASE_CODE_CALLBACK_STATUS EFIAPI
count_packet(EFI_PXE_BASE_CODE_CALLBACK_PROTOCOL* self,
	EFI_PXE_BASE_CODE_FUNCTION function, BOOLEAN received, UINT32 length,
	EFI_PXE_BASE_CODE_PACKET* packet)
{
	PacketCounter* counter = (PacketCounter*)self;
	if (function != EFI_PXE_BASE_CODE_FUNCTION_MTFTP || !received
		|| packet == nullptr || length < 4)
		return EFI_PXE_BASE_CODE_CALLBACK_STATUS_CONTINUE;

	const uint8* bytes = packet->Raw;
	uint16 opcode = (uint16)(bytes[0] << 8 | bytes[1]);
	uint16 block = (uint16)(bytes[2] << 8 | bytes[3]);
	// a block sent again (the server missed an acknowledgement) counts once
	if (opcode == kTftpData && (!counter->any || block != counter->lastBlock)) {
		counter->any = true;
		counter->lastBlock = block;
		counter->bytes += length - 4;
		if (counter->progress != nullptr)
			counter->progress->Update(counter->bytes);
	}
	return EFI_PXE_BASE_CODE_CALLBACK_STATUS_CONTINUE;
}


// The callback protocol on the PXE handle while a transfer runs; without
// it (firmware that will not take it) the transfer runs unseen.
class PacketCallbacks {
public:
	PacketCallbacks(EFI_HANDLE handle, EFI_PXE_BASE_CODE_PROTOCOL* pxe,
			NetworkProgress* progress)
		:
		fHandle(handle),
		fPxe(pxe),
		fInstalled(false),
		fEnabled(false)
	{
		memset(&fCounter, 0, sizeof(fCounter));
		fCounter.protocol.Revision
			= EFI_PXE_BASE_CODE_CALLBACK_PROTOCOL_REVISION;
		fCounter.protocol.Callback = count_packet;
		fCounter.progress = progress;

		if (kBootServices->InstallProtocolInterface(&fHandle,
				&kPxeCallbackGUID, EFI_NATIVE_INTERFACE, &fCounter.protocol)
				!= EFI_SUCCESS)
			return;
		fInstalled = true;
		BOOLEAN makeCallbacks = TRUE;
		fEnabled = fPxe->SetParameters(fPxe, nullptr, nullptr, nullptr,
			nullptr, &makeCallbacks) == EFI_SUCCESS;
	}

	~PacketCallbacks()
	{
		if (fEnabled) {
			BOOLEAN makeCallbacks = FALSE;
			fPxe->SetParameters(fPxe, nullptr, nullptr, nullptr, nullptr,
				&makeCallbacks);
		}
		if (fInstalled) {
			kBootServices->UninstallProtocolInterface(fHandle,
				&kPxeCallbackGUID, &fCounter.protocol);
		}
	}

	bool Enabled() const { return fEnabled; }
	uint64 Bytes() const { return fCounter.bytes; }

	void Restart()
	{
		fCounter.bytes = 0;
		fCounter.any = false;
	}

private:
	EFI_HANDLE					fHandle;
	EFI_PXE_BASE_CODE_PROTOCOL*	fPxe;
	PacketCounter				fCounter;
	bool						fInstalled;
	bool						fEnabled;
};


// What the server's error packet says of the file: V_ENTRY_NOT_FOUND,
// V_PERMISSION_DENIED, or V_OK for another error. Some firmware stores the
// code's network-order 16 bits cut to 8, so that codes 1 and 2 read as 0
// ("see the message"); the message tells then.
status_code
tftp_error_result(EFI_PXE_BASE_CODE_MODE* mode)
{
	if (mode == nullptr || !mode->TftpErrorReceived)
		return V_OK;
	const EFI_PXE_BASE_CODE_TFTP_ERROR& error = mode->TftpError;
	char text[sizeof(error.ErrorString) + 1];
	memcpy(text, error.ErrorString, sizeof(error.ErrorString));
	text[sizeof(error.ErrorString)] = '\0';
	dprintf("network: the server's TFTP error %u: \"%s\"\n",
		(unsigned)error.ErrorCode, text);

	if (error.ErrorCode == kTftpFileNotFound)
		return V_ENTRY_NOT_FOUND;
	if (error.ErrorCode == kTftpAccessViolation)
		return V_PERMISSION_DENIED;
	if (error.ErrorCode != 0)
		return V_OK;
	for (char* c = text; *c != '\0'; c++)
		*c = tolower((unsigned char)*c);
	if (strstr(text, "not found") != nullptr
		|| strstr(text, "no such file") != nullptr)
		return V_ENTRY_NOT_FOUND;
	return V_PERMISSION_DENIED;
}


// What a failed size request says of the file: that it is missing or
// refused (an error packet at once), or nothing (V_OK): the firmware also
// fails when the server leaves the size option out, which says nothing of
// the file.
status_code
size_failure(EFI_STATUS status, EFI_PXE_BASE_CODE_MODE* mode)
{
	if (status != EFI_TFTP_ERROR)
		return V_OK;
	return tftp_error_result(mode);
}


// what a failed Mtftp call means; bytes: how much of the file came
status_code
tftp_failure(EFI_STATUS status, EFI_PXE_BASE_CODE_MODE* mode, uint64 bytes)
{
	switch (status) {
		case EFI_NOT_FOUND:
			return V_ENTRY_NOT_FOUND;
		case EFI_ACCESS_DENIED:
			return V_PERMISSION_DENIED;
		case EFI_TFTP_ERROR:
		{
			// an error packet in the middle of the file stops it; at its
			// start the server refuses the file (or has none)
			if (bytes > 0)
				return V_PARTIAL_READ;
			status_code result = tftp_error_result(mode);
			return result == V_ENTRY_NOT_FOUND ? result : V_PERMISSION_DENIED;
		}
		case EFI_TIMEOUT:
		case EFI_ICMP_ERROR:
			return bytes > 0 ? V_PARTIAL_READ : V_TIMED_OUT;
		case EFI_BUFFER_TOO_SMALL:
			return V_FILE_TOO_LARGE;
		default:
			return V_PARTIAL_READ;
	}
}


const char*
efi_status_text(EFI_STATUS status)
{
	switch (status) {
		case EFI_SUCCESS:			return "success";
		case EFI_NOT_FOUND:			return "not found";
		case EFI_ACCESS_DENIED:		return "access denied";
		case EFI_TFTP_ERROR:		return "TFTP error";
		case EFI_TIMEOUT:			return "timeout";
		case EFI_ICMP_ERROR:		return "ICMP error";
		case EFI_BUFFER_TOO_SMALL:	return "buffer too small";
		case EFI_INVALID_PARAMETER:	return "invalid parameter";
		case EFI_UNSUPPORTED:		return "unsupported";
		case EFI_DEVICE_ERROR:		return "device error";
		case EFI_ABORTED:			return "aborted";
		default:					return "error";
	}
}


// the text of DHCP option `code` within the packet, or null
const uint8*
dhcp_option(const EFI_PXE_BASE_CODE_PACKET& packet, uint8 code,
	uint8* _length)
{
	const uint8* raw = packet.Raw;
	uint32 magic;
	memcpy(&magic, raw + kDhcpOptionsOffset - 4, 4);
	if (magic != kDhcpMagic)
		return nullptr;

	size_t offset = kDhcpOptionsOffset;
	while (offset < sizeof(packet.Raw)) {
		uint8 option = raw[offset];
		if (option == kOptionEnd)
			return nullptr;
		if (option == kOptionPad) {
			offset++;
			continue;
		}
		if (offset + 2 > sizeof(packet.Raw))
			return nullptr;
		uint8 length = raw[offset + 1];
		if (offset + 2 + length > sizeof(packet.Raw))
			return nullptr;
		if (option == code) {
			*_length = length;
			return raw + offset + 2;
		}
		offset += 2 + length;
	}
	return nullptr;
}


// the boot file and server one DHCP packet names; false when it names none
bool
packet_boot_file(const EFI_PXE_BASE_CODE_PACKET& packet, char* name,
	size_t nameSize, EFI_IP_ADDRESS* _server)
{
	const EFI_PXE_BASE_CODE_DHCPV4_PACKET& dhcp = packet.Dhcpv4;
	uint8 length = 0;
	const uint8* option = dhcp_option(packet, kOptionBootFileName, &length);
	const char* text = (const char*)dhcp.BootpBootFile;
	size_t textLength = strnlen(text, sizeof(dhcp.BootpBootFile));
	if (option != nullptr) {
		text = (const char*)option;
		textLength = strnlen(text, length);
	}
	if (textLength == 0 || textLength >= nameSize)
		return false;
	memcpy(name, text, textLength);
	name[textLength] = '\0';

	memset(_server, 0, sizeof(*_server));
	const uint8 kZero[4] = {};
	if (memcmp(dhcp.BootpSiAddr, kZero, 4) != 0) {
		memcpy(&_server->v4, dhcp.BootpSiAddr, 4);
		return true;
	}
	option = dhcp_option(packet, kOptionServerIdentifier, &length);
	if (option == nullptr || length != 4)
		return false;
	memcpy(&_server->v4, option, 4);
	return true;
}

// The numeric IPv6 address of text[0, length) (RFC 4291 2.2, without an
// embedded IPv4 part); false when it is none.
bool
parse_ipv6(const char* text, size_t length, uint8 (&address)[16])
{
	uint16 groups[8];
	int32 count = 0;
	int32 gap = -1;
	size_t i = 0;
	if (length >= 2 && text[0] == ':' && text[1] == ':') {
		gap = 0;
		i = 2;
	}
	while (i < length) {
		uint32 value = 0;
		size_t digits = 0;
		while (i < length && isxdigit((unsigned char)text[i]) && digits < 5) {
			char c = tolower((unsigned char)text[i]);
			value = value * 16 + (isdigit((unsigned char)c) ? c - '0'
				: c - 'a' + 10);
			i++;
			digits++;
		}
		if (digits == 0 || digits > 4 || count == 8)
			return false;
		groups[count++] = (uint16)value;
		if (i == length)
			break;
		if (text[i] != ':')
			return false;
		i++;
		if (i < length && text[i] == ':') {
			if (gap >= 0)
				return false;
			gap = count;
			i++;
		} else if (i == length)
			return false;
	}
	if ((gap < 0 && count != 8) || (gap >= 0 && count > 7))
		return false;

	memset(address, 0, sizeof(address));
	int32 tail = gap < 0 ? 0 : count - gap;
	for (int32 g = 0; g < count; g++) {
		int32 position = gap >= 0 && g >= gap ? 8 - tail + (g - gap) : g;
		address[position * 2] = (uint8)(groups[g] >> 8);
		address[position * 2 + 1] = (uint8)groups[g];
	}
	return true;
}


// DHCPv6 (RFC 8415): the boot file URL (option 59, RFC 5970) of the form
// "tftp://[ADDRESS]/PATH"; the path becomes the name, the address the
// server.
bool
packet_boot_file_v6(const EFI_PXE_BASE_CODE_PACKET& packet, char* name,
	size_t nameSize, EFI_IP_ADDRESS* _server)
{
	const uint16 kOptionBootFileUrl = 59;
	const uint8* options = packet.Dhcpv6.DhcpOptions;
	const size_t size = sizeof(packet.Dhcpv6.DhcpOptions);

	for (size_t offset = 0; offset + 4 <= size; ) {
		uint16 code = (uint16)(options[offset] << 8 | options[offset + 1]);
		size_t length = options[offset + 2] << 8 | options[offset + 3];
		if (offset + 4 + length > size)
			return false;
		const char* url = (const char*)options + offset + 4;
		offset += 4 + length;
		if (code != kOptionBootFileUrl)
			continue;

		length = strnlen(url, length);
		if (length < 8 || strncmp(url, "tftp://[", 8) != 0)
			return false;
		const char* close = (const char*)memchr(url + 8, ']', length - 8);
		if (close == nullptr || close + 1 >= url + length || close[1] != '/')
			return false;
		memset(_server, 0, sizeof(*_server));
		if (!parse_ipv6(url + 8, close - (url + 8), _server->v6.Addr))
			return false;
		// the path without its leading "/", as a TFTP server is asked
		const char* path = close + 2;
		size_t pathLength = url + length - path;
		if (pathLength == 0 || pathLength >= nameSize)
			return false;
		memcpy(name, path, pathLength);
		name[pathLength] = '\0';
		return true;
	}
	return false;
}

}	// namespace


bool
tftp_boot_file(EFI_PXE_BASE_CODE_PROTOCOL* pxe, char* name, size_t nameSize,
	EFI_IP_ADDRESS* _server)
{
	EFI_PXE_BASE_CODE_MODE* mode = pxe->Mode;
	if (mode == nullptr)
		return false;
	bool (*boot_file)(const EFI_PXE_BASE_CODE_PACKET&, char*, size_t,
		EFI_IP_ADDRESS*) = mode->UsingIpv6 ? packet_boot_file_v6
			: packet_boot_file;

	// the packet that named the loader: a boot server's reply, a proxy
	// offer, the DHCP server's own answer
	if (mode->PxeReplyReceived
		&& boot_file(mode->PxeReply, name, nameSize, _server))
		return true;
	if (mode->ProxyOfferReceived
		&& boot_file(mode->ProxyOffer, name, nameSize, _server))
		return true;
	return mode->DhcpAckReceived
		&& boot_file(mode->DhcpAck, name, nameSize, _server);
}


status_code
tftp_fetch(EFI_HANDLE pxeHandle, const EFI_IP_ADDRESS& _server,
	network_transfer& transfer)
{
	EFI_PXE_BASE_CODE_PROTOCOL* pxe;
	if (kBootServices->HandleProtocol(pxeHandle, &kPxeBaseCodeGUID,
			(void**)&pxe) != EFI_SUCCESS || pxe == nullptr)
		return V_NOT_SUPPORTED;

	EFI_IP_ADDRESS server = _server;
	UINT8* fileName = (UINT8*)transfer.path;
	NetworkBuffer& buffer = *transfer.buffer;
	NetworkProgress& progress = *transfer.progress;

	PacketCallbacks callbacks(pxeHandle, pxe, &progress);
	UINTN blockSize = kBlockSize;
	UINTN* blockSizeOption = &blockSize;
	status_code result = V_TIMED_OUT;

	for (int32 attempt = 1; attempt <= kNetworkAttempts; attempt++) {
		if (attempt > 1) {
			dprintf("network: %s: attempt %d of %d\n", transfer.path,
				(int)attempt, (int)kNetworkAttempts);
		}

		UINT64 size = 0;
		EFI_STATUS status = pxe->Mtftp(pxe, EFI_PXE_BASE_CODE_TFTP_GET_FILE_SIZE,
			nullptr, FALSE, &size, blockSizeOption, &server, fileName, nullptr,
			FALSE);
		if ((status == EFI_INVALID_PARAMETER || status == EFI_UNSUPPORTED)
			&& blockSizeOption != nullptr) {
			// firmware that will not ask for this block size
			dprintf("network: %s: no block size of %lu: %s\n", transfer.path,
				(unsigned long)blockSize, efi_status_text(status));
			blockSizeOption = nullptr;
			status = pxe->Mtftp(pxe, EFI_PXE_BASE_CODE_TFTP_GET_FILE_SIZE,
				nullptr, FALSE, &size, nullptr, &server, fileName, nullptr,
				FALSE);
		}

		bool sizeKnown = status == EFI_SUCCESS;
		if (!sizeKnown) {
			result = size_failure(status, pxe->Mode);
			dprintf("network: %s: no size: %s\n", transfer.path,
				efi_status_text(status));
			if (result != V_OK)
				return result;
			if (status == EFI_TIMEOUT || status == EFI_ICMP_ERROR) {
				result = V_TIMED_OUT;
				continue;
			}
			// a server without the size option: the file tells
			size = 0;
		} else if (size > transfer.limit) {
			dprintf("network: %s: %lu bytes, more than %lu\n", transfer.path,
				(unsigned long)size, (unsigned long)transfer.limit);
			return V_FILE_TOO_LARGE;
		}

		result = buffer.Reserve(sizeKnown ? (size > 0 ? size : 1)
			: (kUnknownSizeStart < transfer.limit ? kUnknownSizeStart
				: transfer.limit));
		if (result != V_OK)
			return result;
		progress.SetTotal(sizeKnown ? size : 0);

		// A file of unknown size that does not fit is read again into more
		// memory: the firmware reads on to its end and says how large it
		// is, or (if it does not) twice the memory is tried, up to the limit.
		for (int32 read = 0; read < 8; read++) {
			progress.Start();
			callbacks.Restart();
			UINT64 bufferSize = buffer.Capacity();
			status = pxe->Mtftp(pxe, EFI_PXE_BASE_CODE_TFTP_READ_FILE,
				buffer.Data(), FALSE, &bufferSize, blockSizeOption, &server,
				fileName, nullptr, FALSE);
			// more than the buffer holds cannot have come whole
			if (status == EFI_SUCCESS && bufferSize > buffer.Capacity())
				status = EFI_BUFFER_TOO_SMALL;
			uint64 bytes = status == EFI_SUCCESS ? bufferSize
				: callbacks.Bytes();
			progress.Update(bytes);

			if (status == EFI_BUFFER_TOO_SMALL && !sizeKnown) {
				bool told = bufferSize > buffer.Capacity();
				uint64 needed = told ? bufferSize : buffer.Capacity() * 2;
				if (buffer.Capacity() >= transfer.limit
					|| (told && needed > transfer.limit))
					return V_FILE_TOO_LARGE;
				if (needed > transfer.limit)
					needed = transfer.limit;
				result = buffer.Reserve(needed);
				if (result != V_OK)
					return result;
				if (told) {
					size = needed;
					sizeKnown = true;
					progress.SetTotal(size);
				}
				// what stays when the reads run out
				result = V_FILE_TOO_LARGE;
				continue;
			}

			if (status == EFI_SUCCESS && (!sizeKnown || bufferSize == size)) {
				buffer.SetSize(bufferSize);
				return V_OK;
			}
			if (status == EFI_SUCCESS) {
				dprintf("network: %s: %lu bytes of %lu\n", transfer.path,
					(unsigned long)bufferSize, (unsigned long)size);
				result = V_PARTIAL_READ;
			} else {
				dprintf("network: %s: read stopped after %lu bytes: %s\n",
					transfer.path, (unsigned long)bytes,
					efi_status_text(status));
				result = tftp_failure(status, pxe->Mode, bytes);
			}
			break;
		}
		if (result == V_ENTRY_NOT_FOUND || result == V_PERMISSION_DENIED
			|| result == V_FILE_TOO_LARGE || result == V_NO_MEMORY)
			return result;
	}
	return result;
}
