#include "tarfs.h"

#include <string.h>
#include <sys/stat.h>

namespace TarFS {

File::File(tar_header* header, const char* name, int64 size)
	:
	Entry(name),
	fHeader(header),
	fSize(size)
{
}


File::~File()
{
}


ssize_t
File::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	if (pos < 0 || buffer == nullptr)
		return V_BAD_VALUE;
	if (bufferSize == 0 || pos >= fSize)
		return 0;

	size_t length = bufferSize;
	// pos is below fSize here, so the difference is positive: of 1000 bytes, a read of 512 at 900
	// gets 100.
	if ((uint64)length > (uint64)(fSize - pos))
		length = fSize - pos;
	memcpy(buffer, (const uint8*)fHeader + kBlockSize + pos, length);
	return length;
}


status_code
File::GetName(char* nameBuffer, size_t bufferSize) const
{
	return copy_name(fName, nameBuffer, bufferSize);
}


off_t
File::Size() const
{
	return fSize;
}


ino_t
File::Inode() const
{
	return fID;
}


void
File::StatDetails(node_stat_details& details) const
{
	tar_stat_details(fHeader, details);
}


// #pragma mark - Symlink


Symlink::Symlink(tar_header* header, const char* name)
	:
	Entry(name),
	fHeader(header),
	fSize(0)
{
	// A target that fills the field ends with it; the byte behind it is
	// the magic's first, which has been checked already.
	if (memchr(header->linkname, '\0', sizeof(header->linkname)) == nullptr)
		header->magic[0] = '\0';
	// Counts the NUL, so a target "lib" has size 4, and ReadLink needs a buffer of at least 4
	// bytes and copies the terminator along.
	fSize = strlen(header->linkname) + 1;
}


Symlink::~Symlink()
{
}


status_code
Symlink::ReadLink(char* buffer, size_t bufferSize)
{
	if (buffer == nullptr || (uint64)fSize > bufferSize)
		return V_BUFFER_OVERFLOW;
	memcpy(buffer, fHeader->linkname, fSize);
	return V_OK;
}


status_code
Symlink::GetName(char* nameBuffer, size_t bufferSize) const
{
	return copy_name(fName, nameBuffer, bufferSize);
}


off_t
Symlink::Size() const
{
	return fSize;
}


ino_t
Symlink::Inode() const
{
	return fID;
}


void
Symlink::StatDetails(node_stat_details& details) const
{
	tar_stat_details(fHeader, details);
}

}	// namespace TarFS
