/* EfiDevice: a read-only node over a firmware block I/O protocol. */
#include "devices.h"

#include <stdlib.h>
#include <string.h>


EfiDevice::EfiDevice(EFI_BLOCK_IO* blockIO, EFI_DEVICE_PATH* devicePath)
	:
	fBlockIO(blockIO),
	fDevicePath(devicePath)
{
}


EfiDevice::~EfiDevice()
{
}


ssize_t
EfiDevice::ReadAt(void* cookie, off_t position, void* buffer,
	size_t bufferSize)
{
	EFI_BLOCK_IO_MEDIA* media = fBlockIO->Media;
	uint32 blockSize = media->BlockSize;
	if (position < 0 || blockSize == 0)
		return V_BAD_VALUE;

	// reads end at the medium's end, as the firmware refuses the rest
	off_t size = Size();
	if (position >= size || bufferSize == 0)
		return 0;
	if (bufferSize > (uint64)(size - position))
		bufferSize = size - position;

	uint64 firstBlock = position / blockSize;
	uint64 offset = position % blockSize;
	uint64 blockCount = (offset + bufferSize + blockSize - 1) / blockSize;
	uint64 transferSize = blockCount * blockSize;

	// the firmware may need buffers aligned to IoAlign
	uint32 alignment = media->IoAlign > 1 ? media->IoAlign : 1;
	if ((alignment & (alignment - 1)) != 0)
		return V_ERROR;
	uint8* allocation = (uint8*)malloc(transferSize + alignment - 1);
	if (allocation == nullptr)
		return V_NO_MEMORY;
	uint8* blocks = (uint8*)(((addr_t)allocation + alignment - 1)
		& ~(addr_t)(alignment - 1));

	EFI_STATUS status = fBlockIO->ReadBlocks(fBlockIO, media->MediaId,
		firstBlock, transferSize, blocks);
	if (EFI_ERROR(status)) {
		free(allocation);
		return V_ERROR;
	}

	memcpy(buffer, blocks + offset, bufferSize);
	free(allocation);
	return bufferSize;
}


ssize_t
EfiDevice::WriteAt(void* cookie, off_t position, const void* buffer,
	size_t bufferSize)
{
	return V_NOT_SUPPORTED;
}


off_t
EfiDevice::Size() const
{
	EFI_BLOCK_IO_MEDIA* media = fBlockIO->Media;
	return (off_t)(media->LastBlock + 1) * media->BlockSize;
}
