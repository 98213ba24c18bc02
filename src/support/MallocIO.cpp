/*
 * Implements a seekable stream over a heap block that grows as data is written. The content length
 * and the allocated size are kept apart: writes within the allocation only move the length, larger
 * ones go through SetSize, which reallocates in whole blocks. Bytes that enter the content without
 * being written read as zero. ReadAt and WriteAt leave the stream position alone.
 */
#include <support/MallocIO.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>


VMallocIO::VMallocIO()
	:
	fBlockSize(256),
	fMallocSize(0),
	fLength(0),
	fData(nullptr),
	fPosition(0)
{
}


VMallocIO::~VMallocIO()
{
	free(fData);
}


ssize_t
VMallocIO::ReadAt(off_t position, void* buffer, size_t size)
{
	if (buffer == nullptr || position < 0)
		return V_BAD_VALUE;
	if ((uint64)position >= fLength)
		return 0;

	size_t available = fLength - position;
	if (size > available)
		size = available;
	memcpy(buffer, fData + position, size);
	return size;
}


ssize_t
VMallocIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (buffer == nullptr || position < 0)
		return V_BAD_VALUE;

	off_t end;
	if (size > (size_t)INT64_MAX
		|| __builtin_add_overflow(position, (off_t)size, &end))
		return V_BAD_VALUE;

	// Writing inside the content never shortens it. A write of no bytes beyond the end still
	// extends the length to its position.
	size_t newLength = (uint64)end > fLength ? (size_t)end : fLength;
	if (newLength > fMallocSize) {
		status_code status = SetSize(newLength);
		if (status != V_OK)
			return status;
	} else if ((uint64)position > fLength) {
		// the gap behind the old end may hold bytes of an earlier, longer
		// content
		memset(fData + fLength, 0, position - fLength);
	}

	if (size > 0)
		memcpy(fData + position, buffer, size);
	if (newLength > fLength)
		fLength = newLength;
	return size;
}


off_t
VMallocIO::Seek(off_t position, uint32 seekMode)
{
	off_t target;
	if (SeekTarget(fPosition, fLength, position, seekMode, &target) != V_OK)
		return V_BAD_VALUE;
	fPosition = target;
	return fPosition;
}


off_t
VMallocIO::Position() const
{
	return fPosition;
}


// The position is not adjusted, so after shrinking it can lie beyond the end, where reads return
// 0.
status_code
VMallocIO::SetSize(off_t size)
{
	if (size < 0)
		return V_BAD_VALUE;

	if (size == 0) {
		free(fData);
		fData = nullptr;
		fMallocSize = 0;
		fLength = 0;
		return V_OK;
	}

	size_t newLength = size;
	if (newLength != fMallocSize) {
		size_t newSize;
		if (__builtin_add_overflow(newLength, fBlockSize - 1, &newSize))
			return V_NO_MEMORY;
		// Rounds up to whole blocks: with a block size of 256, 300 becomes 555, less 555 % 256 =
		// 43, which is 512.
		newSize -= newSize % fBlockSize;

		uint8* data = (uint8*)realloc(fData, newSize);
		// On failure realloc leaves the old block valid, so the members still describe it.
		if (data == nullptr)
			return V_NO_MEMORY;
		if (newSize > fMallocSize)
			memset(data + fMallocSize, 0, newSize - fMallocSize);
		fData = data;
		fMallocSize = newSize;
	}

	// a shrunk buffer keeps its old bytes behind the length; growing the
	// length again must not bring them back
	if (newLength > fLength)
		memset(fData + fLength, 0, newLength - fLength);
	fLength = newLength;
	return V_OK;
}


void
VMallocIO::SetBlockSize(size_t blockSize)
{
	// A size of 0 would make SetSize divide by zero.
	fBlockSize = blockSize != 0 ? blockSize : 1;
}


void VMallocIO::_ReservedMallocIO1() {}
void VMallocIO::_ReservedMallocIO2() {}
