/*
 * Where everything of a source tree goes on the volume: the size of the
 * volume, the allocation groups, every entry's inode block, data stream and
 * directory tree.
 */
#ifndef KAVRO_MKYFS_VOLUME_LAYOUT_H
#define KAVRO_MKYFS_VOLUME_LAYOUT_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "allocator.h"
#include "source_tree.h"
#include "stream_layout.h"
#include "tree_builder.h"

namespace mkyfs {

struct LayoutOptions {
	uint32_t		blockSize = 2048;
	uint64_t		volumeSize = 0;			// bytes; 0 = just large enough
	uint32_t		groupBlocks = 0;		// 0 = one bitmap block's worth
	StreamOptions	stream;
	TreeOptions		tree;
};

struct EntryLayout {
	int64_t		inode = -1;				// block number = inode id
	StreamPlan	stream;
	TreeImage	tree;					// directories
};

class VolumeLayout {
public:
	// False after printing why (volume too small, a name too long ...).
	bool Plan(const SourceTree& tree, const LayoutOptions& options);

	uint32_t BlockSize() const { return fBlockSize; }
	uint32_t BlockShift() const { return fBlockShift; }
	int64_t BlockCount() const { return fAllocator->BlockCount(); }
	uint32_t GroupShift() const { return fAllocator->GroupShift(); }
	int32_t GroupCount() const;
	int64_t BitmapBlocks() const { return fBitmapBlocks; }
	const BlockAllocator& Allocator() const { return *fAllocator; }

	const EntryLayout& For(const Entry* entry) const
		{ return fEntries[(size_t)entry->id]; }
	YFS::block_run InodeRun(const Entry* entry) const
		{ return fAllocator->RunFor(For(entry).inode, 1); }

	// The keys of a directory's tree, in tree order, with their values.
	std::vector<TreeKey> TreeKeys(const Entry* directory) const;

private:
	bool _TryPlan(const SourceTree& tree, const LayoutOptions& options,
		int64_t blockCount, std::string* error);
	bool _PlanSmallest(const SourceTree& tree, const LayoutOptions& options,
		std::string* error);
	bool _PlaceAll(const Entry* root, const LayoutOptions& options,
		std::string* error);
	bool _Place(const Entry* entry, const LayoutOptions& options,
		std::string* error);
	int64_t _Estimate(const SourceTree& tree, const LayoutOptions& options) const;

	uint32_t						fBlockSize = 0;
	uint32_t						fBlockShift = 0;
	int64_t							fBitmapBlocks = 0;
	std::unique_ptr<BlockAllocator>	fAllocator;
	std::vector<EntryLayout>		fEntries;
};

// Links whose target and NUL fit into the inode are stored there.
bool is_inline_link(const Entry* entry);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_VOLUME_LAYOUT_H
