/*
 * A network interface for the firmware substitute: the loader's image came
 * from it (its device path ends in MAC and IPv4 nodes, or a URI node for an
 * HTTP boot), and it serves files from memory through a PXE base code
 * (TFTP, with the tsize and blksize options and packet callbacks as the
 * firmware makes them) and an HTTP service binding (HTTP protocol children:
 * configure, request, response headers and body pieces).
 *
 * A file is named by its path without a leading "/": the TFTP path asked
 * for, or the path of an HTTP URL (any host). Faults hit chosen files.
 *
 * The boot services a network start uses beyond the substitute's own
 * (installing and removing protocols, events) are installed with it.
 */
#ifndef KAVRO_FAKEFW_FAKE_NETWORK_H
#define KAVRO_FAKEFW_FAKE_NETWORK_H

#include <efi.h>
#include <efi_http.h>
#include <support/types.h>

#include <fake_block_io.h>
#include <fake_firmware.h>

#include <map>
#include <string>
#include <vector>

struct FakeNetworkFault {
	enum Kind {
		kNone,
		// TFTP error 1 / HTTP 404
		kNotFound,
		// TFTP error 2 (access violation) / HTTP 403
		kRefused,
		// the server ends the file after `bytes` and says it is done:
		// TFTP a short last block, HTTP the connection closed
		kShort,
		// the transfer breaks off after `bytes`: TFTP no more packets
		// (EFI_TIMEOUT), HTTP the connection reset
		kStopMidway,
		// byte `bytes` arrives with its bits flipped
		kDamaged,
		// nothing answers: TFTP EFI_TIMEOUT at once, HTTP a request that
		// never completes
		kNoAnswer
	};

	Kind	kind = kNone;
	uint64	bytes = 0;
	// how many transfers the fault hits; later ones go right (-1: all)
	int		transfers = -1;
};

class FakeNetwork {
public:
	enum Start {
		// PXE: the boot file and server come from the DHCP answer
		kPxeStart,
		// HTTP boot: the loader's path holds the URI node
		kHttpStart,
		// PXE over IPv6: the boot file URL of the DHCPv6 answer names
		// the server fd00::1
		kPxe6Start
	};

	// Installs the interface and makes it the loader's device.
	FakeNetwork(FakeFirmware& firmware, Start start,
		const std::string& bootFile = "BOOTX64.EFI");
	~FakeNetwork();

	FakeNetwork(const FakeNetwork&) = delete;
	FakeNetwork& operator=(const FakeNetwork&) = delete;

	static FakeNetwork* Current();

	void AddFile(const std::string& path, const std::vector<uint8>& data);
	void AddFile(const std::string& path, const std::string& text);
	void SetFault(const std::string& path, const FakeNetworkFault& fault);

	// what the server agrees to as block size at most (default 1468)
	void SetServerBlockSize(UINTN size) { fServerBlockSize = size; }
	// firmware that takes no block size option
	void SetBlockSizeRefused(bool refused) { fBlockSizeRefused = refused; }
	// firmware that keeps the error packet's code cut to its low byte as
	// the network sent it (codes 1 and 2 read 0); the message stays
	void SetTftpErrorCodeCut(bool cut) { fTftpErrorCodeCut = cut; }
	// a server that ignores the tsize option
	void SetSizeOption(bool answered) { fSizeOption = answered; }
	// HTTP bodies without a length (read to the connection's end), or
	// chunked
	void SetHttpBodyLength(bool sent) { fHttpLength = sent; }
	void SetHttpChunked(bool chunked) { fHttpChunked = chunked; }
	// a firmware without the HTTP protocol
	void SetHttpPresent(bool present);
	// how long a TFTP data packet or an HTTP body piece takes to come, on
	// the simulated clock (default 100 us)
	void SetPacketTime(uint64 nanoseconds) { fPacketTime = nanoseconds; }

	EFI_HANDLE Handle() const { return fHandle; }
	EFI_HANDLE NicHandle() const { return fNicHandle; }
	EFI_DEVICE_PATH* LoaderPath() { return fLoaderPath.Path(); }

