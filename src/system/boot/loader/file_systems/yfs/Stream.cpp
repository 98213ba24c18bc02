#include "Stream.h"

#include <new>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Directory.h"
#include "File.h"
#include "Link.h"

namespace YFS {

Stream::Stream(Volume& volume, block_run run)
	:
	fVolume(volume),
	fArrayBlocks(volume),
	fIndirectPosition()
{
	_ReadHeader(volume.ToBlock(run));
}


Stream::Stream(Volume& volume, off_t id)
	:
	fVolume(volume),
	fArrayBlocks(volume),
	fIndirectPosition()
{
	_ReadHeader(id);
}


Stream::Stream(const Stream& other)
	:
	yfs_inode(other),
	fVolume(other.fVolume),
	fArrayBlocks(other.fVolume),
	fIndirectPosition()
{
}


// A header that cannot be read in full stays all zero, which fails the
// inode check (no magic, not in use).
void
Stream::_ReadHeader(off_t id)
{
	yfs_inode* header = this;
	memset(header, 0, sizeof(yfs_inode));

	off_t position = fVolume.ToOffset(id);
	if (position < 0)
		return;
	if (fVolume.ReadAt(position, header, sizeof(yfs_inode))
			!= (ssize_t)sizeof(yfs_inode)) {
		memset(header, 0, sizeof(yfs_inode));
	}
}


status_code
Stream::InitCheck() const
{
	return yfs_inode::InitCheck(&fVolume);
}


status_code
Stream::ReadLink(char* buffer, size_t size)
{
	// not even room for the terminator
	if (buffer == nullptr || size == 0)
		return V_BAD_VALUE;

	if (!IsLongLink()) {
		size_t length = strnlen(symlink, YFS_INLINE_LINK_SIZE);
		// an inline target must end inside the inode
		if (length == YFS_INLINE_LINK_SIZE)
			return V_BAD_DATA;
		if (length > size - 1)
			length = size - 1;
		memcpy(buffer, symlink, length);
		buffer[length] = '\0';
		return V_OK;
	}

	size_t length = size;
	status_code status = ReadAt(0, (uint8*)buffer, &length);
	if (status < V_OK)
		return status;
	if (length >= size)
		length = size - 1;
	buffer[length] = '\0';
	return status;
}


status_code
Stream::GetName(char* name, size_t size) const
{
	const small_data* smallData;
	return GetNextSmallData(&smallData);
}


// The small-data area (where names live) is never loaded: nodes keep only
// the inode header. Asking for it is a mistake of the caller, reported and
// answered with an error rather than stopping the loader.
status_code
Stream::GetNextSmallData(const small_data** smallData) const
{
	*smallData = nullptr;
	dprintf("yfs: Stream::GetNextSmallData(): small data region is not "
		"loaded!\n");
	return V_ERROR;
}


Node*
Stream::NodeFactory(Volume& volume, off_t id)
{
	Stream stream(volume, id);
	if (stream.InitCheck() != V_OK)
		return nullptr;

	if ((stream.mode & (S_IFDIR | YFS_S_INDEX_DIR | YFS_S_ATTR_DIR)) != 0)
		return new(std::nothrow) Directory(stream);
	if ((stream.mode & S_IFMT) == S_IFLNK)
		return new(std::nothrow) Link(stream);
	return new(std::nothrow) File(stream);
}

}	// namespace YFS
