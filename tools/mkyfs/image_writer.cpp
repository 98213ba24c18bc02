/*
 * Fills a file with a volume whose layout is already fixed: the VolumeLayout has chosen the block
 * numbers, and the code here puts bytes at those places. Write() sizes the file, then writes the
 * super block, the block bitmap and, entry by entry, an inode and its data stream. Output goes
 * through positioned writes, so no step depends on where an earlier one stopped. Blocks of zeros
 * are left out, which is right only because the file is new and empty and ftruncate() makes it
 * read as zeros. The first failure prints a message and ends the run with false.
 */
#include "image_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "pattern.h"

namespace mkyfs {

namespace {

// Keeps references to the name, the tree and the layout, so these must outlive the writer. The
// descriptor stays the caller's and is not closed here.
class ImageWriter {
public:
	ImageWriter(int image, const std::string& imageName,
		const SourceTree& tree, const VolumeLayout& layout)
		:
		fImage(image),
		fImageName(imageName),
		fTree(tree),
		fLayout(layout),
		fBlockSize(layout.BlockSize())
	{
	}

	bool Write(const std::string& volumeName);

private:
	bool _WriteAt(uint64_t position, const void* data, size_t size);
	bool _WriteBlock(int64_t block, const void* data, size_t size)
		{ return _WriteAt((uint64_t)block * fBlockSize, data, size); }
	bool _WriteData(uint64_t position, const uint8_t* data, size_t size);
	bool _WriteSuperBlock(const std::string& volumeName);
	bool _WriteInode(const Entry* entry, const std::string& volumeName);
	bool _WriteStream(const Entry* entry);
	bool _Content(const Entry* entry, int hostFile, uint64_t offset,
		uint8_t* buffer, size_t size);

