// Reading file data: one read of the partition per contiguous extent,
// straight into the caller's buffer. A partial first or last block needs no
// buffer of its own here: the block cache below reads the block for it.
#include "Stream.h"

#include <boot/partitions.h>
#include <string.h>
#include <unistd.h>


namespace YFS {

namespace {

// The part of a run from the block that holds pos to the run's end.
struct Extent {
	off_t	block;
	uint32	blocks;
};


bool
extent_for(const Volume& volume, const block_run& run, off_t runOffset,
	off_t pos, Extent& extent)
{
	off_t skipped = (pos - runOffset) >> volume.BlockShift();
	if (pos < runOffset || skipped >= run.length)
		return false;
	extent.block = volume.ToBlock(run) + skipped;
	extent.blocks = run.length - (uint32)skipped;
	return true;
}

}	// namespace


status_code
Stream::ReadAt(off_t pos, uint8* buffer, size_t* _length)
{
	if (pos < 0)
		return V_BAD_VALUE;

	const off_t size = data.size;
	if (pos >= size) {
		*_length = 0;
		return V_OK;
	}
	size_t remaining = *_length;
	if (remaining > (uint64)(size - pos))
		remaining = (size_t)(size - pos);

	const uint32 blockSize = fVolume.BlockSize();
	const uint32 blockShift = fVolume.BlockShift();
	boot::Partition* partition = fVolume.Partition();
	// The extents of a large read go to the caller's buffer however short
	// they are, unless the cache holds them already; loading lines for
	// them would only read and copy the gaps between them.
	const bool large = remaining >= kBlockCacheDirectReadSize;
	size_t bytesRead = 0;
	while (remaining > 0) {
		block_run run;
		off_t offset;
		Extent extent;
		if (FindBlockRun(pos, run, offset) != V_OK
			|| !extent_for(fVolume, run, offset, pos, extent)) {
			*_length = bytesRead;
			return V_BAD_VALUE;
		}

		uint32 inBlock = (uint32)(pos & (blockSize - 1));
		uint64 available = ((uint64)extent.blocks << blockShift) - inBlock;
		size_t piece = available < remaining ? (size_t)available : remaining;

		off_t position = fVolume.ToOffset(extent.block);
		if (position < 0
			|| inBlock + piece > (uint64)(INT64_MAX - position)) {
			*_length = bytesRead;
			return V_BAD_VALUE;
		}
		position += inBlock;
		ssize_t bytes = large
			? partition->ReadStraight(position, buffer + bytesRead, piece)
			: partition->ReadAt(nullptr, position, buffer + bytesRead, piece);
		// a short read is a failure too: the buffer would hold stale bytes
		if (bytes != (ssize_t)piece) {
			fVolume.NoteReadFailure(extent.block, inBlock + piece, bytes);
			*_length = bytesRead;
			return V_BAD_VALUE;
		}
		bytesRead += piece;
		remaining -= piece;
		pos += piece;
	}

	*_length = bytesRead;
	return V_OK;
}

}	// namespace YFS
