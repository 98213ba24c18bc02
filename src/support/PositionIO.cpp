/*
 * Builds sequential access on the positioned calls of a derived class: Read and Write transfer at
 * Position() and then advance it through Seek. GetSize finds the end by seeking, and the exact
 * variants repeat ReadAt or WriteAt through transfer_exactly. SeekTarget is the shared arithmetic
 * with which a derived class can implement Seek.
 */
#include <support/DataIO.h>

#include "exact_transfer.h"

#include <unistd.h>


VPositionIO::VPositionIO()
{
}


VPositionIO::~VPositionIO()
{
}


ssize_t
VPositionIO::Read(void* buffer, size_t size)
{
	ssize_t result = ReadAt(Position(), buffer, size);
	// The position moves by the bytes actually transferred, so a short read continues where it
	// stopped; errors and 0 leave it alone.
	if (result > 0)
		Seek(result, SEEK_CUR);
	return result;
}


ssize_t
VPositionIO::Write(const void* buffer, size_t size)
{
	ssize_t result = WriteAt(Position(), buffer, size);
	if (result > 0)
		Seek(result, SEEK_CUR);
	return result;
}


// The default for streams that cannot be resized; those that can override it.
status_code
VPositionIO::SetSize(off_t size)
{
	return V_ERROR;
}


status_code
VPositionIO::GetSize(off_t* size) const
{
	if (size == nullptr)
		return V_BAD_VALUE;

	// seeking there and back leaves the stream as it was
	VPositionIO* self = const_cast<VPositionIO*>(this);
	off_t position = Position();
	if (position < 0)
		return (status_code)position;

	// The position really moves for a moment, so other users of the same stream must not run in
	// between.
	off_t end = self->Seek(0, SEEK_END);
	if (end < 0)
		return (status_code)end;
	*size = end;

	off_t back = self->Seek(position, SEEK_SET);
	if (back < 0)
		return (status_code)back;
	return back == position ? V_OK : V_ERROR;
}


status_code
VPositionIO::ReadAtExactly(off_t position, void* _buffer, size_t size,
	size_t* _bytesRead)
{
	uint8* buffer = (uint8*)_buffer;
	return transfer_exactly(size, V_PARTIAL_READ, _bytesRead,
		[&](size_t done) {
			// done counts the bytes already transferred; position, pointer and remaining size all
			// shift by it. The stream position is not used.
			return ReadAt(position + done, buffer + done, size - done);
		});
}


status_code
VPositionIO::WriteAtExactly(off_t position, const void* _buffer, size_t size,
	size_t* _bytesWritten)
{
	const uint8* buffer = (const uint8*)_buffer;
	return transfer_exactly(size, V_PARTIAL_WRITE, _bytesWritten,
		[&](size_t done) {
			return WriteAt(position + done, buffer + done, size - done);
		});
}


void VPositionIO::_ReservedPositionIO1() {}
void VPositionIO::_ReservedPositionIO2() {}
void VPositionIO::_ReservedPositionIO3() {}
void VPositionIO::_ReservedPositionIO4() {}
void VPositionIO::_ReservedPositionIO5() {}
void VPositionIO::_ReservedPositionIO6() {}
void VPositionIO::_ReservedPositionIO7() {}
void VPositionIO::_ReservedPositionIO8() {}
void VPositionIO::_ReservedPositionIO9() {}
void VPositionIO::_ReservedPositionIO10() {}
void VPositionIO::_ReservedPositionIO11() {}


status_code
VPositionIO::SeekTarget(off_t current, off_t length, off_t position,
	uint32 seekMode, off_t* _target)
{
	off_t base;
	switch (seekMode) {
		case SEEK_SET:
			base = 0;
			break;
		case SEEK_CUR:
			base = current;
			break;
		case SEEK_END:
			base = length;
			break;
		// An unknown mode is no error: the target is the current position, so the seek changes
		// nothing.
		default:
			*_target = current;
			return V_OK;
	}

	// positions beyond the range of off_t are refused rather than wrapped
	if (__builtin_add_overflow(base, position, _target))
		return V_BAD_VALUE;
	return V_OK;
}