	int					fImage;
	const std::string&	fImageName;
	const SourceTree&	fTree;
	const VolumeLayout&	fLayout;
	uint32_t			fBlockSize;
};

// pwrite() may take fewer bytes than it was given, so the loop goes on with the rest until nothing
// is left. A size of 0 succeeds without a call.
bool ImageWriter::_WriteAt(uint64_t position, const void* data, size_t size)
{
	const uint8_t* bytes = static_cast<const uint8_t*>(data);
	while (size > 0) {
		ssize_t written = pwrite(fImage, bytes, size, (off_t)position);
		if (written < 0 && errno == EINTR)
			continue;
		// A result of 0 for a nonzero size would repeat forever, so it counts as a failure; errno
		// says nothing then, hence the fixed text.
		if (written <= 0) {
			fprintf(stderr, "mkyfs: writing %s failed: %s\n",
				fImageName.c_str(), written == 0 ? "no room" : strerror(errno));
			return false;
		}
		bytes += written;
		position += (uint64_t)written;
		size -= (size_t)written;
	}
	return true;
}

// The volume starts out as a file of zeros without blocks (a hole), so that
// blocks of zeros need not be written: a sparse host file stays sparse.
bool ImageWriter::_WriteData(uint64_t position, const uint8_t* data,
	size_t size)
{
	size_t done = 0;
	while (done < size) {
		// The last piece may be shorter than a block, when the stream ends inside one.
		size_t piece = std::min<size_t>(fBlockSize, size - done);
		bool zero = std::all_of(data + done, data + done + piece,
			[](uint8_t byte) { return byte == 0; });
		if (zero) {
			done += piece;
			continue;
		}
		// Blocks with data that follow each other go out in one write. With 2048-byte blocks
		// holding data, data, zeros, data, the first run is 4096 bytes at 0, the zeros are
		// skipped, and the last run is 2048 bytes at 6144.
		size_t run = piece;
		while (done + run < size) {
			size_t next = std::min<size_t>(fBlockSize, size - done - run);
			if (std::all_of(data + done + run, data + done + run + next,
					[](uint8_t byte) { return byte == 0; }))
				break;
			run += next;
		}
		if (!_WriteAt(position + done, data + done, run))
			return false;
		done += run;
	}
	return true;
}

// Whether the bytes at [offset, offset + size) of a host file lie in a hole.
static bool is_hole(int file, uint64_t offset, size_t size)
{
	// ENXIO means that no data follows up to the end of the file. Other errors, as from a file
	// system without SEEK_DATA, answer false, so that the bytes are read the ordinary way. The
	// call moves the file position, which pread() does not use.
	off_t data = lseek(file, (off_t)offset, SEEK_DATA);
	if (data < 0)
		return errno == ENXIO;
	return (uint64_t)data >= offset + size;
}

bool ImageWriter::_WriteSuperBlock(const std::string& volumeName)
{
	YFS::yfs_super_block superBlock = {};
	// One byte less than the field is copied into a zeroed structure, so the name always ends with
	// a null byte.
	strncpy(superBlock.volume_name, volumeName.c_str(),
		YFS_DISK_NAME_LENGTH - 1);
	superBlock.magic1 = YFS_SUPER_BLOCK_MAGIC1;
	superBlock.byte_order = YFS_BYTE_ORDER_NATIVE;
	superBlock.block_size = fBlockSize;
	superBlock.block_shift = fLayout.BlockShift();
	superBlock.block_count = fLayout.BlockCount();
	superBlock.used_blocks = fLayout.Allocator().UsedBlocks();
	superBlock.inode_size = (int32_t)fBlockSize;
	superBlock.magic2 = (int32_t)YFS_SUPER_BLOCK_MAGIC2;
	// The group size is derived from the shift, so the two fields agree: a shift of 14 gives 16384
	// blocks.
	superBlock.blocks_per_group = 1 << fLayout.GroupShift();
	superBlock.group_shift = (int32_t)fLayout.GroupShift();
	superBlock.group_count = fLayout.GroupCount();
	superBlock.magic3 = YFS_SUPER_BLOCK_MAGIC3;
	superBlock.root_directory = fLayout.InodeRun(fTree.Root());
	return _WriteAt(YFS_SUPER_BLOCK_OFFSET, &superBlock, sizeof(superBlock));
}

// Makes the mode field from the entry's type and its permissions. An index is a directory with
// extra flags, and a link gets 0777 whatever permissions its entry has.
static int32_t mode_of(const Entry* entry)
{
	switch (entry->type) {
		case EntryType::Directory:
			return S_IFDIR | (int32_t)entry->permissions;
		case EntryType::Index:
			return S_IFDIR | YFS_S_INDEX_DIR | YFS_S_STR_INDEX
				| YFS_S_ALLOW_DUPS | (int32_t)entry->permissions;
		case EntryType::File:
			return S_IFREG | (int32_t)entry->permissions;
		case EntryType::Link:
			return S_IFLNK | 0777;
	}
	return 0;
}

// The inode takes a whole block, which is built in a zeroed buffer so that the space behind the
// name is zeros.
bool ImageWriter::_WriteInode(const Entry* entry, const std::string& volumeName)
{
	const EntryLayout& layout = fLayout.For(entry);
	std::vector<uint8_t> block(fBlockSize, 0);

	YFS::yfs_inode inode = {};
	inode.magic = YFS_INODE_MAGIC1;
	inode.inode_run = fLayout.InodeRun(entry);
	inode.mode = mode_of(entry);
	inode.flags = YFS_INODE_IN_USE;
	inode.create_time = entry->modifiedTime;
	inode.last_modified_time = entry->modifiedTime;
	// The root has no parent and names its own inode instead.
	inode.parent_run = fLayout.InodeRun(entry->parent != nullptr
		? entry->parent : entry);
	inode.inode_size = (int32_t)fBlockSize;
	// A target that is_inline_link() accepts is stored in the inode and must fit the symlink
	// field; a longer one lives in the data stream, which the flag tells the reader.
	if (entry->type == EntryType::Link && is_inline_link(entry)) {
		memcpy(inode.symlink, entry->target.data(), entry->target.size());
	} else {
		inode.data = layout.stream.stream;
		if (entry->type == EntryType::Link)
			inode.flags |= YFS_INODE_LONG_SYMLINK;
	}
	memcpy(block.data(), &inode, sizeof(inode));

	// the name as the one small-data item
	const std::string& name = entry->parent != nullptr ? entry->name
		: volumeName;
	YFS::small_data item = {};
	item.type = YFS_SMALL_DATA_TYPE_STRING;
	item.name_size = (uint16_t)strlen(YFS_SMALL_DATA_NAME);
	item.data_size = (uint16_t)name.size();
	size_t position = sizeof(inode);
	memcpy(block.data() + position, &item, sizeof(item));
	position += sizeof(item);
	// The extra byte is the terminating null of the item's name, which name_size does not count;
	// the data starts right behind it.
	memcpy(block.data() + position, YFS_SMALL_DATA_NAME, item.name_size + 1);
	position += item.name_size + 1;
	memcpy(block.data() + position, name.data(), name.size());

	return _WriteBlock(layout.inode, block.data(), block.size());
}

// Fills buffer with exactly size bytes of the entry's stream from offset on. The range must lie
// inside the stream, since the copies from memory do not check it. hostFile matters only for
// contents of kind HostFile.
bool ImageWriter::_Content(const Entry* entry, int hostFile, uint64_t offset,
	uint8_t* buffer, size_t size)
{
	switch (entry->type) {
		case EntryType::Directory:
		case EntryType::Index:
			memcpy(buffer, fLayout.For(entry).tree.bytes.data() + offset, size);
			return true;
		case EntryType::Link:
			memcpy(buffer, entry->target.data() + offset, size);
			return true;
		case EntryType::File:
			break;
	}

	switch (entry->content) {
		case ContentKind::Pattern:
			mkyfs_pattern_fill(entry->seed, offset, buffer, size);
			return true;
		case ContentKind::Text:
			memcpy(buffer, entry->text.data() + offset, size);
			return true;
		case ContentKind::HostFile:
			while (size > 0) {
				ssize_t bytes = pread(hostFile, buffer, size, (off_t)offset);
				// The end of the file before size bytes means that it shrank after it was listed;
				// errno is not set for that.
				if (bytes <= 0) {
					fprintf(stderr, "mkyfs: reading %s failed: %s\n",
						entry->hostPath.c_str(),
						bytes == 0 ? "file got shorter" : strerror(errno));
					return false;
				}
				buffer += bytes;
				offset += (uint64_t)bytes;
				size -= (size_t)bytes;
			}
			return true;
		case ContentKind::None:
			break;
	}
	memset(buffer, 0, size);
	return true;
}

// Writes the block-run arrays first, then the data extent by extent. Failures after the host file
// is opened leave the loops instead of returning, so that the descriptor is closed at the end.
bool ImageWriter::_WriteStream(const Entry* entry)
{
	const StreamPlan& plan = fLayout.For(entry).stream;
	for (const ArrayBlock& array : plan.arrays) {
		if (!_WriteBlock(array.block, array.bytes.data(), array.bytes.size()))
			return false;
	}

	int hostFile = -1;
	if (entry->type == EntryType::File
		&& entry->content == ContentKind::HostFile) {
		hostFile = ::open(entry->hostPath.c_str(), O_RDONLY);
		if (hostFile < 0) {
			fprintf(stderr, "mkyfs: cannot open %s: %s\n",
				entry->hostPath.c_str(), strerror(errno));
			return false;
		}
	}

	const uint64_t size = (uint64_t)plan.stream.size;
	std::vector<uint8_t> buffer;
	bool ok = true;
	for (const Extent& extent : plan.extents) {
		// The last extent covers whole blocks but the stream may end inside one: 5000 bytes in
		// three 2048-byte blocks stop at 5000, not 6144, and the remaining 1144 bytes stay zeros.
		uint64_t extentEnd = std::min<uint64_t>(size,
			extent.fileOffset + (uint64_t)extent.blocks * fBlockSize);
		for (uint64_t offset = extent.fileOffset; ok && offset < extentEnd;) {
			// At most 4 MiB are held in memory at a time, however long the extent is.
			size_t chunk = (size_t)std::min<uint64_t>(4 << 20,
				extentEnd - offset);
			uint64_t at = (uint64_t)extent.block * fBlockSize
				+ (offset - extent.fileOffset);
			if (hostFile >= 0 && is_hole(hostFile, offset, chunk)) {
				offset += chunk;
				continue;
			}
			buffer.resize(chunk);
			ok = _Content(entry, hostFile, offset, buffer.data(), chunk)
				&& _WriteData(at, buffer.data(), chunk);
			offset += chunk;
		}
		if (!ok)
			break;
	}
	// a file that grew since it was listed would lose its end unnoticed
	char more;
	// Reading one byte at the listed size must give 0, the end of the file; a byte or an error
	// both count as a change.
	if (ok && hostFile >= 0
		&& pread(hostFile, &more, 1, (off_t)plan.stream.size) != 0) {
		fprintf(stderr, "mkyfs: %s changed while mkyfs read it\n",
			entry->hostPath.c_str());
		ok = false;
	}
	if (hostFile >= 0)
		::close(hostFile);
	return ok;
}

bool ImageWriter::Write(const std::string& volumeName)
{
	uint64_t volumeBytes = (uint64_t)fLayout.BlockCount() * fBlockSize;
	// Extends the empty file in one step; _WriteData() and _WriteStream() rely on the zeros this
	// gives.
	if (ftruncate(fImage, (off_t)volumeBytes) != 0) {
		fprintf(stderr, "mkyfs: cannot make room for %s: %s\n",
			fImageName.c_str(), strerror(errno));
		return false;
	}
	// The super block may come first because this file is not yet the image; commit_volume() takes
	// care of the order when it copies into a disk.
	if (!_WriteSuperBlock(volumeName))
		return false;

	std::vector<uint8_t> bitmap = fLayout.Allocator().BitmapBlocks(fBlockSize);
	if (!_WriteBlock(1, bitmap.data(), bitmap.size()))
		return false;

	for (const auto& entry : fTree.Entries()) {
		if (!_WriteInode(entry.get(), volumeName) || !_WriteStream(entry.get()))
			return false;
	}
	return true;
}

}	// namespace

bool write_volume(int file, const std::string& imageName,
	const SourceTree& tree, const VolumeLayout& layout,
	const std::string& volumeName)
{
	ImageWriter writer(file, imageName, tree, layout);
	return writer.Write(volumeName);
}

}	// namespace mkyfs
