/*
 * A one-block buffer: holds the last block read, so that walking an array
 * of runs reads each block once. The buffer comes from the loader heap on
 * first use.
 */
#ifndef KAVRO_YFS_CACHED_BLOCK_H
#define KAVRO_YFS_CACHED_BLOCK_H

#include <support/types.h>

#include "Volume.h"

namespace YFS {

class CachedBlock {
public:
							CachedBlock(Volume& volume);
							CachedBlock(Volume& volume, block_run run);
							~CachedBlock();

			// The block's bytes, or null when the buffer cannot be allocated
			// or the block cannot be read in full.
			const uint8*	SetTo(off_t block);
			const uint8*	SetTo(block_run run);

			const uint8*	Block() const
								{ return fBlockNumber >= 0 ? fBlock : nullptr; }
			off_t			BlockNumber() const { return fBlockNumber; }

private:
							CachedBlock(const CachedBlock&);
			CachedBlock&	operator=(const CachedBlock&);

			Volume&			fVolume;
			off_t			fBlockNumber;
			uint8*			fBlock;
};

}	// namespace YFS

#endif	// KAVRO_YFS_CACHED_BLOCK_H
