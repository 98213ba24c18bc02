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


status_code
File::GetName(char* nameBuffer, size_t bufferSize) const
{
	return fStream.GetName(nameBuffer, bufferSize);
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


void
File::StatDetails(node_stat_details& details) const
{
	stat_details(fStream, details);
}


void
stat_details(const Stream& stream, node_stat_details& details)
{
	details.permissions = ((uint32)stream.mode & 07777);
	details.modifiedTime = stream.last_modified_time;
	details.creationTime = stream.create_time;
	details.kept |= STAT_KEPT_PERMISSIONS | STAT_KEPT_MTIME | STAT_KEPT_CRTIME;
}

}	// namespace YFS
