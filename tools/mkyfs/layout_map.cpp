/*
 * Writes a plain-text listing of where a volume's parts lie, one record per line with fields
 * separated by spaces. Each tree entry gives an inode line, then its runs and array blocks, and
 * directories add a line per tree node. Inode, run and array lines hold block numbers within the
 * volume, whereas node lines hold byte offsets in the image, with the volume's own offset added.
 */
#include "layout_map.h"

#include <stdio.h>

namespace mkyfs {

std::string escape_path(const std::string& path)
{
	std::string escaped;
	// Reading bytes as unsigned keeps those above 0x7F positive, so each becomes four characters:
	// "a b" turns into "a\x20b". Escaping the backslash as well keeps the result unambiguous.
	for (unsigned char c : path) {
		if (c <= 0x20 || c >= 0x7F || c == '\\') {
			char hex[8];
			snprintf(hex, sizeof(hex), "\\x%02X", c);
			escaped += hex;
		} else {
			escaped += (char)c;
		}
	}
	return escaped;
}

static const char* kind_of(const Entry* entry)
{
	switch (entry->type) {
		case EntryType::Directory:
			return "dir";
		case EntryType::Index:
			return "index";
		case EntryType::File:
			return "file";
		case EntryType::Link:
			return "link";
	}
	return "?";
}

// the image offset of a stream offset, or -1 past the stream's runs
static int64_t image_offset_of(const StreamPlan& plan, uint64_t offset,
	uint32_t blockSize, uint64_t imageOffset)
{
	// Extents cover half-open ranges. With 2048-byte blocks, an extent of 2 blocks at file offset
	// 4096 and block 100, and an image offset of 1048576, stream offset 5000 gives 1048576 +
	// 204800 + 904 = 1254280.
	for (const Extent& extent : plan.extents) {
		uint64_t end = extent.fileOffset + (uint64_t)extent.blocks * blockSize;
		if (offset >= extent.fileOffset && offset < end) {
			return (int64_t)(imageOffset + (uint64_t)extent.block * blockSize
				+ (offset - extent.fileOffset));
		}
	}
	return -1;
}

bool write_layout_map(const std::string& path, const SourceTree& tree,
	const VolumeLayout& layout, uint64_t imageOffset)
{
	FILE* map = fopen(path.c_str(), "w");
	if (map == nullptr) {
		fprintf(stderr, "mkyfs: cannot create %s\n", path.c_str());
		return false;
	}
	const uint32_t blockSize = layout.BlockSize();
	fprintf(map, "volume %u %lld %u %d %llu\n", blockSize,
		(long long)layout.BlockCount(), layout.GroupShift(),
		layout.GroupCount(), (unsigned long long)imageOffset);

	for (const auto& entry : tree.Entries()) {
		const EntryLayout& placed = layout.For(entry.get());
		std::string name = escape_path(entry->Path());
		fprintf(map, "inode %s %lld %s %lld\n", name.c_str(),
			(long long)placed.inode, kind_of(entry.get()),
			(long long)placed.stream.stream.size);
		for (const Extent& extent : placed.stream.extents) {
			fprintf(map, "run %s %llu %lld %u\n", name.c_str(),
				(unsigned long long)extent.fileOffset, (long long)extent.block,
				extent.blocks);
		}
		for (const ArrayBlock& array : placed.stream.arrays) {
			fprintf(map, "array %s %s %lld\n", name.c_str(), array.kind,
				(long long)array.block);
		}
		if (!entry->IsDirectory())
			continue;
		// The header sits at stream offset 0 and is listed ahead of the nodes, with zeros for
		// level and key count.
		fprintf(map, "node %s 0 %lld header 0 0\n", name.c_str(),
			(long long)image_offset_of(placed.stream, 0, blockSize,
				imageOffset));
		for (const TreeNodeInfo& node : placed.tree.nodes) {
			fprintf(map, "node %s %lld %lld %s %u %u\n", name.c_str(),
				(long long)node.offset,
				(long long)image_offset_of(placed.stream,
					(uint64_t)node.offset, blockSize, imageOffset),
				node.kind, node.level, node.keyCount);
		}
	}
	bool ok = ferror(map) == 0;
	// fclose() flushes what is still buffered and can fail by itself. It stands before the && so
	// that it runs even after an earlier error.
	ok = fclose(map) == 0 && ok;
	if (!ok)
		fprintf(stderr, "mkyfs: writing %s failed\n", path.c_str());
	return ok;
}

}	// namespace mkyfs
