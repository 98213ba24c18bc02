// Reading file data. Whole blocks go straight into the caller's buffer, one
// device read per contiguous run; only a partial first and a partial last
// block pass through a one-block buffer.
#include "Stream.h"

#include <string.h>
#include <unistd.h>

#include "CachedBlock.h"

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
	size_t bytesRead = 0;
	block_run run;
	off_t offset;
	Extent extent;
	CachedBlock cached(fVolume);

	if (FindBlockRun(pos, run, offset) != V_OK
		|| !extent_for(fVolume, run, offset, pos, extent)) {
		*_length = 0;
		return V_BAD_VALUE;
	}

	uint32 inBlock = (uint32)(pos & (blockSize - 1));
	if (inBlock != 0) {
		const uint8* block = cached.SetTo(extent.block);
		if (block == nullptr) {
			*_length = 0;
			return V_BAD_VALUE;
		}
		size_t bytes = blockSize - inBlock;
		if (bytes > remaining)
			bytes = remaining;
		memcpy(buffer, block + inBlock, bytes);
		bytesRead += bytes;
		remaining -= bytes;
		if (remaining == 0) {
			*_length = bytesRead;
			return V_OK;
		}
		pos += bytes;
		if (FindBlockRun(pos, run, offset) != V_OK
			|| !extent_for(fVolume, run, offset, pos, extent)) {
			*_length = bytesRead;
			return V_BAD_VALUE;
		}
	}

	while (true) {
		uint64 extentBytes = (uint64)extent.blocks << blockShift;
		bool cut = false;
		if (remaining < extentBytes) {
			if (remaining < blockSize) {
				const uint8* block = cached.SetTo(extent.block);
				if (block == nullptr) {
					*_length = bytesRead;
					return V_BAD_VALUE;
				}
				memcpy(buffer + bytesRead, block, remaining);
				*_length = bytesRead + remaining;
				return V_OK;
			}
			extent.blocks = (uint32)(remaining >> blockShift);
			extentBytes = (uint64)extent.blocks << blockShift;
			cut = true;
		}

		// a short read is a failure too: the buffer would hold stale bytes
		if (fVolume.ReadBlocks(extent.block, extent.blocks, buffer + bytesRead)
				!= V_OK) {
			*_length = bytesRead;
			return V_BAD_VALUE;
		}
		bytesRead += extentBytes;
		remaining -= extentBytes;
		if (remaining == 0) {
			*_length = bytesRead;
			return V_OK;
		}
		pos += extentBytes;

		if (cut) {
			// the rest lies in the block right after, inside the same run
			extent.block += extent.blocks;
			extent.blocks = 1;
			continue;
		}
		if (FindBlockRun(pos, run, offset) != V_OK
			|| !extent_for(fVolume, run, offset, pos, extent)) {
			*_length = bytesRead;
			return V_BAD_VALUE;
		}
	}
}

}	// namespace YFS
