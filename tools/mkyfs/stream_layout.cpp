/*
 * Turns a stream's byte size into block runs taken from the allocator and records them twice: as
 * run lists for the disk and as extents that say where the content bytes go. Plan() fills the
 * direct, indirect and double-indirect ranges in that order and enters a later one only while
 * blocks remain. The stages share fOffset, the bytes placed so far, and fRemaining, the blocks
 * still wanted. On failure the blocks already taken stay allocated and the plan stays half filled,
 * so a new attempt needs a fresh allocator.
 */
#include "stream_layout.h"

#include <string.h>

#include <algorithm>

namespace mkyfs {

namespace {

class StreamPlanner {
public:
	StreamPlanner(BlockAllocator& allocator, const StreamOptions& options,
		StreamPlan* plan, std::string* error)
		:
		fAllocator(allocator),
		fOptions(options),
		fPlan(plan),
		fError(error),
		fRunsPerBlock(options.blockSize / sizeof(YFS::block_run))
	{
	}

	bool Plan(uint64_t size);

private:
	bool _Full()
	{
		*fError = "the volume is full";
		return false;
	}

	bool _AllocateData(uint32_t maxBlocks, bool exact, YFS::block_run* run)
	{
		if (!fAllocator.Allocate(maxBlocks, exact, run))
			return false;
		// The bookkeeping goes by run->length, not maxBlocks, so a shorter run just costs another
		// slot.
		fPlan->extents.push_back({ fOffset, fAllocator.BlockNumber(*run),
			run->length });
		fOffset += (uint64_t)run->length * fOptions.blockSize;
		// An exact run may be longer than what is left: with 2 blocks remaining and a run of 4,
		// the count stops at 0 instead of wrapping around.
		fRemaining -= std::min<uint64_t>(fRemaining, run->length);
		if (fOptions.fragment != 0)
			fAllocator.SkipBlock();
		return true;
	}

	bool _AllocateArray(const char* kind, uint32_t blocks, YFS::block_run* run)
	{
		if (!fAllocator.Allocate(blocks, true, run))
			return false;
		int64_t first = fAllocator.BlockNumber(*run);
		// The array is one contiguous run, but each block gets its own record; zeroed bytes leave
		// unused slots as empty runs.
		for (uint32_t i = 0; i < blocks; i++) {
			fPlan->arrays.push_back({ kind, first + i,
				std::vector<uint8_t>(fOptions.blockSize, 0) });
		}
		return true;
	}

	// slot `index` of the array that starts at plan->arrays[first]
	void _Store(size_t first, uint64_t index, const YFS::block_run& run)
	{
		ArrayBlock& block = fPlan->arrays[first + index / fRunsPerBlock];
		memcpy(block.bytes.data() + (index % fRunsPerBlock) * sizeof(run),
			&run, sizeof(run));
	}

	uint32_t _DataRunLimit() const
		{ return fOptions.fragment != 0 ? fOptions.fragment : 0xFFFF; }

	bool _PlanDirect();
	bool _PlanIndirect();
	bool _PlanDoubleIndirect();

	BlockAllocator&		fAllocator;
	const StreamOptions& fOptions;
	StreamPlan*			fPlan;
	std::string*		fError;
	uint64_t			fRunsPerBlock;
	uint64_t			fOffset = 0;
	uint64_t			fRemaining = 0;		// blocks still to place
};

bool StreamPlanner::_PlanDirect()
{
	YFS::data_stream& stream = fPlan->stream;
	for (int i = 0; i < YFS_NUM_DIRECT_BLOCKS && fRemaining > 0; i++) {
		uint32_t wanted = (uint32_t)std::min<uint64_t>(fRemaining,
			_DataRunLimit());
		YFS::block_run run;
		if (!_AllocateData(wanted, false, &run))
			return _Full();
		stream.direct[i] = run;
	}
	// Ranges end on block boundaries: 5000 bytes in 2048-byte blocks give 3 blocks and a range of
	// 6144.
	stream.max_direct_range = (int64_t)fOffset;
	return true;
}

bool StreamPlanner::_PlanIndirect()
{
	YFS::data_stream& stream = fPlan->stream;
	size_t first = fPlan->arrays.size();
	YFS::block_run indirect;
	if (!_AllocateArray("indirect", fOptions.indirectBlocks, &indirect))
		return _Full();
	stream.indirect = indirect;

	uint64_t capacity = fRunsPerBlock * fOptions.indirectBlocks;
	for (uint64_t slot = 0; slot < capacity && fRemaining > 0; slot++) {
		uint32_t wanted = (uint32_t)std::min<uint64_t>(fRemaining,
			_DataRunLimit());
		YFS::block_run run;
		if (!_AllocateData(wanted, false, &run))
			return _Full();
		_Store(first, slot, run);
	}
	stream.max_indirect_range = (int64_t)fOffset;
	return true;
}

bool StreamPlanner::_PlanDoubleIndirect()
{
	YFS::data_stream& stream = fPlan->stream;
	const uint32_t length = fOptions.doubleIndirectBlocks;
	const uint64_t slots = fRunsPerBlock * length;

	size_t firstLevel = fPlan->arrays.size();
	YFS::block_run doubleIndirect;
	if (!_AllocateArray("double", length, &doubleIndirect))
		return _Full();
	stream.double_indirect = doubleIndirect;

	size_t secondLevel = 0;
	for (uint64_t chunk = 0; fRemaining > 0; chunk++) {
		// With 1024 slots per array, run 1500 belongs to second-level array 1, slot 476.
		uint64_t index = chunk / slots;
		if (index >= slots) {
			*fError = "the stream is too large for its double-indirect array";
			return false;
		}
		if (chunk % slots == 0) {
			secondLevel = fPlan->arrays.size();
			YFS::block_run array;
			if (!_AllocateArray("double2", length, &array))
				return _Full();
			_Store(firstLevel, index, array);
		}
		YFS::block_run run;
		// Runs here have one fixed length, so a position can be found by division; the last one
		// may reach past the end of the stream.
		if (!_AllocateData(length, true, &run))
			return _Full();
		_Store(secondLevel, chunk % slots, run);
	}
	stream.max_double_indirect_range = (int64_t)fOffset;
	return true;
}

bool StreamPlanner::Plan(uint64_t size)
{
	fPlan->stream.size = (int64_t)size;
	fRemaining = (size + fOptions.blockSize - 1) / fOptions.blockSize;
	// An empty stream takes no blocks and keeps its ranges at 0.
	if (fRemaining == 0)
		return true;
	if (!_PlanDirect())
		return false;
	if (fRemaining > 0 && !_PlanIndirect())
		return false;
	if (fRemaining > 0 && !_PlanDoubleIndirect())
		return false;
	return true;
}

}	// namespace

bool plan_stream(BlockAllocator& allocator, const StreamOptions& options,
	uint64_t size, StreamPlan* plan, std::string* error)
{
	*plan = StreamPlan();
	StreamPlanner planner(allocator, options, plan, error);
	return planner.Plan(size);
}

}	// namespace mkyfs
