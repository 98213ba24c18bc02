/*
 * Block devices for the firmware substitute: block I/O protocol instances
 * over host disk image files, device path protocol instances built from
 * nodes, the loaded image protocol of the loader, and LocateDevicePath.
 *
 * A FakeBlockMedium (a FakeBlockDevice, a FakeMemoryDisk) installs its
 * protocols on a new handle of the current FakeFirmware and must outlive
 * every use of them (the substitute cannot uninstall protocols).
 */
#ifndef KAVRO_FAKEFW_FAKE_BLOCK_IO_H
#define KAVRO_FAKEFW_FAKE_BLOCK_IO_H

#include <efi.h>
#include <support/types.h>

#include <fake_firmware.h>

#include <map>
#include <string>
#include <vector>

class FakeDevicePath {
public:
	FakeDevicePath() = default;

	// a node with its data (the 4-byte node header is added)
	FakeDevicePath& Add(uint8 type, uint8 subType, const void* data = nullptr,
		size_t size = 0);
	FakeDevicePath& Append(const FakeDevicePath& other);

	// common nodes
	FakeDevicePath& PciRoot(uint32 uid = 0);				// ACPI, 2/1
	FakeDevicePath& Pci(uint8 device, uint8 function = 0);	// hardware, 1/1
	FakeDevicePath& Sata(uint16 port);						// messaging, 3/18
	FakeDevicePath& HardDrive(uint32 partitionNumber, uint64 startBlock,
		uint64 blockCount);									// media, 4/1
	FakeDevicePath& CdRom(uint32 bootEntry, uint64 startBlock,
		uint64 blockCount);									// media, 4/2

	// the nodes followed by the end node; valid until the path changes
	EFI_DEVICE_PATH* Path();
	size_t Length() const { return fNodes.size() + 4; }

private:
	std::vector<uint8>	fNodes;
	std::vector<uint8>	fPath;
};

// #pragma mark - injected faults

// What a FakeBlockDevice does to chosen reads. A read is chosen when it
// touches a block of [firstBlock, lastBlock], or when it is the call-th
// read since the faults were set (1: the next one); with both given,
// either chooses it. Only reads the medium accepts count: a request for
// blocks past its end still answers EFI_INVALID_PARAMETER.
struct FakeDiskFaults {
	enum Kind {
		// the read answers status and leaves the buffer alone
		kFail,
		// only the first validBytes of the transfer arrive, the rest of the
		// buffer keeps what it held, and the read answers success: firmware
		// that loses data without saying so
		kShort,
		// the transfer holds the blocks staleDistance further on (around
		// the medium's end), and the read answers success: firmware that
		// returns the wrong blocks
		kStale
	};

	Kind		kind = kFail;
	EFI_STATUS	status = EFI_DEVICE_ERROR;
	// no block range while firstBlock > lastBlock
	uint64		firstBlock = 1;
	uint64		lastBlock = 0;
	// 0: no read chosen by its number
	uint64		call = 0;
	uint64		validBytes = 0;
	int64		staleDistance = 1;

	static FakeDiskFaults FailBlocks(uint64 first, uint64 last,
		EFI_STATUS status = EFI_DEVICE_ERROR);
	static FakeDiskFaults FailCall(uint64 call,
		EFI_STATUS status = EFI_DEVICE_ERROR);
};

// #pragma mark -


// The block I/O and device path protocols of one medium on a handle of its
// own; what a read or a write does is up to each kind of medium.
class FakeBlockMedium {
public:
	FakeBlockMedium(const FakeBlockMedium&) = delete;
	FakeBlockMedium& operator=(const FakeBlockMedium&) = delete;

	EFI_HANDLE Handle() const { return fHandle; }
	EFI_BLOCK_IO* BlockIO() { return &fBlockIO.protocol; }
	EFI_BLOCK_IO_MEDIA& Media() { return fMedia; }
	EFI_DEVICE_PATH* DevicePath() { return fDevicePath.Path(); }

protected:
	// a present, writable medium of blockSize-byte blocks, one block long
	// until the kind of medium sets LastBlock
	FakeBlockMedium(const FakeDevicePath& devicePath, uint32 blockSize);
	virtual ~FakeBlockMedium() = default;

	// puts the protocols on a new handle; once the medium is set up
	void Install(FakeFirmware& firmware);
	// what a read or a write answers when the medium cannot take it;
	// EFI_SUCCESS when it can
	EFI_STATUS CheckRequest(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
		const VOID* buffer) const;

	virtual EFI_STATUS ReadBlocks(UINT32 mediaId, EFI_LBA lba,
		UINTN bufferSize, VOID* buffer) = 0;
	virtual EFI_STATUS WriteBlocks(UINT32 mediaId, EFI_LBA lba,
		UINTN bufferSize, VOID* buffer) = 0;

	EFI_BLOCK_IO_MEDIA	fMedia;

private:
	struct BlockIOInstance {
		EFI_BLOCK_IO		protocol;
		FakeBlockMedium*	medium;
	};

