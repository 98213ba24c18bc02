/*
 * Serves a device node's reads and writes from a host image file, turns failed transfers into
 * V_IO_ERROR and records the range of bytes that were really moved.
 */
#include "host_image_disk.h"

#include "host_io.h"

HostImageDisk::HostImageDisk(const std::string& path, bool writable)
	:
	fFD(host_file_open(path.c_str(), writable ? 1 : 0)),
	fWritable(writable)
{
}


HostImageDisk::~HostImageDisk()
{
	if (fFD >= 0)
		host_file_close(fFD);
}


void
HostImageDisk::_Touch(off_t pos, size_t size)
{
	// An empty transfer has no last byte. Otherwise the range is inclusive: 512 bytes at 512 make
	// the highest byte 1023.
	if (size == 0)
		return;
	if (fLowest < 0 || pos < fLowest)
		fLowest = pos;
	if ((int64)(pos + size - 1) > fHighest)
		fHighest = pos + size - 1;
}


ssize_t
HostImageDisk::ReadAt(void* cookie, off_t pos, void* buffer,
	size_t bufferSize)
{
	if (pos < 0)
		return V_BAD_VALUE;
	int64_t bytes = host_file_pread(fFD, buffer, bufferSize, pos);
	if (bytes < 0)
		return V_IO_ERROR;
	_Touch(pos, bytes);
	return bytes;
}


ssize_t
HostImageDisk::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	if (!fWritable)
		return V_READ_ONLY_DEVICE;
	if (pos < 0)
		return V_BAD_VALUE;
	int64_t bytes = host_file_pwrite(fFD, buffer, bufferSize, pos);
	if (bytes < 0)
		return V_IO_ERROR;
	_Touch(pos, bytes);
	return bytes;
}


off_t
HostImageDisk::Size() const
{
	return fFD >= 0 ? host_file_size(fFD) : 0;
}
