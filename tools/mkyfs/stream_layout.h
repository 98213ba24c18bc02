/*
 * Placement of one data stream (a file's bytes, a directory's tree, a long
 * link's target): up to 12 direct runs, then runs listed in the indirect
 * array (indirectBlocks consecutive blocks of block runs), then runs of
 * exactly doubleIndirectBlocks blocks each, reached through the
 * double-indirect array (doubleIndirectBlocks blocks) and second-level
 * arrays of the same length.
 */
#ifndef KAVRO_MKYFS_STREAM_LAYOUT_H
#define KAVRO_MKYFS_STREAM_LAYOUT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "allocator.h"
#include "yfs.h"

namespace mkyfs {

struct StreamOptions {
	uint32_t	blockSize = 2048;
	uint32_t	fragment = 0;				// longest data run; 0 = no limit
	uint32_t	indirectBlocks = 4;
	uint32_t	doubleIndirectBlocks = 4;
};

// data blocks in file order
struct Extent {
	uint64_t	fileOffset;
	int64_t		block;
	uint32_t	blocks;
};

// an array block of runs, written as it stands
struct ArrayBlock {
	const char*				kind;			// "indirect", "double", "double2"
	int64_t					block;
	std::vector<uint8_t>	bytes;
};

struct StreamPlan {
	YFS::data_stream		stream = {};
	std::vector<Extent>		extents;
	std::vector<ArrayBlock>	arrays;
};

// False, with the reason in error, when the volume is full or the stream
// does not fit into the three ranges.
bool plan_stream(BlockAllocator& allocator, const StreamOptions& options,
	uint64_t size, StreamPlan* plan, std::string* error);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_STREAM_LAYOUT_H