	static EFI_STATUS EFIAPI _Reset(EFI_BLOCK_IO* self, BOOLEAN extended);
	static EFI_STATUS EFIAPI _ReadBlocks(EFI_BLOCK_IO* self, UINT32 mediaId,
		EFI_LBA lba, UINTN bufferSize, VOID* buffer);
	static EFI_STATUS EFIAPI _WriteBlocks(EFI_BLOCK_IO* self, UINT32 mediaId,
		EFI_LBA lba, UINTN bufferSize, VOID* buffer);
	static EFI_STATUS EFIAPI _FlushBlocks(EFI_BLOCK_IO* self);

	FakeDevicePath		fDevicePath;
	EFI_HANDLE			fHandle = nullptr;
	BlockIOInstance		fBlockIO;
};


class FakeBlockDevice : public FakeBlockMedium {
public:
	// the bytes [offset, offset + size) of the image file (size -1: to its
	// end) as a medium of blockSize-byte blocks
	FakeBlockDevice(FakeFirmware& firmware, const std::string& imagePath,
		const FakeDevicePath& devicePath, uint32 blockSize = 512,
		uint64 offset = 0, int64 size = -1);
	~FakeBlockDevice() override;

	bool IsOpen() const { return fFD >= 0; }

	// what ReadBlocks was asked for
	struct ReadCall {
		EFI_LBA		lba;
		UINTN		size;
		const void*	buffer;
	};
	uint64 ReadCalls() const { return fReadCalls; }
	uint64 BlocksRead() const { return fBlocksRead; }
	const std::vector<ReadCall>& ReadLog() const { return fReadLog; }
	void ResetCounters()
	{
		fReadCalls = fBlocksRead = 0;
		fReadLog.clear();
	}
	// ReadBlocks answers this error from now on (EFI_SUCCESS: reads again)
	void SetReadError(EFI_STATUS status) { fReadError = status; }
	// reads that cover this block fail with EFI_DEVICE_ERROR (-1: none)
	void SetBadBlock(int64 block) { fBadBlock = block; }
	// Reads that reach past the end of the image file fail with
	// EFI_DEVICE_ERROR instead of reading zeros: a medium made larger than
	// its file is a disk whose end is missing.
	void SetFailPastFileEnd(bool fail) { fFailPastFileEnd = fail; }
	// the reads failed that way so far
	uint64 ReadsPastFileEnd() const { return fReadsPastFileEnd; }
	void ResetReadsPastFileEnd() { fReadsPastFileEnd = 0; }
	// the end of the part of the image file the medium starts at
	uint64 FileEnd() const { return fFileEnd; }

	// What WriteBlocks does: refuse (EFI_WRITE_PROTECTED, the default),
	// keep the blocks in memory, where later reads find them (the image
	// file stays as it was), or write them to the image file. Writing
	// through reopens the file for writing; false when that fails.
	enum WriteMode { kRefuseWrites, kWriteToOverlay, kWriteThrough };
	bool SetWriteMode(WriteMode mode);
	uint64 BlocksWritten() const { return fBlocksWritten; }

	// Injected faults; setting them (FakeDiskFaults() for none) starts their
	// call count and their hit count afresh.
	void SetFaults(const FakeDiskFaults& faults);
	// the reads they have hit since then
	uint64 FaultsInjected() const { return fFaultsInjected; }

protected:
	EFI_STATUS ReadBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
		VOID* buffer) override;
	EFI_STATUS WriteBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
		VOID* buffer) override;

private:
	// size bytes of the image file at offset into the medium; what lies
	// past the file's end reads as zeros
	bool _ReadImage(uint8* buffer, uint64 size, uint64 offset);

	int					fFD;
	std::string			fImagePath;
	uint64				fOffset;
	WriteMode			fWriteMode = kRefuseWrites;
	// kWriteToOverlay: the blocks written, by block number
	std::map<uint64, std::vector<uint8>> fOverlay;
	uint64				fBlocksWritten = 0;
	uint64				fReadCalls = 0;
	uint64				fBlocksRead = 0;
	EFI_STATUS			fReadError = EFI_SUCCESS;
	int64				fBadBlock = -1;
	bool				fFailPastFileEnd = false;
	uint64				fReadsPastFileEnd = 0;
	uint64				fFileEnd = 0;
	std::vector<ReadCall> fReadLog;

	// injected faults
	bool _InjectFault(EFI_LBA lba, UINTN bufferSize, VOID* buffer,
		EFI_STATUS* _status);

	FakeDiskFaults		fFaults;
	uint64				fFaultCalls = 0;
	uint64				fFaultsInjected = 0;
};

// Installs LocateDevicePath into the current substitute's boot services.
void fake_install_locate_device_path(FakeFirmware& firmware);

// Gives the loader's image (firmware.ImageHandle()) a loaded image protocol
// whose DeviceHandle is deviceHandle; the record lives as long as the
// firmware object (and goes with it, so that programs that make a firmware
// per run do not grow).
void fake_set_loaded_image_device(FakeFirmware& firmware,
	EFI_HANDLE deviceHandle);

#endif
