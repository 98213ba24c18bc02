/*
 * Simulates a network card and its server for a loader under test, answering TFTP reads through a
 * PXE base code table and HTTP requests through service binding children, both from one map of
 * files in memory. The constructor swaps some boot service entries, builds the device paths and
 * installs the protocols; the destructor undoes this. The protocol entry points are static and
 * find their object through sCurrent, so they work on the newest live network. Either transport
 * looks the file up, takes a fault from it and shapes its answer by that fault. An HTTP child is
 * configured, sent a request, asked for headers and then for body pieces. Nothing runs in the
 * background: packets and polls move the simulated clock, and tokens complete inside the call.
 */
#include "fake_network.h"

#include "fake_cpu.h"

#include <efi_platform.h>

#include <string.h>

#include <algorithm>

namespace {

// Networks nest: the constructor keeps the old value in fPrevious and the destructor puts it back,
// so they must be destroyed in the reverse order of their creation.
FakeNetwork* sCurrent = nullptr;

EFI_GUID kPxeGuid = EFI_PXE_BASE_CODE_PROTOCOL_GUID;
EFI_GUID kPxeCallbackGuid = EFI_PXE_BASE_CODE_CALLBACK_PROTOCOL_GUID;
EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kHttpBindingGuid = EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID kHttpGuid = EFI_HTTP_PROTOCOL_GUID;

const uint8 kServer[4] = { 192, 168, 0, 1 };
const uint8 kStation[4] = { 192, 168, 0, 20 };
const uint8 kSubnet[4] = { 255, 255, 255, 0 };
// This is fd00::1, the same address the constructor writes as text into the DHCPv6 boot file URL.
// Change both together, or _Mtftp answers a loader that follows the URL with a timeout.
const uint8 kServer6[16] = { 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
const uint8 kMac[6] = { 0x52, 0x54, 0x00, 0x12, 0x34, 0x56 };

// every tenth data packet reaches the callback twice, as a block the
// server sends again when an acknowledgement is late
const uint64 kResendEvery = 10;
// an HTTP body piece at most
const size_t kHttpPiece = 16 * 1024;
// what one Poll lets pass on the simulated clock
const uint64 kPollTime = 10 * 1000 * 1000;


// #pragma mark - events


struct FakeEvent {
	// May be null; signalling such an event then does nothing.
	EFI_EVENT_NOTIFY	notify;
	void*				context;
};


// The type and the priority level are dropped, so an event is just a callback with its context.
// The caller owns it until CloseEvent.
EFI_STATUS EFIAPI
create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
	EFI_EVENT* event)
{
	if (event == nullptr)
		return EFI_INVALID_PARAMETER;
	*event = new FakeEvent{ notify, context };
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
close_event(EFI_EVENT event)
{
	delete (FakeEvent*)event;
	return EFI_SUCCESS;
}


// Calls the notify function directly, before returning. A loader's completion callback therefore
// runs inside its own Request or Response call.
EFI_STATUS EFIAPI
signal_event(EFI_EVENT event)
{
	if (event == nullptr)
		return EFI_INVALID_PARAMETER;
	FakeEvent* fake = (FakeEvent*)event;
	if (fake->notify != nullptr)
		fake->notify(event, fake->context);
	return EFI_SUCCESS;
}


// A null *handle asks for a new handle, which is passed back through the same pointer. A handle
// that already has the protocol is refused, so one interface never silently replaces another.
EFI_STATUS EFIAPI
install_protocol_interface(EFI_HANDLE* handle, EFI_GUID* protocol,
	EFI_INTERFACE_TYPE type, VOID* interface)
{
	FakeFirmware* firmware = FakeFirmware::Current();
	if (handle == nullptr || protocol == nullptr || firmware == nullptr)
		return EFI_INVALID_PARAMETER;
	if (*handle == nullptr)
		*handle = firmware->NewHandle();
	else if (firmware->FindProtocol(*handle, *protocol) != nullptr)
		return EFI_INVALID_PARAMETER;
	firmware->InstallProtocol(*handle, *protocol, interface);
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
uninstall_protocol_interface(EFI_HANDLE handle, EFI_GUID* protocol,
	VOID* interface)
{
	FakeFirmware* firmware = FakeFirmware::Current();
	// The interface must be the very pointer that was installed; another one under the same GUID
	// stays in place.
	if (firmware == nullptr || protocol == nullptr
		|| firmware->FindProtocol(handle, *protocol) != interface)
		return EFI_NOT_FOUND;
	firmware->RemoveProtocol(handle, *protocol);
	return EFI_SUCCESS;
}


std::string
path_of_url(const std::string& url, std::string* _host)
{
	// "http://HOST/PATH"
	size_t hostStart = url.find("://");
	hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
	size_t slash = url.find('/', hostStart);
	if (slash == std::string::npos)
		slash = url.size();
	*_host = url.substr(hostStart, slash - hostStart);
	return slash < url.size() ? url.substr(slash + 1) : std::string();
}


// The copy comes from the boot services pool because the loader takes it over with the response
// headers. Null when the allocation fails.
char*
pool_copy(const std::string& text)
{
	void* copy = nullptr;
	if (kBootServices->AllocatePool(EfiBootServicesData, text.size() + 1,
			&copy) != EFI_SUCCESS)
		return nullptr;
	memcpy(copy, text.c_str(), text.size() + 1);
	return (char*)copy;
}


void
complete(EFI_HTTP_TOKEN* token, EFI_STATUS status)
{
	// The status must be stored before the signal, since the notify function runs at once and may
	// read it.
	token->Status = status;
	signal_event(token->Event);
}

}	// namespace


// One HTTP protocol instance with the answer to its last request. _HttpRequest prepares the whole
// answer and _HttpResponse hands it out.
struct FakeNetwork::HttpChild {
	// first: the loader hands this pointer back
	EFI_HTTP_PROTOCOL		protocol;
	FakeNetwork*			owner;
	EFI_HANDLE				handle;
	bool					configured = false;
	// the answer to the last request
	bool					answered = false;
	EFI_HTTP_STATUS_CODE	status = HTTP_STATUS_UNSUPPORTED_STATUS;
	bool					headersSent = false;
	// The bytes as they go over the connection, chunk framing included; offset counts in these
	// bytes.
	std::vector<uint8>		body;
	size_t					offset = 0;
	FakeNetworkFault::Kind	fault = FakeNetworkFault::kNone;
	// For kDamaged an index into the file's data before chunking, for kShort and kStopMidway a
	// length of body with the framing counted. Not read for other faults, so it may hold an old
	// value.
	uint64					faultBytes = 0;
	// Size of the content before chunking or cutting. It is what content-length announces, so a
	// client can tell that a cut body is too short.
	uint64					dataLength = 0;
};


FakeNetwork::FakeNetwork(FakeFirmware& firmware, Start start,
	const std::string& bootFile)
	:
	fFirmware(firmware),
	fStart(start),
	fBootFile(bootFile),
	fPrevious(sCurrent)
{
	sCurrent = this;

	EFI_BOOT_SERVICES* services = firmware.BootServices();
	// The whole table is saved, so the destructor also takes back changes others made to it in the
	// meantime.
	fSavedServices = *services;
	services->CreateEvent = create_event;
	services->CloseEvent = close_event;
	services->SignalEvent = signal_event;
	services->InstallProtocolInterface = install_protocol_interface;
	services->UninstallProtocolInterface = uninstall_protocol_interface;

	// The node holds a 32-byte address field, zero past the six bytes of the MAC, and then the
	// interface type.
	uint8 mac[33] = {};
	memcpy(mac, kMac, sizeof(kMac));
	mac[32] = 1;	// Ethernet
	fNicPath.PciRoot().Pci(3).Add(3, 0x0b, mac, sizeof(mac));

	// Offsets count from behind the node's 4-byte header: local address at 0, remote address at 4,
	// protocol at 12, subnet mask at 19. The ports and the gateway stay zero.
	uint8 ipv4[23] = {};
	memcpy(ipv4, kStation, 4);
	memcpy(ipv4 + 4, kServer, 4);
	ipv4[12] = 6;	// TCP
	ipv4[14] = 0;	// the address came from DHCP
	memcpy(ipv4 + 19, kSubnet, 4);
	if (start == kPxe6Start) {
		// Same idea with 16-byte addresses: the local one at 0 stays zero, the server's is at 16,
		// and the two ports put the protocol at 36.
		uint8 ipv6[56] = {};
		memcpy(ipv6 + 16, kServer6, 16);
		ipv6[36] = 17;	// UDP
		ipv6[39] = 64;	// prefix length
		fLoaderPath.Append(fNicPath).Add(3, 0x0d, ipv6, sizeof(ipv6));
	} else
		fLoaderPath.Append(fNicPath).Add(3, 0x0c, ipv4, sizeof(ipv4));
	if (start == kHttpStart) {
		// The URI is stored without a terminating zero; its end follows from the node's length.
		std::string uri = "http://192.168.0.1/" + bootFile;
		fLoaderPath.Add(3, 0x18, uri.data(), uri.size());
	}

	// The card's own handle has the path without address nodes, and it carries the HTTP service
	// binding. The loader's device below is a second handle with the longer path, so a loader has
	// to get from one to the other.
	fNicHandle = firmware.NewHandle();
	firmware.InstallProtocol(fNicHandle, kDevicePathGuid, fNicPath.Path());
	fBinding.CreateChild = _CreateChild;
	fBinding.DestroyChild = _DestroyChild;
	firmware.InstallProtocol(fNicHandle, kHttpBindingGuid, &fBinding);

	fHandle = firmware.NewHandle();
	firmware.InstallProtocol(fHandle, kDevicePathGuid, fLoaderPath.Path());

	// Table entries not set below stay null, and the zeroed packets provide the terminators and
	// padding that the copies below count on.
	memset(&fPxe, 0, sizeof(fPxe));
	memset(&fMode, 0, sizeof(fMode));
	fPxe.Revision = EFI_PXE_BASE_CODE_PROTOCOL_REVISION;
	fPxe.Start = _Start;
	fPxe.Mtftp = _Mtftp;
	fPxe.SetParameters = _SetParameters;
	fPxe.Mode = &fMode;
	fMode.Started = TRUE;
	memcpy(&fMode.StationIp.v4, kStation, 4);
	memcpy(&fMode.SubnetMask.v4, kSubnet, 4);
	// The PXE protocol is installed for the two PXE starts; after an HTTP start the handle has
	// just its device path.
	if (start == kPxeStart) {
		fMode.DhcpAckReceived = TRUE;
		EFI_PXE_BASE_CODE_DHCPV4_PACKET& ack = fMode.DhcpAck.Dhcpv4;
		ack.BootpOpcode = 2;
		memcpy(ack.BootpYiAddr, kStation, 4);
		memcpy(ack.BootpSiAddr, kServer, 4);
		// A longer name is cut; the last byte stays zero from the memset.
		strncpy((char*)ack.BootpBootFile, bootFile.c_str(),
			sizeof(ack.BootpBootFile) - 1);
		// Little-endian storage puts this in memory as 63 82 53 63, the DHCP magic cookie in
		// network order.
		ack.DhcpMagik = 0x63538263;
		// The end option comes first, so the boot file and the server are found in the fixed BOOTP
		// fields alone.
		ack.DhcpOptions[0] = 255;
		firmware.InstallProtocol(fHandle, kPxeGuid, &fPxe);
	} else if (start == kPxe6Start) {
		fMode.UsingIpv6 = TRUE;
		fMode.Ipv6Available = TRUE;
		fMode.DhcpAckReceived = TRUE;
		EFI_PXE_BASE_CODE_DHCPV6_PACKET& reply = fMode.DhcpAck.Dhcpv6;
		reply.MessageType = 7;	// reply
		// a server identifier first, then the boot file URL
		std::string url = "tftp://[fd00::1]/" + bootFile;
		// Each option has a 16-bit code and a 16-bit length, high byte first. With the default
		// boot file the URL has 28 characters, so option 59 gets the length bytes 0 and 28. The
		// URL has to fit into DhcpOptions behind these 12 bytes.
		uint8 options[] = { 0, 2, 0, 4, 0, 1, 2, 3, 0, 59,
			(uint8)(url.size() >> 8), (uint8)url.size() };
		memcpy(reply.DhcpOptions, options, sizeof(options));
		memcpy(reply.DhcpOptions + sizeof(options), url.data(), url.size());
		firmware.InstallProtocol(fHandle, kPxeGuid, &fPxe);
	}

	fake_set_loaded_image_device(firmware, fHandle);
}


FakeNetwork::~FakeNetwork()
{
	// Children the loader never destroyed are freed here. The protocol goes first because the
	// firmware holds a pointer into the child.
	for (auto& entry : fChildren) {
		fFirmware.RemoveProtocol(entry.first, kHttpGuid);
		delete entry.second;
	}
	// a network made later on the same firmware finds none of these
	for (EFI_HANDLE handle : { fHandle, fNicHandle }) {
		// Not every GUID is on both handles, so this counts on RemoveProtocol accepting one that
		// is absent. The callback is the loader's own, in case it was left installed.
		for (const EFI_GUID& guid : { kDevicePathGuid, kPxeGuid,
				kPxeCallbackGuid, kHttpBindingGuid })
			fFirmware.RemoveProtocol(handle, guid);
	}
	*fFirmware.BootServices() = fSavedServices;
	sCurrent = fPrevious;
}


FakeNetwork*
FakeNetwork::Current()
{
	return sCurrent;
}


void
FakeNetwork::AddFile(const std::string& path, const std::vector<uint8>& data)
{
	// A fault set earlier for this path is kept, so AddFile and SetFault can come in either order.
	fFiles[path].data = data;
}


void
FakeNetwork::AddFile(const std::string& path, const std::string& text)
{
	fFiles[path].data.assign(text.begin(), text.end());
}


void
FakeNetwork::SetFault(const std::string& path, const FakeNetworkFault& fault)
{
	// This creates the entry if there is none. A path with a fault but no data counts as an empty
	// file once the fault is used up.
	fFiles[path].fault = fault;
}


// Children that exist already keep their protocol; this decides whether the loader finds the
// binding to make new ones.
void
FakeNetwork::SetHttpPresent(bool present)
{
	if (present)
		fFirmware.InstallProtocol(fNicHandle, kHttpBindingGuid, &fBinding);
	else
		fFirmware.RemoveProtocol(fNicHandle, kHttpBindingGuid);
}


FakeNetwork::File*
FakeNetwork::_Find(const std::string& path)
{
	// A plain find, as operator[] would create the file by asking for it.
	auto found = fFiles.find(path);
	return found != fFiles.end() ? &found->second : nullptr;
}


// Uses up one hit of the fault, so call it once per transfer. With transfers at 2 the first two
// calls return the kind and the third kNone; -1 is never counted down. *bytes is left alone when
// the result is kNone.
FakeNetworkFault::Kind
FakeNetwork::_TakeFault(const std::string& path, uint64* bytes)
{
	File* file = _Find(path);
	if (file == nullptr || file->fault.kind == FakeNetworkFault::kNone
		|| file->fault.transfers == 0)
		return FakeNetworkFault::kNone;
	if (file->fault.transfers > 0)
		file->fault.transfers--;
	*bytes = file->fault.bytes;
	return file->fault.kind;
}


// #pragma mark - PXE base code


EFI_STATUS EFIAPI
FakeNetwork::_Start(EFI_PXE_BASE_CODE_PROTOCOL* self, BOOLEAN useIpv6)
{
	// Agrees with fMode.Started, which the constructor sets.
	return EFI_ALREADY_STARTED;
}


EFI_STATUS EFIAPI
FakeNetwork::_SetParameters(EFI_PXE_BASE_CODE_PROTOCOL* self,
	BOOLEAN* newAutoArp, BOOLEAN* newSendGuid, UINT8* newTtl, UINT8* newTos,
	BOOLEAN* newMakeCallback)
{
	FakeNetwork* network = sCurrent;
	if (newMakeCallback != nullptr) {
		// as the firmware does: the callback must be there first
		if (*newMakeCallback && network->fFirmware.FindProtocol(
				network->fHandle, kPxeCallbackGuid) == nullptr)
			return EFI_INVALID_PARAMETER;
		// _TftpRead looks at this flag before it searches for the callback, so installing the
		// callback is not enough by itself.
		network->fMode.MakeCallbacks = *newMakeCallback;
	}
	return EFI_SUCCESS;
}


// Serves the size query and the file read. Calls turned away by the checks before the switch are
// not recorded in fRequests.
EFI_STATUS EFIAPI
FakeNetwork::_Mtftp(EFI_PXE_BASE_CODE_PROTOCOL* self,
	EFI_PXE_BASE_CODE_TFTP_OPCODE operation, VOID* buffer, BOOLEAN overwrite,
	UINT64* bufferSize, UINTN* blockSize, EFI_IP_ADDRESS* serverIp,
	UINT8* fileName, EFI_PXE_BASE_CODE_MTFTP_INFO* info, BOOLEAN dontUseBuffer)
{
	FakeNetwork* network = sCurrent;
	if (bufferSize == nullptr || serverIp == nullptr || fileName == nullptr)
		return EFI_INVALID_PARAMETER;
	// A null blockSize asks for no option and passes even when the option is refused, so a loader
	// can retry without it.
	if (blockSize != nullptr && (network->fBlockSizeRefused || *blockSize < 512))
		return EFI_INVALID_PARAMETER;
	// No server lives at any other address, hence a timeout and no TFTP error.
	if (network->fMode.UsingIpv6
			? memcmp(&serverIp->v6, kServer6, 16) != 0
			: memcmp(&serverIp->v4, kServer, 4) != 0)
		return EFI_TIMEOUT;

	std::string path = (const char*)fileName;
	network->fMode.TftpErrorReceived = FALSE;

	// The smaller wish wins: 8192 against the default 1468 gives 1468, and 1024 stays 1024.
	// Without the option TFTP uses 512.
	UINTN agreed = blockSize != nullptr
		? std::min(*blockSize, network->fServerBlockSize) : 512;

	switch (operation) {
		case EFI_PXE_BASE_CODE_TFTP_GET_FILE_SIZE:
		{
			network->fRequests.push_back("tftp size " + path);
			File* file = network->_Find(path);
			uint64 bytes = 0;
			FakeNetworkFault::Kind fault = FakeNetworkFault::kNone;
			// A size query takes just the faults it can show. The others stay for the read that
			// follows, so a kShort with transfers at 1 is not spent here.
			if (file != nullptr && (file->fault.kind == FakeNetworkFault::kNoAnswer
					|| file->fault.kind == FakeNetworkFault::kNotFound
					|| file->fault.kind == FakeNetworkFault::kRefused))
				fault = network->_TakeFault(path, &bytes);
			if (fault == FakeNetworkFault::kNoAnswer)
				return EFI_TIMEOUT;
			if (file == nullptr || fault == FakeNetworkFault::kNotFound)
				return network->_TftpError(1, "File not found");
			if (fault == FakeNetworkFault::kRefused)
				return network->_TftpError(2, "Access violation");
			// the firmware's answer when the server leaves the option out
			if (!network->fSizeOption)
				return EFI_NOT_FOUND;
			*bufferSize = file->data.size();
			return EFI_SUCCESS;
		}
		case EFI_PXE_BASE_CODE_TFTP_READ_FILE:
			network->fRequests.push_back("tftp read " + path);
			network->fLastBlockSize = blockSize != nullptr ? agreed : 0;
			return network->_TftpRead(path, buffer, bufferSize, agreed);
		default:
			return EFI_UNSUPPORTED;
	}
}


// the server's error packet, as the firmware reports it
EFI_STATUS
FakeNetwork::_TftpError(uint8 code, const char* text)
{
	// Cleared again at the start of the next accepted _Mtftp call.
	fMode.TftpErrorReceived = TRUE;
	fMode.TftpError.ErrorCode = fTftpErrorCodeCut ? 0 : code;
	// strncpy pads with zeros, so nothing of a longer earlier message remains.
	strncpy((char*)fMode.TftpError.ErrorString, text,
		sizeof(fMode.TftpError.ErrorString) - 1);
	return EFI_TFTP_ERROR;
}


// Copies the file block by block, with the callback run after each block when it is enabled.
EFI_STATUS
FakeNetwork::_TftpRead(const std::string& path, VOID* buffer,
	UINT64* bufferSize, UINTN blockSize)
{
	File* file = _Find(path);
	uint64 faultBytes = 0;
	FakeNetworkFault::Kind fault = _TakeFault(path, &faultBytes);
	if (fault == FakeNetworkFault::kNoAnswer)
		return EFI_TIMEOUT;
	if (file == nullptr || fault == FakeNetworkFault::kNotFound)
		return _TftpError(1, "File not found");
	if (fault == FakeNetworkFault::kRefused)
		return _TftpError(2, "Access violation");

	uint64 size = file->data.size();
	uint64 sent = size;
	if (fault == FakeNetworkFault::kShort || fault == FakeNetworkFault::kStopMidway)
		sent = std::min(faultBytes, size);
	// the firmware reads on past the buffer and says how large the file is
	bool tooSmall = sent > *bufferSize;
	// A 5000-byte file and a 4096-byte buffer give kept = 4096, sent in blocks of 1468, 1468 and
	// 1160 bytes; afterwards *bufferSize says 5000.
	uint64 kept = tooSmall ? *bufferSize : sent;

	EFI_PXE_BASE_CODE_CALLBACK_PROTOCOL* callback = fMode.MakeCallbacks
		? (EFI_PXE_BASE_CODE_CALLBACK_PROTOCOL*)fFirmware.FindProtocol(fHandle,
			kPxeCallbackGuid)
		: nullptr;
	uint8* target = (uint8*)buffer;
	uint64 block = 1;
	// The second condition lets an empty file through once, as a single empty block; the break on
	// length 0 then ends the loop.
	for (uint64 offset = 0; offset < kept || (offset == 0 && kept == 0);
			block++) {
		uint64 length = std::min<uint64>(blockSize, kept - offset);
		fake_cpu::Advance(fPacketTime);
		memcpy(target + offset, file->data.data() + offset, length);
		// faultBytes counts from the start of the file: 2000 falls into the second block of 1468.
		// Just the loader's buffer is damaged, as the callback's packet is copied from the file
		// itself.
		if (fault == FakeNetworkFault::kDamaged && faultBytes >= offset
			&& faultBytes < offset + length)
			target[faultBytes] ^= 0xff;
		if (callback != nullptr) {
			std::vector<uint8> packet(4 + length);
			// A TFTP data packet: opcode 3, then the block number in 16 bits with the high byte
			// first. It wraps, so block 65536 is sent as 0.
			packet[0] = 0;
			packet[1] = 3;
			packet[2] = (uint8)(block >> 8);
			packet[3] = (uint8)block;
			memcpy(packet.data() + 4, file->data.data() + offset, length);
			// Blocks 10, 20 and so on are reported twice under the same number, so 25 blocks raise
			// fCallbackPackets by 27. A callback that adds up lengths must skip the repeats.
			int times = block % kResendEvery == 0 ? 2 : 1;
			for (int i = 0; i < times; i++) {
				fCallbackPackets++;
				// The callback's answer is not looked at, so it cannot stop the transfer.
				callback->Callback(callback, EFI_PXE_BASE_CODE_FUNCTION_MTFTP,
					TRUE, (UINT32)packet.size(),
					(EFI_PXE_BASE_CODE_PACKET*)packet.data());
			}
		}
		offset += length;
		if (length == 0)
			break;
	}

	if (tooSmall) {
		*bufferSize = sent;
		return EFI_BUFFER_TOO_SMALL;
	}
	// *bufferSize keeps the caller's value here, although the bytes before the break are already
	// in the buffer.
	if (fault == FakeNetworkFault::kStopMidway)
		return EFI_TIMEOUT;
	*bufferSize = sent;
	return EFI_SUCCESS;
}


// #pragma mark - HTTP


EFI_STATUS EFIAPI
FakeNetwork::_CreateChild(EFI_SERVICE_BINDING* self, EFI_HANDLE* _child)
{
	FakeNetwork* network = sCurrent;
	HttpChild* child = new HttpChild;
	child->owner = network;
	child->protocol.GetModeData = nullptr;
	child->protocol.Configure = _HttpConfigure;
	child->protocol.Request = _HttpRequest;
	child->protocol.Cancel = _HttpCancel;
	child->protocol.Response = _HttpResponse;
	child->protocol.Poll = _HttpPoll;
	// Each child has a handle of its own, which is also its key in fChildren. The map owns the
	// child until _DestroyChild or the destructor.
	child->handle = network->fFirmware.NewHandle();
	network->fFirmware.InstallProtocol(child->handle, kHttpGuid,
		&child->protocol);
	network->fChildren[child->handle] = child;
	*_child = child->handle;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeNetwork::_DestroyChild(EFI_SERVICE_BINDING* self, EFI_HANDLE handle)
{
	FakeNetwork* network = sCurrent;
	auto found = network->fChildren.find(handle);
	if (found == network->fChildren.end())
		return EFI_INVALID_PARAMETER;
	// Removed before the delete, so the firmware never holds a pointer to a freed child.
	network->fFirmware.RemoveProtocol(handle, kHttpGuid);
	delete found->second;
	network->fChildren.erase(found);
	return EFI_SUCCESS;
}


FakeNetwork::HttpChild*
FakeNetwork::_ChildOf(EFI_HTTP_PROTOCOL* self)
{
	// Valid because protocol is the first member of HttpChild, so both have the same address.
	return (HttpChild*)self;
}


EFI_STATUS EFIAPI
FakeNetwork::_HttpConfigure(EFI_HTTP_PROTOCOL* self,
	EFI_HTTP_CONFIG_DATA* config)
{
	HttpChild* child = sCurrent->_ChildOf(self);
	// A null config resets the child; it has to be configured again before the next request.
	if (config == nullptr) {
		child->configured = false;
		return EFI_SUCCESS;
	}
	if (config->LocalAddressIsIPv6 || config->AccessPoint.IPv4Node == nullptr)
		return EFI_INVALID_PARAMETER;
	sCurrent->fLastDefaultAddress
		= config->AccessPoint.IPv4Node->UseDefaultAddress;
	child->configured = true;
	return EFI_SUCCESS;
}


// Prepares status and body in full, then completes the token before returning.
EFI_STATUS EFIAPI
FakeNetwork::_HttpRequest(EFI_HTTP_PROTOCOL* self, EFI_HTTP_TOKEN* token)
{
	FakeNetwork* network = sCurrent;
	HttpChild* child = network->_ChildOf(self);
	if (!child->configured)
		return EFI_NOT_STARTED;
	if (token == nullptr || token->Message == nullptr
		|| token->Message->Data.Request == nullptr
		|| token->Message->Data.Request->Url == nullptr)
		return EFI_INVALID_PARAMETER;

	std::string url;
	// Characters are narrowed to one byte, so URLs are expected in ASCII.
	for (const CHAR16* c = token->Message->Data.Request->Url; *c != 0; c++)
		url += (char)*c;
	network->fRequests.push_back("http GET " + url);
	// Cleared first, so a request without a Host header shows as an empty string and not as the
	// previous host.
	network->fLastHost.clear();
	for (UINTN i = 0; i < token->Message->HeaderCount; i++) {
		if (strcmp((const char*)token->Message->Headers[i].FieldName, "Host")
				== 0)
			network->fLastHost = (const char*)token->Message->Headers[i].FieldValue;
	}

	std::string host;
	std::string path = path_of_url(url, &host);
	File* file = network->_Find(path);
	// Taken once and kept in the child, so all responses to this request follow the same fault.
	child->fault = network->_TakeFault(path, &child->faultBytes);
	child->answered = true;
	child->headersSent = false;
	child->offset = 0;
	child->body.clear();
	// Success means that the request was accepted. The event is never signalled, so the loader has
	// to give up by its own time limit.
	if (child->fault == FakeNetworkFault::kNoAnswer)
		return EFI_SUCCESS;	// the token never completes

	// The null check also protects the read of file->data below, which happens for status 200.
	if (file == nullptr || child->fault == FakeNetworkFault::kNotFound)
		child->status = HTTP_STATUS_404_NOT_FOUND;
	else if (child->fault == FakeNetworkFault::kRefused)
		child->status = HTTP_STATUS_403_FORBIDDEN;
	else
		child->status = HTTP_STATUS_200_OK;

	std::vector<uint8> data;
	if (child->status == HTTP_STATUS_200_OK)
		data = file->data;
	else {
		// Error answers have a body too, so a loader must go by the status and not by the arrival
		// of data.
		const char* page = "<html>no</html>";
		data.assign(page, page + strlen(page));
	}
	child->dataLength = data.size();
	// Done before chunking, so the framing stays intact and the content is wrong. An index past
	// the end changes nothing.
	if (child->fault == FakeNetworkFault::kDamaged
		&& child->faultBytes < data.size())
		data[child->faultBytes] ^= 0xff;

	if (network->fHttpChunked && child->status == HTTP_STATUS_200_OK) {
		// chunks of varied sizes, one with an extension, and a trailer
		size_t offset = 0;
		// A 5000-byte file becomes chunks of 1000, 3007 and 993 bytes with the size lines
		// "3e8;x=y", "BBF" and "3E1". A reader must take hex digits in both cases.
		size_t piece = 1000;
		while (offset < data.size()) {
			size_t length = std::min(piece, data.size() - offset);
			char header[40];
			snprintf(header, sizeof(header), offset == 0 ? "%zx;x=y\r\n"
				: "%zX\r\n", length);
			child->body.insert(child->body.end(), header,
				header + strlen(header));
			child->body.insert(child->body.end(), data.begin() + offset,
				data.begin() + offset + length);
			child->body.push_back('\r');
			child->body.push_back('\n');
			offset += length;
			piece = piece * 3 + 7;
		}
		// The zero-size chunk, one trailer line and the empty line that ends the body. An empty
		// file consists of this alone.
		const char* end = "0\r\nX-Trailer: 1\r\n\r\n";
		child->body.insert(child->body.end(), end, end + strlen(end));
	} else
		child->body = data;

	complete(token, EFI_SUCCESS);
	return EFI_SUCCESS;
}


// With Data.Response set, the call delivers status and headers; without it, the next piece of the
// body. Results of the transfer are in token->Status, while the return value tells whether the
// call was accepted.
EFI_STATUS EFIAPI
FakeNetwork::_HttpResponse(EFI_HTTP_PROTOCOL* self, EFI_HTTP_TOKEN* token)
{
	FakeNetwork* network = sCurrent;
	HttpChild* child = network->_ChildOf(self);
	if (token == nullptr || token->Message == nullptr)
		return EFI_INVALID_PARAMETER;
	if (!child->answered)
		return EFI_NOT_STARTED;
	if (child->fault == FakeNetworkFault::kNoAnswer)
		return EFI_SUCCESS;

	EFI_HTTP_MESSAGE* message = token->Message;
	if (message->Data.Response != nullptr) {
		message->Data.Response->StatusCode = child->status;
		std::vector<std::pair<std::string, std::string>> headers = {
			{ "Server", "fakefw" },
		};
		bool chunked = network->fHttpChunked
			&& child->status == HTTP_STATUS_200_OK;
		// With chunking and the length both off, neither header is sent and the connection's end
		// marks the end of the body. Error pages are never chunked.
		if (chunked)
			headers.push_back({ "Transfer-Encoding", "chunked" });
		else if (network->fHttpLength)
			headers.push_back({ "content-length",
				std::to_string(child->dataLength) });
		// The array and the strings in it pass to the caller, who has to free them.
		void* array = nullptr;
		kBootServices->AllocatePool(EfiBootServicesData,
			headers.size() * sizeof(EFI_HTTP_HEADER), &array);
		message->Headers = (EFI_HTTP_HEADER*)array;
		message->HeaderCount = headers.size();
		for (size_t i = 0; i < headers.size(); i++) {
			message->Headers[i].FieldName = (CHAR8*)pool_copy(headers[i].first);
			message->Headers[i].FieldValue
				= (CHAR8*)pool_copy(headers[i].second);
		}
		child->headersSent = true;
		complete(token, EFI_SUCCESS);
		return EFI_SUCCESS;
	}

	if (message->Body == nullptr || message->BodyLength == 0)
		return EFI_INVALID_PARAMETER;

	size_t end = child->body.size();
	bool cut = child->fault == FakeNetworkFault::kShort
		|| child->fault == FakeNetworkFault::kStopMidway;
	// The cut counts framing bytes too, so in a chunked body it can fall inside a size line.
	if (cut)
		end = std::min<size_t>(end, child->faultBytes);
	if (child->offset >= end) {
		// A kShort body ends just like a complete one; the announced length or the missing last
		// chunk gives it away.
		if (child->fault == FakeNetworkFault::kStopMidway)
			complete(token, EFI_CONNECTION_RESET);
		else
			complete(token, EFI_CONNECTION_FIN);
		return EFI_SUCCESS;
	}
	// A 40000-byte body read with a 64 KiB buffer comes as 16384, 16384 and 7232 bytes, and the
	// next call reports the end.
	size_t length = std::min<size_t>({ (size_t)message->BodyLength, kHttpPiece,
		end - child->offset });
	fake_cpu::Advance(network->fPacketTime);
	memcpy(message->Body, child->body.data() + child->offset, length);
	// BodyLength is the buffer size going in and the piece size coming out, so the caller must set
	// it again before each call.
	message->BodyLength = length;
	child->offset += length;
	complete(token, EFI_SUCCESS);
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeNetwork::_HttpCancel(EFI_HTTP_PROTOCOL* self, EFI_HTTP_TOKEN* token)
{
	// There is nothing to take back: a token has completed within its call or never will.
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeNetwork::_HttpPoll(EFI_HTTP_PROTOCOL* self)
{
	// Completes no token, but moves the clock by 10 ms, so a loop that polls until a deadline
	// ends: 5 simulated seconds take 500 polls.
	fake_cpu::Advance(kPollTime);
	return EFI_SUCCESS;
}
