/* Block I/O of the firmware substitute over bytes in memory. */
#include "fake_memory_disk.h"

#include <string.h>


FakeMemoryDisk::FakeMemoryDisk(FakeFirmware& firmware, const void* data,
	size_t size, const FakeDevicePath& devicePath, uint32 blockSize)
	:
	FakeBlockMedium(devicePath, blockSize),
	fData((const uint8*)data),
	fSize(data != nullptr ? size : 0)
{
	// rounded up: the last partial block is a whole block of the medium
	uint64 blocks = (fSize + blockSize - 1) / blockSize;
	fMedia.LastBlock = blocks > 0 ? blocks - 1 : 0;

	Install(firmware);
}


EFI_STATUS
FakeMemoryDisk::ReadBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
	VOID* buffer)
{
	EFI_STATUS status = CheckRequest(mediaId, lba, bufferSize, buffer);
	if (status != EFI_SUCCESS)
		return status;

	uint64 offset = lba * fMedia.BlockSize;
	size_t available = offset < fSize ? fSize - offset : 0;
	size_t copied = available < bufferSize ? available : bufferSize;
	if (copied > 0)
		memcpy(buffer, fData + offset, copied);
	memset((uint8*)buffer + copied, 0, bufferSize - copied);
	return EFI_SUCCESS;
}


EFI_STATUS
FakeMemoryDisk::WriteBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
	VOID* buffer)
{
	return EFI_WRITE_PROTECTED;
}
