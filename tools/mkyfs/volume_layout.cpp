/*
 * Decides which blocks every inode, tree and data stream of a volume gets, either for a given size
 * or for a small size found by trial. Each trial starts with a fresh allocator and entry table,
 * reserves the front of the volume, places all entries, then rebuilds the directory trees with the
 * real inode numbers. The members therefore describe the latest trial, and are meaningful only
 * after Plan has returned true.
 */
#include "volume_layout.h"

#include <stdio.h>

#include <algorithm>
#include <map>

#include "numbers.h"

namespace mkyfs {

bool is_inline_link(const Entry* entry)
{
	// A target of exactly YFS_INLINE_LINK_SIZE bytes is no longer inline and gets a stream.
	return entry->target.size() < YFS_INLINE_LINK_SIZE;
}

int32_t VolumeLayout::GroupCount() const
{
	// Rounds up so that a partial last group counts: with a shift of 14, 20000 blocks make 2
	// groups.
	int64_t span = (int64_t)1 << GroupShift();
	return (int32_t)((BlockCount() + span - 1) / span);
}

std::vector<TreeKey> VolumeLayout::TreeKeys(const Entry* directory) const
{
	std::vector<TreeKey> keys;
	auto inodeOf = [&](const Entry* entry) {
		// Without a layout the keys are still usable, with 0 for every inode.
		return fEntries.empty() ? (int64_t)0 : For(entry).inode;
	};

	if (directory->type == EntryType::Index) {
		// The map yields what build_tree requires, sorted and unique keys, while the values of a
		// repeated key keep the order in which they were added.
		std::map<std::string, std::vector<int64_t>, bool (*)(const std::string&,
			const std::string&)> grouped(tree_key_less);
		for (const auto& [key, target] : directory->keys)
			grouped[key].push_back(inodeOf(target));
		for (auto& [key, values] : grouped)
			keys.push_back({ key, values });
		return keys;
	}

	// The root has no parent, so its ".." names itself.
	const Entry* parent = directory->parent != nullptr
		? directory->parent : directory;
	keys.push_back({ ".", { inodeOf(directory) } });
	keys.push_back({ "..", { inodeOf(parent) } });
	for (const Entry* child : directory->children)
		keys.push_back({ child->name, { inodeOf(child) } });
	// The dot entries need sorting too: a name such as "-a" comes before ".".
	std::sort(keys.begin(), keys.end(), [](const TreeKey& a, const TreeKey& b) {
		return tree_key_less(a.key, b.key);
	});
	return keys;
}

bool VolumeLayout::_Place(const Entry* entry, const LayoutOptions& options,
	std::string* error)
{
	EntryLayout& layout = fEntries[(size_t)entry->id];
	YFS::block_run inodeRun;
	if (!fAllocator->Allocate(1, true, &inodeRun)) {
		*error = "the volume is full";
		return false;
	}
	layout.inode = fAllocator->BlockNumber(inodeRun);

	uint64_t streamSize = 0;
	switch (entry->type) {
		case EntryType::Directory:
		case EntryType::Index:
			// the shape of the tree depends on its keys only
			if (!build_tree(TreeKeys(entry), options.tree, &layout.tree, error))
				return false;
			streamSize = layout.tree.bytes.size();
			break;
		case EntryType::File:
			streamSize = entry->size;
			break;
		case EntryType::Link:
			// An inline target needs no data blocks, so its stream is planned with size 0.
			streamSize = is_inline_link(entry) ? 0 : entry->target.size();
			break;
	}
	return plan_stream(*fAllocator, options.stream, streamSize, &layout.stream,
		error);
}

// Each entry before its children, a directory's children in key order, so
// that what a directory holds lies together; a stack of entries still to
// place stands in for recursion.
bool VolumeLayout::_PlaceAll(const Entry* root, const LayoutOptions& options,
	std::string* error)
{
	std::vector<const Entry*> pending = { root };
	while (!pending.empty()) {
		const Entry* entry = pending.back();
		pending.pop_back();
		if (!_Place(entry, options, error))
			return false;
		if (entry->type != EntryType::Directory)
			continue;
		size_t first = pending.size();
		pending.insert(pending.end(), entry->children.begin(),
			entry->children.end());
		// the first child in key order is taken next
		std::sort(pending.begin() + (ptrdiff_t)first, pending.end(),
			[](const Entry* a, const Entry* b) {
				// The comparison is reversed because the stack is taken from the back: children a,
				// b, c are stored as c, b, a.
				return tree_key_less(b->name, a->name);
			});
	}
	return true;
}

bool VolumeLayout::_TryPlan(const SourceTree& tree,
	const LayoutOptions& options, int64_t blockCount, std::string* error)
{
	// By default a group is as many blocks as one bitmap block has bits, at most 65536; 2048-byte
	// blocks give 16384 blocks and a shift of 14.
	uint32_t groupShift = options.groupBlocks != 0
		? log2_of(options.groupBlocks)
		: log2_of(std::min<uint64_t>(65536, (uint64_t)fBlockSize * 8));

	fAllocator = std::make_unique<BlockAllocator>(blockCount, groupShift);
	fEntries.assign(tree.Entries().size(), EntryLayout());
	// Both divisions round up: 20000 blocks need 2500 bitmap bytes, hence two 2048-byte blocks.
	// Together with block 0 they must leave at least one block free.
	uint64_t bitmapBytes = ((uint64_t)blockCount + 7) / 8;
	fBitmapBlocks = (int64_t)((bitmapBytes + fBlockSize - 1) / fBlockSize);
	if (1 + fBitmapBlocks >= blockCount) {
		*error = "the volume is full";
		return false;
	}
	fAllocator->Reserve(0, 1 + fBitmapBlocks);

	if (!_PlaceAll(tree.Root(), options, error))
		return false;

	// now that every inode has its block, the trees get their real values
	for (const auto& entry : tree.Entries()) {
		if (!entry->IsDirectory())
			continue;
		EntryLayout& layout = fEntries[(size_t)entry->id];
		size_t size = layout.tree.bytes.size();
		if (!build_tree(TreeKeys(entry.get()), options.tree, &layout.tree,
				error)) {
			return false;
		}
		// The stream was allocated for the first tree's size, so a rebuilt tree of another size
		// would not match its blocks.
		if (layout.tree.bytes.size() != size) {
			*error = "internal error: a tree changed its shape";
			return false;
		}
	}
	return true;
}

int64_t VolumeLayout::_Estimate(const SourceTree& tree,
	const LayoutOptions& options) const
{
	// A rough first guess, counting 300 bytes for each key including the two dot entries. An empty
	// file with 2048-byte blocks and 4 indirect blocks counts 600 bytes, so 2 + 1 + 0 + 8 = 11
	// blocks. A guess that is too low only costs further trials.
	uint64_t blocks = 16;
	for (const auto& entry : tree.Entries()) {
		uint64_t bytes = entry->size + entry->target.size()
			+ (entry->children.size() + entry->keys.size() + 2) * 300;
		uint64_t dataBlocks = (bytes + fBlockSize - 1) / fBlockSize;
		if (options.stream.fragment != 0)
			dataBlocks *= 2;
		blocks += 2 + dataBlocks + dataBlocks / 64
			+ 2 * options.stream.indirectBlocks;
	}
	return (int64_t)(blocks + blocks / 8);
}

bool VolumeLayout::_PlanSmallest(const SourceTree& tree,
	const LayoutOptions& options, std::string* error)
{
	// the smallest volume found by growing a guess, with some room to spare
	int64_t blockCount = std::max<int64_t>(_Estimate(tree, options),
		YFS_MIN_BLOCK_COUNT);
	for (int attempt = 0; attempt < 64; attempt++) {
		error->clear();
		if (_TryPlan(tree, options, blockCount, error)) {
			// The room to spare is a sixteenth, at least 16 blocks: an end of 3200 gives 3400. The
			// smaller size has to be planned anew, since bitmap and allocator depend on the block
			// count; if that fails, the next guess is a quarter larger, here 4250.
			int64_t wanted = std::max<int64_t>(YFS_MIN_BLOCK_COUNT,
				fAllocator->End() + std::max<int64_t>(16, fAllocator->End() / 16));
			if (wanted >= blockCount)
				return true;
			if (_TryPlan(tree, options, wanted, error))
				return true;
			blockCount = wanted + wanted / 4;
			continue;
		}
		// Only a lack of space can be cured by more blocks, so other errors end the search at
		// once.
		if (*error != "the volume is full")
			break;
		blockCount += blockCount / 2 + 16;
	}
	return false;
}

static std::string bytes_text(uint64_t bytes)
{
	char text[64];
	snprintf(text, sizeof(text), "%llu bytes (%.1f MiB)",
		(unsigned long long)bytes, (double)bytes / (1 << 20));
	return text;
}

bool VolumeLayout::Plan(const SourceTree& tree, const LayoutOptions& options)
{
	fBlockSize = options.blockSize;
	fBlockShift = log2_of(options.blockSize);
	std::string error;

	if (options.volumeSize == 0) {
		if (_PlanSmallest(tree, options, &error))
			return true;
		fprintf(stderr, "mkyfs: %s\n", error.c_str());
		return false;
	}

	// A remainder smaller than one block is dropped.
	int64_t blockCount = (int64_t)(options.volumeSize / fBlockSize);
	if (blockCount < YFS_MIN_BLOCK_COUNT) {
		fprintf(stderr, "mkyfs: a volume needs at least %d blocks\n",
			YFS_MIN_BLOCK_COUNT);
		return false;
	}
	if (_TryPlan(tree, options, blockCount, &error))
		return true;
	if (error != "the volume is full" || !_PlanSmallest(tree, options, &error)) {
		fprintf(stderr, "mkyfs: %s\n", error.c_str());
		return false;
	}

	// the fewest blocks that hold the contents: between what the smallest
	// plan uses and what it has
	int64_t low = std::max<int64_t>(blockCount, fAllocator->End() - 1);
	int64_t high = BlockCount();
	// Throughout the search low counts as too small and high as large enough, so high is the
	// answer once they are neighbours. With 100 and 108 the first trial is 104. The result serves
	// only the message; Plan still fails, leaving the members as the last trial set them.
	while (high - low > 1) {
		int64_t middle = low + (high - low) / 2;
		std::string ignored;
		if (_TryPlan(tree, options, middle, &ignored))
			high = middle;
		else
			low = middle;
	}
	fprintf(stderr, "mkyfs: the volume is full: it has %s, the contents need "
		"%s with %u-byte blocks\n",
		bytes_text((uint64_t)blockCount * fBlockSize).c_str(),
		bytes_text((uint64_t)high * fBlockSize).c_str(), fBlockSize);
	return false;
}

}	// namespace mkyfs
