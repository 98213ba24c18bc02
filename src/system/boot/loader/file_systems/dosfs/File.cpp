/*
 * Serves a regular file by handing reads, writes, names and block maps to the stream that holds
 * its cluster chain and size. Only a write has more to do here: when it changes the size or the
 * first cluster, the directory entry on the volume is brought up to date.
 */
#include "File.h"

#include <sys/stat.h>

#include "Directory.h"

namespace FATFS {

File::File(Volume& volume, off_t dirEntryOffset, uint32 firstCluster,
	off_t size, const char* name)
	:
	fVolume(volume),
	fStream(volume, firstCluster, size, name),
	fDirEntryOffset(dirEntryOffset)
{
}


File::~File()
{
}


status_code
File::Open(void** cookie, int mode)
{
	// A size other than 0 needs a valid first cluster; an empty file opens without one.
	if (fStream.InitCheck() != V_OK)
		return V_BAD_VALUE;
	return Node::Open(cookie, mode);
}


status_code
File::Close(void* cookie)
{
	return Node::Close(cookie);
}


ssize_t
File::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	size_t length = bufferSize;
	status_code status = fStream.ReadAt(pos, buffer, &length);
	if (status != V_OK)
		return status;
	return (ssize_t)length;
}


ssize_t
File::WriteAt(void* cookie, off_t pos, const void* buffer, size_t bufferSize)
{
	off_t oldSize = fStream.Size();
	uint32 oldFirstCluster = fStream.FirstCluster();

	size_t length = bufferSize;
	status_code status = fStream.WriteAt(pos, buffer, &length);
	if (status != V_OK)
		return status;

	// An overwrite within the old size leaves the directory entry alone. The first write to a file
	// without clusters changes both values, while growing a one-cluster file from 100 to 300 bytes
	// changes just the size.
	if (fStream.Size() > oldSize
		|| fStream.FirstCluster() != oldFirstCluster) {
		status = Directory::UpdateDirEntry(fVolume, fDirEntryOffset,
			fStream.FirstCluster(), (uint32)fStream.Size());
		if (status != V_OK)
			return status;
	}
	return (ssize_t)length;
}


status_code
File::GetName(char* nameBuffer, size_t bufferSize) const
{
	return fStream.GetName(nameBuffer, bufferSize);
}


status_code
File::GetFileMap(struct file_map_run* runs, int32* count)
{
	return fStream.GetFileMap(runs, count);
}


int32
File::Type() const
{
	return S_IFREG;
}


off_t
File::Size() const
{
	return fStream.Size();
}


ino_t
File::Inode() const
{
	return (uint32)(fStream.FirstCluster() << 16);
}


void
File::StatDetails(node_stat_details& details) const
{
	Directory::StatOfDirEntry(fVolume, fDirEntryOffset, details);
}

}	// namespace FATFS
