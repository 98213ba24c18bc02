/*
 * Presents an inode's data stream as a read-only file node: reads, size and id come from the
 * Stream it holds, and writes are refused.
 */
#include "File.h"

#include <sys/stat.h>

namespace YFS {

File::File(Volume& volume, block_run run)
	:
	fStream(volume, run)
{
}


File::File(const Stream& stream)
	:
	fStream(stream)
{
}


File::~File()
{
}


status_code
File::InitCheck()
{
	return fStream.InitCheck();
}


ssize_t
File::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	// Goes in as the room in the buffer and comes back as the bytes read: 0 at or past the file's
	// end.
	size_t length = bufferSize;
	status_code status = fStream.ReadAt(pos, (uint8*)buffer, &length);
	if (status < V_OK)
		return status;
	return (ssize_t)length;
}


ssize_t
File::WriteAt(void* cookie, off_t pos, const void* buffer, size_t bufferSize)
{
	return V_READ_ONLY_DEVICE;
}


status_code
File::GetName(char* nameBuffer, size_t bufferSize) const
{
	return fStream.GetName(nameBuffer, bufferSize);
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
	return fStream.ID();
}

}	// namespace YFS
