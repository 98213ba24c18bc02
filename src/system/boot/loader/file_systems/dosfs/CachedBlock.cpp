/*
 * Keeps one volume block in a heap buffer that callers change in place and write back. SetTo()
 * chooses the block and, with READ, fills the buffer unless that number is already held; Flush()
 * writes the buffer to the held number. A number of -1 means the buffer stands for no block, and
 * Flush() then refuses.
 */
#include "CachedBlock.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Volume.h"

namespace FATFS {

CachedBlock::CachedBlock(Volume& volume)
	:
	fVolume(volume),
	fBlockNumber(-1),
	fBlock(nullptr)
{
}


CachedBlock::CachedBlock(Volume& volume, off_t block)
	:
	fVolume(volume),
	fBlockNumber(-1),
	fBlock(nullptr)
{
	// The status is dropped here; after a failure BlockNumber() is still -1.
	SetTo(block);
}


CachedBlock::~CachedBlock()
{
	free(fBlock);
}


status_code
CachedBlock::SetTo(off_t block, uint32 flags)
{
	if (fBlock == nullptr) {
		fBlock = (uint8*)malloc(fVolume.BlockSize());
		if (fBlock == nullptr)
			return V_NO_MEMORY;
	}

	// a block whose position cannot be computed is no block
	if (block < 0 || block > (INT64_MAX >> fVolume.BlockShift())) {
		fBlockNumber = -1;
		return V_BAD_VALUE;
	}

	bool changed = block != fBlockNumber;
	fBlockNumber = block;

	if ((flags & READ) != 0) {
		if (!changed)
			return V_OK;
		ssize_t bytesRead = fVolume.ReadAt(block << fVolume.BlockShift(),
			fBlock, fVolume.BlockSize());
		if (bytesRead != (ssize_t)fVolume.BlockSize()) {
			// The buffer may be partly overwritten, so the number is dropped and the next SetTo()
			// reads again.
			fBlockNumber = -1;
			return bytesRead < 0 ? (status_code)bytesRead : V_ERROR;
		}
		return V_OK;
	}

	if ((flags & CLEAR) != 0)
		memset(fBlock, 0, fVolume.BlockSize());
	return V_OK;
}


uint8*
CachedBlock::SetTo(off_t block)
{
	return SetTo(block, READ) == V_OK ? fBlock : nullptr;
}


status_code
CachedBlock::Flush()
{
	if (fBlockNumber < 0 || fBlock == nullptr)
		return V_BAD_VALUE;

	ssize_t written = fVolume.WriteAt(fBlockNumber << fVolume.BlockShift(),
		fBlock, fVolume.BlockSize());
	if (written < 0)
		return written;
	if (written != (ssize_t)fVolume.BlockSize())
		return V_ERROR;
	return V_OK;
}

}	// namespace FATFS
