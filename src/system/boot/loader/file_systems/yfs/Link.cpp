#include "Link.h"

#include <sys/stat.h>

namespace YFS {

Link::Link(Volume& volume, block_run run)
	:
	File(volume, run)
{
}


Link::Link(const Stream& stream)
	:
	File(stream)
{
}


ssize_t
Link::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	return ReadOnlyLink::kDataAnswer;
}


ssize_t
Link::WriteAt(void* cookie, off_t pos, const void* buffer, size_t bufferSize)
{
	return ReadOnlyLink::kDataAnswer;
}


status_code
Link::ReadLink(char* buffer, size_t bufferSize)
{
	// A longer target is cut without an error: ten characters and an eight-byte buffer give seven
	// and the terminator.
	return fStream.ReadLink(buffer, bufferSize);
}


int32
Link::Type() const
{
	return S_IFLNK;
}

}	// namespace YFS
