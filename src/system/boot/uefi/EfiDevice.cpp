/*
 * EfiDevice: a read-only node over a firmware block I/O protocol. Every
 * device counts what the loader reads from it, for the boot log's figures.
 */
#include "devices.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The most one ReadBlocks call is asked for. Some firmware drivers fail or
// stall on transfers of many megabytes (a controller's scatter list or a USB
// bulk transfer holds only so much, and not every driver splits a request
// itself); at a megabyte per call the calls cost nothing next to the data.
const uint64 kMaxTransferSize = 1024 * 1024;

// When the caller's buffer is not aligned as the firmware asks, the data
// pass through this much memory at a time (at least one block): enough to
// keep the calls few, never the size of the transfer.
const uint64 kBounceSize = 64 * 1024;


// Memory the firmware may read into, taken from the loader heap only when
// needed and grown only as far as a piece asks.
class BounceBuffer {
public:
	BounceBuffer(uint32 alignment)
		:
		fAllocation(nullptr),
		fData(nullptr),
		fSize(0),
		fAlignment(alignment)
	{
	}

	~BounceBuffer()
	{
		free(fAllocation);
	}

	// size bytes at the firmware's alignment, or null
	uint8* Reserve(size_t size)
	{
		if (size <= fSize)
			return fData;

		free(fAllocation);
		fData = nullptr;
		fSize = 0;
		fAllocation = (uint8*)malloc(size + fAlignment - 1);
		if (fAllocation == nullptr)
			return nullptr;
		fData = (uint8*)(((addr_t)fAllocation + fAlignment - 1)
			& ~(addr_t)(fAlignment - 1));
		fSize = size;
		return fData;
	}

private:
	BounceBuffer(const BounceBuffer&);
	BounceBuffer& operator=(const BounceBuffer&);

	uint8*	fAllocation;
	uint8*	fData;
	size_t	fSize;
	uint32	fAlignment;
};


uint64 sBytesRead = 0;
uint64 sReads = 0;


inline uint64
min_of(uint64 a, uint64 b)
{
	return a < b ? a : b;
}

}	// namespace


EfiDevice::EfiDevice(EFI_BLOCK_IO* blockIO, EFI_DEVICE_PATH* devicePath)
	:
	fBlockIO(blockIO),
	fDevicePath(devicePath)
{
}


EfiDevice::~EfiDevice()
{
}


// Whole blocks go straight into the caller's buffer, a megabyte at most per
// firmware call, when its address suits the firmware (IoAlign 0 and 1 allow
// any). A partial first or last block, and blocks for a buffer the firmware
// cannot use, go through a bounce buffer of at most kBounceSize.
ssize_t
EfiDevice::ReadAt(void* cookie, off_t position, void* buffer,
	size_t bufferSize)
{
	sReads++;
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

	uint32 alignment = media->IoAlign > 1 ? media->IoAlign : 1;
	if ((alignment & (alignment - 1)) != 0)
		return V_ERROR;

	const uint64 pieceBlocks = kMaxTransferSize > blockSize
		? kMaxTransferSize / blockSize : 1;
	const uint64 bounceBlocks = kBounceSize > blockSize
		? kBounceSize / blockSize : 1;

	uint8* target = (uint8*)buffer;
	uint64 block = position / blockSize;
	uint32 offset = position % blockSize;
	size_t done = 0;
	BounceBuffer bounce(alignment);

	while (done < bufferSize) {
		uint8* destination = target + done;
		size_t left = bufferSize - done;
		uint64 wholeBlocks = offset == 0 ? left / blockSize : 0;

		if (wholeBlocks > 0
			&& ((addr_t)destination & (alignment - 1)) == 0) {
			uint64 blocks = min_of(wholeBlocks, pieceBlocks);
			EFI_STATUS status = fBlockIO->ReadBlocks(fBlockIO,
				media->MediaId, block, blocks * blockSize, destination);
			if (EFI_ERROR(status))
				return V_ERROR;
			done += blocks * blockSize;
			block += blocks;
			continue;
		}

		uint64 blocks = wholeBlocks > 0 ? min_of(wholeBlocks, bounceBlocks) : 1;
		uint8* blockBuffer = bounce.Reserve(blocks * blockSize);
		if (blockBuffer == nullptr)
			return V_NO_MEMORY;
		EFI_STATUS status = fBlockIO->ReadBlocks(fBlockIO, media->MediaId,
			block, blocks * blockSize, blockBuffer);
		if (EFI_ERROR(status))
			return V_ERROR;

		size_t bytes = min_of(blocks * blockSize - offset, left);
		memcpy(destination, blockBuffer + offset, bytes);
		done += bytes;
		block += blocks;
		offset = 0;
	}

	sBytesRead += bufferSize;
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


uint64
disk_bytes_read()
{
	return sBytesRead;
}


uint64
disk_reads()
{
	return sReads;
}


void
disk_counts_reset()
{
	sBytesRead = 0;
	sReads = 0;
}
