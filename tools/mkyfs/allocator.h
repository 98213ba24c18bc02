/*
 * Block allocation for mkyfs: a bitmap of the volume and a cursor that only
 * moves forward. Runs never cross an allocation group. With fragmentation on,
 * every data run is followed by a block left free, so that consecutive runs
 * of a stream are never adjacent on disk.
 */
#ifndef KAVRO_MKYFS_ALLOCATOR_H
#define KAVRO_MKYFS_ALLOCATOR_H

#include <stdint.h>

#include <vector>

#include "yfs.h"

namespace mkyfs {

class BlockAllocator {
public:
	BlockAllocator(int64_t blockCount, uint32_t groupShift);

	int64_t BlockCount() const { return fBlockCount; }
	uint32_t GroupShift() const { return fGroupShift; }
	int64_t UsedBlocks() const { return fUsedBlocks; }
	// one past the last block handed out
	int64_t End() const { return fCursor; }

	// Marks [first, first + count) used (the boot block and the bitmap).
	void Reserve(int64_t first, int64_t count);

	// A run of 1 to maxLength blocks at the cursor (shorter at a group's
	// end), or of exactly maxLength blocks when exact is set. Answers false
	// when the volume is full.
	bool Allocate(uint32_t maxLength, bool exact, YFS::block_run* run);

	// Leaves the block at the cursor free.
	void SkipBlock();

	int64_t BlockNumber(const YFS::block_run& run) const
		{ return ((int64_t)run.group << fGroupShift) | run.start; }
	YFS::block_run RunFor(int64_t block, uint16_t length) const;

	const std::vector<uint8_t>& Bitmap() const { return fBitmap; }
	// The bitmap padded to whole blocks, bits past the volume set.
	std::vector<uint8_t> BitmapBlocks(uint32_t blockSize) const;

private:
	void _Mark(int64_t block);

	int64_t					fBlockCount;
	uint32_t				fGroupShift;
	int64_t					fCursor = 0;
	int64_t					fUsedBlocks = 0;
	std::vector<uint8_t>	fBitmap;
};

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_ALLOCATOR_H
