/*
 * A block device over bytes in memory: the same block I/O and device path
 * protocols as a FakeBlockDevice, without a file behind them. Programs that
 * run the loader over many disks in one process (the fuzz targets) use it
 * so that a disk costs no file I/O.
 *
 * The bytes are not copied: they must stay valid, unchanged, as long as the
 * device is used. Like a FakeBlockDevice, the device must outlive every use
 * of its protocols.
 */
#ifndef KAVRO_FAKEFW_FAKE_MEMORY_DISK_H
#define KAVRO_FAKEFW_FAKE_MEMORY_DISK_H

#include <fake_block_io.h>

class FakeMemoryDisk {
public:
	// size bytes at data as a medium of blockSize-byte blocks; a last
	// partial block (or a medium shorter than one block) reads as zeros
	// past the end of the bytes
	FakeMemoryDisk(FakeFirmware& firmware, const void* data, size_t size,
		const FakeDevicePath& devicePath, uint32 blockSize = 512);

	EFI_HANDLE Handle() const { return fHandle; }
	EFI_BLOCK_IO* BlockIO() { return &fBlockIO.protocol; }
	EFI_BLOCK_IO_MEDIA& Media() { return fMedia; }
	EFI_DEVICE_PATH* DevicePath() { return fDevicePath.Path(); }

private:
	struct BlockIOInstance {
		EFI_BLOCK_IO		protocol;
		FakeMemoryDisk*		disk;
	};

	static EFI_STATUS EFIAPI _Reset(EFI_BLOCK_IO* self, BOOLEAN extended);
	static EFI_STATUS EFIAPI _ReadBlocks(EFI_BLOCK_IO* self, UINT32 mediaId,
		EFI_LBA lba, UINTN bufferSize, VOID* buffer);
	static EFI_STATUS EFIAPI _WriteBlocks(EFI_BLOCK_IO* self, UINT32 mediaId,
		EFI_LBA lba, UINTN bufferSize, VOID* buffer);
	static EFI_STATUS EFIAPI _FlushBlocks(EFI_BLOCK_IO* self);

	FakeDevicePath		fDevicePath;
	EFI_HANDLE			fHandle;
	BlockIOInstance		fBlockIO;
	EFI_BLOCK_IO_MEDIA	fMedia;
	const uint8*		fData;
	size_t				fSize;
};

#endif
