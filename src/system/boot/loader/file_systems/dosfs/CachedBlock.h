/*
 * A buffer for one device block. The volume keeps one for the boot sector,
 * FAT and FSInfo blocks; reads and writes of file data use short-lived ones
 * for the pieces that do not fill a block. The buffer comes from the loader
 * heap at the first SetTo.
 */
#ifndef KAVRO_DOSFS_CACHED_BLOCK_H
#define KAVRO_DOSFS_CACHED_BLOCK_H

#include <support/status.h>
#include <support/types.h>

namespace FATFS {

class Volume;

class CachedBlock {
public:
	enum {
		READ	= 1,	// read the block unless it is held already
		CLEAR	= 2		// without READ: fill the buffer with zeros
	};

							CachedBlock(Volume& volume);
							CachedBlock(Volume& volume, off_t block);
							~CachedBlock();

			status_code		SetTo(off_t block, uint32 flags);
			// SetTo(block, READ): the block's bytes, or null on failure
			uint8*			SetTo(off_t block);

			// writes the buffer back to the block it holds
			status_code		Flush();

			uint8*			Block() const { return fBlock; }
			off_t			BlockNumber() const { return fBlockNumber; }
			// the buffer no longer stands for any block
			void			Forget() { fBlockNumber = -1; }

private:
							CachedBlock(const CachedBlock&);
			CachedBlock&	operator=(const CachedBlock&);

			Volume&			fVolume;
			off_t			fBlockNumber;
			uint8*			fBlock;
};

}	// namespace FATFS

#endif	// KAVRO_DOSFS_CACHED_BLOCK_H