	// what was asked, one line each: "tftp size PATH", "tftp read PATH",
	// "http GET URL"
	const std::vector<std::string>& Requests() const { return fRequests; }
	// the block size of the last TFTP read (0: no option)
	UINTN LastBlockSize() const { return fLastBlockSize; }
	// data packets reported to the loader's callback
	uint64 CallbackPackets() const { return fCallbackPackets; }
	// the Host header and the local address of the last HTTP request
	const std::string& LastHost() const { return fLastHost; }
	bool LastUsedDefaultAddress() const { return fLastDefaultAddress; }
	// protocol children not destroyed, callbacks left installed
	int OpenHttpChildren() const { return (int)fChildren.size(); }

private:
	struct File {
		std::vector<uint8>	data;
		FakeNetworkFault	fault;
	};
	struct HttpChild;

	// the fault that hits this transfer of path (kNone when none)
	FakeNetworkFault::Kind _TakeFault(const std::string& path,
		uint64* bytes);
	File* _Find(const std::string& path);

	static EFI_STATUS EFIAPI _Start(EFI_PXE_BASE_CODE_PROTOCOL* self,
		BOOLEAN useIpv6);
	static EFI_STATUS EFIAPI _Mtftp(EFI_PXE_BASE_CODE_PROTOCOL* self,
		EFI_PXE_BASE_CODE_TFTP_OPCODE operation, VOID* buffer,
		BOOLEAN overwrite, UINT64* bufferSize, UINTN* blockSize,
		EFI_IP_ADDRESS* serverIp, UINT8* fileName,
		EFI_PXE_BASE_CODE_MTFTP_INFO* info, BOOLEAN dontUseBuffer);
	static EFI_STATUS EFIAPI _SetParameters(EFI_PXE_BASE_CODE_PROTOCOL* self,
		BOOLEAN* newAutoArp, BOOLEAN* newSendGuid, UINT8* newTtl,
		UINT8* newTos, BOOLEAN* newMakeCallback);

	static EFI_STATUS EFIAPI _CreateChild(EFI_SERVICE_BINDING* self,
		EFI_HANDLE* child);
	static EFI_STATUS EFIAPI _DestroyChild(EFI_SERVICE_BINDING* self,
		EFI_HANDLE child);
	static EFI_STATUS EFIAPI _HttpConfigure(EFI_HTTP_PROTOCOL* self,
		EFI_HTTP_CONFIG_DATA* config);
	static EFI_STATUS EFIAPI _HttpRequest(EFI_HTTP_PROTOCOL* self,
		EFI_HTTP_TOKEN* token);
	static EFI_STATUS EFIAPI _HttpResponse(EFI_HTTP_PROTOCOL* self,
		EFI_HTTP_TOKEN* token);
	static EFI_STATUS EFIAPI _HttpCancel(EFI_HTTP_PROTOCOL* self,
		EFI_HTTP_TOKEN* token);
	static EFI_STATUS EFIAPI _HttpPoll(EFI_HTTP_PROTOCOL* self);

	EFI_STATUS _TftpError(uint8 code, const char* text);
	EFI_STATUS _TftpRead(const std::string& path, VOID* buffer,
		UINT64* bufferSize, UINTN blockSize);
	HttpChild* _ChildOf(EFI_HTTP_PROTOCOL* self);

	FakeFirmware&					fFirmware;
	Start							fStart;
	std::string						fBootFile;
	EFI_HANDLE						fHandle;
	EFI_HANDLE						fNicHandle;
	FakeDevicePath					fNicPath;
	FakeDevicePath					fLoaderPath;
	EFI_PXE_BASE_CODE_PROTOCOL		fPxe;
	EFI_PXE_BASE_CODE_MODE			fMode;
	EFI_SERVICE_BINDING				fBinding;
	std::map<std::string, File>		fFiles;
	std::vector<std::string>		fRequests;
	std::map<EFI_HANDLE, HttpChild*> fChildren;

	UINTN							fServerBlockSize = 1468;
	bool							fBlockSizeRefused = false;
	bool							fSizeOption = true;
	bool							fTftpErrorCodeCut = false;
	bool							fHttpLength = true;
	bool							fHttpChunked = false;
	uint64							fPacketTime = 100 * 1000;
	UINTN							fLastBlockSize = 0;
	uint64							fCallbackPackets = 0;
	std::string						fLastHost;
	bool							fLastDefaultAddress = false;

	FakeNetwork*					fPrevious;
	EFI_BOOT_SERVICES				fSavedServices;
};

#endif
