// Reading file data: one read of the partition per contiguous extent,
// straight into the caller's buffer. A partial first or last block needs no
// buffer of its own here: the block cache below reads the block for it.
//
// The extents of a large read that lie close together on the partition are
// read in one read: what a read costs hardly depends on its size (a firmware
// call, a seek, a system call), so a few blocks of other data between two
// extents cost far less than a read of their own. The group's bytes are read
// into the caller's buffer as they lie on the partition, gaps and all, and
// each extent is then moved down onto its place in the file; a group is only
// made as long as the buffer's unread part can hold it.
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

// One extent of the read: where its bytes lie on the partition, and how
// many of them the read wants.
struct Piece {
	off_t	block;		// first block, for the failure note
	uint32	inBlock;
	off_t	position;	// byte on the partition
	size_t	length;
};

// the most extents one read brings together, and the largest gap of other
// data a group may hold between two of them
const int32 kMaxGroupPieces = 64;
const off_t kMaxGroupGap = 16 * 1024;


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


// The extent of the stream that holds pos, cut to at most remaining bytes.
bool
piece_at(Stream& stream, off_t pos, size_t remaining, Piece& piece)
{
	const Volume& volume = stream.GetVolume();
	block_run run;
	off_t offset;
	Extent extent;
	if (stream.FindBlockRun(pos, run, offset) != V_OK
		|| !extent_for(volume, run, offset, pos, extent))
		return false;

	uint32 inBlock = (uint32)(pos & (volume.BlockSize() - 1));
	uint64 available = ((uint64)extent.blocks << volume.BlockShift())
		- inBlock;
	size_t length = available < remaining ? (size_t)available : remaining;

	off_t position = volume.ToOffset(extent.block);
	if (position < 0 || inBlock + length > (uint64)(INT64_MAX - position))
		return false;
	piece.block = extent.block;
	piece.inBlock = inBlock;
	piece.position = position + inBlock;
	piece.length = length;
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

	boot::Partition* partition = fVolume.Partition();
	// The extents of a large read go to the caller's buffer however short
	// they are, unless the cache holds them already; loading lines for
	// them would only read and copy the gaps between them.
	const bool large = remaining >= kBlockCacheDirectReadSize;
	bool grouping = large;
	Piece pieces[kMaxGroupPieces];
	size_t bytesRead = 0;
	while (remaining > 0) {
		Piece& first = pieces[0];
		if (!piece_at(*this, pos, remaining, first)) {
			*_length = bytesRead;
			return V_BAD_VALUE;
		}

		// the extents that follow closely on the partition, as far as the
		// buffer's unread part holds them and their gaps
		int32 count = 1;
		size_t wanted = first.length;
		off_t end = first.position + first.length;
		while (grouping && count < kMaxGroupPieces && wanted < remaining) {
			Piece& next = pieces[count];
			if (!piece_at(*this, pos + wanted, remaining - wanted, next)
				|| next.position < end || next.position - end > kMaxGroupGap
				|| (uint64)(next.position + next.length - first.position)
					> remaining)
				break;
			wanted += next.length;
			end = next.position + next.length;
			count++;
		}

		if (count > 1) {
			size_t span = end - first.position;
			ssize_t bytes = partition->ReadStraight(first.position,
				buffer + bytesRead, span);
			if (bytes == (ssize_t)span) {
				// each extent down onto its place, in order: the place of
				// one ends at or before where the next one's bytes lie
				uint8* target = buffer + bytesRead;
				size_t done = first.length;
				for (int32 i = 1; i < count; i++) {
					memmove(target + done,
						target + (pieces[i].position - first.position),
						pieces[i].length);
					done += pieces[i].length;
				}
				bytesRead += wanted;
				remaining -= wanted;
				pos += wanted;
				continue;
			}
			// a gap that cannot be read must not fail the file: the
			// extents are read one by one from here on
			grouping = false;
		}

		ssize_t bytes = large
			? partition->ReadStraight(first.position, buffer + bytesRead,
				first.length)
			: partition->ReadAt(nullptr, first.position, buffer + bytesRead,
				first.length);
		// a short read is a failure too: the buffer would hold stale bytes
		if (bytes != (ssize_t)first.length) {
			fVolume.NoteReadFailure(first.block,
				first.inBlock + first.length, bytes);
			*_length = bytesRead;
			return V_BAD_VALUE;
		}
		bytesRead += first.length;
		remaining -= first.length;
		pos += first.length;
	}

	*_length = bytesRead;
	return V_OK;
}

}	// namespace YFS
