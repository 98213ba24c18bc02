/*
 * Passes each read to the base class and tallies it in totals all devices share.
 */
#include "counted_device.h"

namespace {

uint64 sBytesRead = 0;
uint64 sReads = 0;

}	// namespace


void
counted_device_reset()
{
	sBytesRead = 0;
	sReads = 0;
}


ssize_t
CountedEfiDevice::ReadAt(void* cookie, off_t position, void* buffer,
	size_t bufferSize)
{
	ssize_t bytes = EfiDevice::ReadAt(cookie, position, buffer, bufferSize);
	sReads++;
	// A negative error result would shrink the byte total; that read still counts.
	if (bytes > 0)
		sBytesRead += bytes;
	return bytes;
}


uint64
disk_bytes_read()
{
	return sBytesRead;
}


uint64
disk_reads()
{
	return sReads;
}
