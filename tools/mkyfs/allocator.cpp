/*
 * Hands out runs of blocks from a bitmap with one bit per block. Reserve, Allocate and SkipBlock
 * share one cursor, so a block it has passed is not offered again even if still free. The bits and
 * the used count change together in _Mark. BitmapBlocks returns a padded copy, so it belongs after
 * the last allocation.
 */
#include "allocator.h"

#include <algorithm>

namespace mkyfs {

BlockAllocator::BlockAllocator(int64_t blockCount, uint32_t groupShift)
	:
	fBlockCount(blockCount),
	fGroupShift(groupShift),
	fBitmap((size_t)((blockCount + 7) / 8), 0)
{
}

void BlockAllocator::_Mark(int64_t block)
{
	uint8_t& byte = fBitmap[(size_t)(block / 8)];
	uint8_t bit = (uint8_t)(1 << (block % 8));
	// Counting only bits that were clear keeps fUsedBlocks right when ranges overlap.
	if ((byte & bit) == 0) {
		byte |= bit;
		fUsedBlocks++;
	}
}

void BlockAllocator::Reserve(int64_t first, int64_t count)
{
	for (int64_t block = first; block < first + count && block < fBlockCount;
			block++) {
		_Mark(block);
	}
	fCursor = std::max(fCursor, first + count);
}

bool BlockAllocator::Allocate(uint32_t maxLength, bool exact,
	YFS::block_run* run)
{
	const int64_t span = (int64_t)1 << fGroupShift;
	maxLength = std::min<uint32_t>(maxLength, 0xFFFF);
	if (maxLength == 0)
		return false;

	int64_t block = fCursor;
	while (block < fBlockCount) {
		int64_t groupEnd = std::min(((block >> fGroupShift) + 1) * span,
			fBlockCount);
		int64_t length = std::min<int64_t>(groupEnd - block, maxLength);
		// With a shift of 13, a request for 4 at block 8190 has 2 blocks before the group ends at
		// 8192: exact moves on to 8192, otherwise a run of 2 is given.
		if (exact && length < (int64_t)maxLength) {
			block = groupEnd;
			continue;
		}
		for (int64_t i = 0; i < length; i++)
			_Mark(block + i);
		*run = RunFor(block, (uint16_t)length);
		fCursor = block + length;
		return true;
	}
	return false;
}

void BlockAllocator::SkipBlock()
{
	fCursor++;
}

YFS::block_run BlockAllocator::RunFor(int64_t block, uint16_t length) const
{
	YFS::block_run run;
	run.group = (int32_t)(block >> fGroupShift);
	// With a shift of 13, block 8195 is group 1, start 3.
	run.start = (uint16_t)(block & (((int64_t)1 << fGroupShift) - 1));
	run.length = length;
	return run;
}

std::vector<uint8_t> BlockAllocator::BitmapBlocks(uint32_t blockSize) const
{
	size_t bytes = fBitmap.size();
	size_t blocks = (bytes + blockSize - 1) / blockSize;
	std::vector<uint8_t> result(blocks * blockSize, 0);
	std::copy(fBitmap.begin(), fBitmap.end(), result.begin());
	// For 20 blocks the bitmap has 3 bytes, and the last one gains 0xF0 here.
	for (uint64_t bit = (uint64_t)fBlockCount; bit < result.size() * 8ULL; bit++)
		result[bit / 8] |= (uint8_t)(1 << (bit % 8));
	return result;
}

}	// namespace mkyfs
