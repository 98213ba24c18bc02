/*
 * Serves blocks of a volume from one heap buffer that each new read overwrites, so a pointer
 * returned earlier then shows the new block's bytes.
 */
#include "CachedBlock.h"

#include <stdlib.h>

namespace YFS {

CachedBlock::CachedBlock(Volume& volume)
	:
	fVolume(volume),
	fBlockNumber(-1),
	fBlock(nullptr)
{
}


CachedBlock::CachedBlock(Volume& volume, block_run run)
	:
	fVolume(volume),
	fBlockNumber(-1),
	fBlock(nullptr)
{
	SetTo(run);
}


CachedBlock::~CachedBlock()
{
	free(fBlock);
}


const uint8*
CachedBlock::SetTo(off_t block)
{
	if (block == fBlockNumber && fBlock != nullptr)
		return fBlock;

	if (fBlock == nullptr) {
		fBlock = (uint8*)malloc(fVolume.BlockSize());
		if (fBlock == nullptr)
			return nullptr;
	}

	// Forget the old number first: a failed read may have overwritten part of the buffer.
	fBlockNumber = -1;
	if (block < 0 || fVolume.ReadBlocks(block, 1, fBlock) != V_OK)
		return nullptr;

	fBlockNumber = block;
	return fBlock;
}


const uint8*
CachedBlock::SetTo(block_run run)
{
	return SetTo(fVolume.ToBlock(run));
}

}	// namespace YFS
