/*
 * A block device over bytes in memory: the same block I/O and device path
 * protocols as a FakeBlockDevice, without a file behind them. Programs that
 * run the loader over many disks in one process (the fuzz targets) use it
 * so that a disk costs no file I/O.
 *
 * The bytes are not copied: they must stay valid, unchanged, as long as the
 * device is used.
 */
#ifndef KAVRO_FAKEFW_FAKE_MEMORY_DISK_H
#define KAVRO_FAKEFW_FAKE_MEMORY_DISK_H

#include <fake_block_io.h>

class FakeMemoryDisk : public FakeBlockMedium {
public:
	// size bytes at data as a medium of blockSize-byte blocks; a last
	// partial block (or a medium shorter than one block) reads as zeros
	// past the end of the bytes
	FakeMemoryDisk(FakeFirmware& firmware, const void* data, size_t size,
		const FakeDevicePath& devicePath, uint32 blockSize = 512);

protected:
	EFI_STATUS ReadBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
		VOID* buffer) override;
	EFI_STATUS WriteBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
		VOID* buffer) override;

private:
	const uint8*		fData;
	size_t				fSize;
};

#endif
