/*
 * Passes the loader's Node reads and writes to a host file through one descriptor, held from
 * construction to destruction. Negative positions and failed host calls become negative status
 * codes.
 */
#include "inspect_image.h"

#include <host_io.h>

InspectImage::InspectImage(const std::string& path)
	:
	fFD(host_file_open(path.c_str(), 1))
{
}


InspectImage::~InspectImage()
{
	// A failed open leaves a negative descriptor, which must not be closed.
	if (fFD >= 0)
		host_file_close(fFD);
}


ssize_t
InspectImage::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	if (pos < 0)
		return V_BAD_VALUE;
	int64_t bytes = host_file_pread(fFD, buffer, bufferSize, pos);
	return bytes < 0 ? (ssize_t)V_IO_ERROR : (ssize_t)bytes;
}


ssize_t
InspectImage::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	if (pos < 0)
		return V_BAD_VALUE;
	int64_t bytes = host_file_pwrite(fFD, buffer, bufferSize, pos);
	return bytes < 0 ? (ssize_t)V_IO_ERROR : (ssize_t)bytes;
}


off_t
InspectImage::Size() const
{
	return fFD >= 0 ? host_file_size(fFD) : 0;
}
