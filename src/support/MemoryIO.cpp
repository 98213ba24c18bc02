/*
 * Implements a seekable stream over a buffer that the caller provides and that must outlive the
 * object, since it is neither copied nor freed. The length starts at the full buffer size; SetSize
 * can lower it, and writes can raise it again up to that size, never beyond.
 */
#include <support/MemoryIO.h>

#include <string.h>
#include <unistd.h>


VMemoryIO::VMemoryIO(void* buffer, size_t size)
	:
	fReadOnly(false),
	fBuffer((uint8*)buffer),
	fLength(size),
	fBufferSize(size),
	fPosition(0)
{
}


// The cast drops const only to share one member; fReadOnly makes WriteAt and SetSize refuse before
// they change anything.
VMemoryIO::VMemoryIO(const void* buffer, size_t size)
	:
	fReadOnly(true),
	fBuffer((uint8*)buffer),
	fLength(size),
	fBufferSize(size),
	fPosition(0)
{
}


VMemoryIO::~VMemoryIO()
{
}


ssize_t
VMemoryIO::ReadAt(off_t position, void* buffer, size_t size)
{
	if (buffer == nullptr || position < 0)
		return V_BAD_VALUE;
	if ((uint64)position >= fLength)
		return 0;

	size_t available = fLength - position;
	if (size > available)
		size = available;
	memcpy(buffer, fBuffer + position, size);
	return size;
}


ssize_t
VMemoryIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fReadOnly)
		return V_NOT_ALLOWED;
	if (buffer == nullptr || position < 0)
		return V_BAD_VALUE;
	if ((uint64)position >= fBufferSize)
		return 0;

	// Writes are cut to the space left: 10 bytes at position 95 of a 100-byte buffer store 5 and
	// return 5.
	size_t room = fBufferSize - position;
	if (size > room)
		size = room;
	memcpy(fBuffer + position, buffer, size);
	if (size > 0 && position + size > fLength)
		fLength = position + size;
	return size;
}


off_t
VMemoryIO::Seek(off_t position, uint32 seekMode)
{
	off_t target;
	if (SeekTarget(fPosition, fLength, position, seekMode, &target) != V_OK)
		return V_BAD_VALUE;
	fPosition = target;
	return fPosition;
}


off_t
VMemoryIO::Position() const
{
	return fPosition;
}


status_code
VMemoryIO::SetSize(off_t size)
{
	if (fReadOnly)
		return V_NOT_ALLOWED;
	if (size < 0)
		return V_BAD_VALUE;
	if ((uint64)size > fBufferSize)
		return V_ERROR;

	fLength = size;
	return V_OK;
}


void VMemoryIO::_ReservedMemoryIO1() {}
void VMemoryIO::_ReservedMemoryIO2() {}
