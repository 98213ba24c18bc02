// Mapping a file offset to the block run that holds it, and the stream's
// cache of array blocks.
#include "Stream.h"

#include <stdio.h>
#include <stdlib.h>

namespace YFS {

namespace {

// a run's length in bytes; never overflows (16-bit length, shift below 32)
inline off_t
run_bytes(const block_run& run, uint32 blockShift)
{
	return (off_t)run.length << blockShift;
}


inline block_run
run_at(const uint8* block, uint32 index)
{
	block_run run;
	__builtin_memcpy(&run, block + index * sizeof(block_run), sizeof(run));
	return run;
}

}	// namespace


ArrayBlockCache::ArrayBlockCache(Volume& volume)
	:
	fVolume(volume),
	fUseCount(0)
{
	for (Entry& entry : fEntries) {
		entry.block = -1;
		entry.lastUse = 0;
		entry.data = nullptr;
	}
}


ArrayBlockCache::~ArrayBlockCache()
{
	for (Entry& entry : fEntries)
		free(entry.data);
}


const uint8*
ArrayBlockCache::Block(off_t block)
{
	if (block < 0)
		return nullptr;

	// a hit, or else the entry used longest ago (an empty one has lastUse 0)
	Entry* victim = &fEntries[0];
	for (Entry& entry : fEntries) {
		if (entry.block == block) {
			entry.lastUse = ++fUseCount;
			return entry.data;
		}
		if (entry.lastUse < victim->lastUse)
			victim = &entry;
	}

	if (victim->data == nullptr) {
		victim->data = (uint8*)malloc(fVolume.BlockSize());
		if (victim->data == nullptr)
			return nullptr;
	}
	victim->block = -1;
	victim->lastUse = 0;
	if (fVolume.ReadBlocks(block, 1, victim->data) != V_OK)
		return nullptr;
	victim->block = block;
	victim->lastUse = ++fUseCount;
	return victim->data;
}


status_code
Stream::FindBlockRun(off_t pos, block_run& run, off_t& offset)
{
	status_code status;
	if (data.max_direct_range > 0 && pos < data.max_direct_range)
		status = _FindDirect(pos, run, offset);
	else if (data.max_double_indirect_range > 0
		&& pos >= data.max_indirect_range)
		status = _FindDoubleIndirect(pos, run, offset);
	else
		status = _FindIndirect(pos, run, offset);

	if (status != V_OK)
		return status;
	return fVolume.ValidateBlockRun(run);
}


status_code
Stream::_FindDirect(off_t pos, block_run& run, off_t& offset)
{
	const uint32 shift = fVolume.BlockShift();
	off_t end = 0;
	for (int i = 0; i < YFS_NUM_DIRECT_BLOCKS; i++) {
		block_run current = data.direct[i];
		if (current.IsZero())
			break;
		end += run_bytes(current, shift);
		if (end > pos) {
			run = current;
			offset = end - run_bytes(current, shift);
			return V_OK;
		}
	}
	return V_ENTRY_NOT_FOUND;
}


status_code
Stream::_FindIndirect(off_t pos, block_run& run, off_t& offset)
{
	const uint32 shift = fVolume.BlockShift();
	const uint32 runsPerBlock = fVolume.BlockSize() / sizeof(block_run);
	block_run indirect = data.indirect;
	if (indirect.length == 0)
		return V_ERROR;

	// Every run before the one found last ends at or before its offset, so
	// a walk from the start for an offset at or past it would pass them all
	// and arrive there: it can as well start there.
	uint32 firstBlock = 0;
	uint32 firstSlot = 0;
	off_t end = data.max_direct_range;
	if (fIndirectPosition.valid && pos >= fIndirectPosition.offset) {
		firstBlock = fIndirectPosition.block;
		firstSlot = fIndirectPosition.slot;
		end = fIndirectPosition.offset;
	}

	off_t first = fVolume.ToBlock(indirect);
	for (uint32 i = firstBlock; i < indirect.length; i++) {
		const uint8* block = fArrayBlocks.Block(first + i);
		if (block == nullptr)
			return V_IO_ERROR;

		for (uint32 slot = i == firstBlock ? firstSlot : 0;
				slot < runsPerBlock; slot++) {
			block_run current = run_at(block, slot);
			if (current.IsZero())
				break;
			// a corrupt start of the range must not wrap the end around
			if (__builtin_add_overflow(end, run_bytes(current, shift), &end))
				return V_BAD_DATA;
			if (end > pos) {
				run = current;
				offset = end - run_bytes(current, shift);
				fIndirectPosition = { true, i, slot, offset };
				return V_OK;
			}
		}
	}
	return V_ERROR;
}


// Every run reached through the double-indirect array is as long as the
// double-indirect run itself (L blocks). The array holds L blocks of runs,
// each naming a second-level array of L blocks, whose runs name the data.
// All products are taken in 64 bits and checked: on-disk values can be
// large enough to overflow them.
status_code
Stream::_FindDoubleIndirect(off_t pos, block_run& run, off_t& offset)
{
	block_run doubleIndirect = data.double_indirect;
	const int64 length = doubleIndirect.length;
	const int64 runsPerBlock = fVolume.BlockSize() / sizeof(block_run);
	if (length == 0 || data.max_indirect_range < 0)
		return V_BAD_DATA;

	const int64 directSize = (int64)fVolume.BlockSize() * length;
	int64 indirectSize;
	int64 start;
	if (__builtin_mul_overflow(length * runsPerBlock, directSize,
			&indirectSize)
		|| __builtin_sub_overflow(pos, data.max_indirect_range, &start)) {
		return V_BAD_DATA;
	}
	const int64 index = start / indirectSize;
	const int64 current = (start % indirectSize) / directSize;

	// slots past the array's own blocks are not part of it
	if (index / runsPerBlock >= length)
		return V_BAD_DATA;

	const uint8* block = fArrayBlocks.Block(fVolume.ToBlock(doubleIndirect)
		+ index / runsPerBlock);
	if (block == nullptr)
		return V_ERROR;

	block_run array = run_at(block, (uint32)(index % runsPerBlock));
	if (fVolume.ValidateBlockRun(array) != V_OK)
		return V_BAD_DATA;
	if (array.length != length) {
		dprintf("yfs: invalid run(%d,%d,%d)\n", (int)array.group,
			(int)array.start, (int)array.length);
		return V_BAD_DATA;
	}

	block = fArrayBlocks.Block(fVolume.ToBlock(array)
		+ current / runsPerBlock);
	if (block == nullptr)
		return V_ERROR;

	block_run found = run_at(block, (uint32)(current % runsPerBlock));
	// a shorter or longer run would put the following data at wrong offsets
	if (found.length != length && !found.IsZero()) {
		dprintf("yfs: invalid run(%d,%d,%d)\n", (int)found.group,
			(int)found.start, (int)found.length);
		return V_BAD_DATA;
	}

	int64 base;
	if (__builtin_mul_overflow(index, indirectSize, &base)
		|| __builtin_add_overflow(base, data.max_indirect_range, &base)
		|| __builtin_add_overflow(base, current * directSize, &base)) {
		return V_BAD_DATA;
	}
	run = found;
	offset = base;
	return V_OK;
}

}	// namespace YFS
