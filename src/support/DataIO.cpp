/*
 * Gives byte streams their default behaviour: a class overrides Read() or Write() for what it
 * supports, and ReadExactly() and WriteExactly() repeat these calls through transfer_exactly().
 */
#include <support/DataIO.h>

#include "exact_transfer.h"


VDataIO::VDataIO()
{
}


VDataIO::~VDataIO()
{
}


ssize_t
VDataIO::Read(void* buffer, size_t size)
{
	return V_UNSUPPORTED;
}


ssize_t
VDataIO::Write(const void* buffer, size_t size)
{
	return V_UNSUPPORTED;
}


// Succeeds by default, because a stream without a buffer has nothing to write out.
status_code
VDataIO::Flush()
{
	return V_OK;
}


status_code
VDataIO::ReadExactly(void* _buffer, size_t size, size_t* _bytesRead)
{
	uint8* buffer = (uint8*)_buffer;
	// done counts the bytes already transferred, so a further Read() continues right behind them.
	return transfer_exactly(size, V_PARTIAL_READ, _bytesRead,
		[&](size_t done) { return Read(buffer + done, size - done); });
}


status_code
VDataIO::WriteExactly(const void* _buffer, size_t size, size_t* _bytesWritten)
{
	const uint8* buffer = (const uint8*)_buffer;
	return transfer_exactly(size, V_PARTIAL_WRITE, _bytesWritten,
		[&](size_t done) { return Write(buffer + done, size - done); });
}


void VDataIO::_ReservedDataIO1() {}
void VDataIO::_ReservedDataIO2() {}
void VDataIO::_ReservedDataIO3() {}
void VDataIO::_ReservedDataIO4() {}
void VDataIO::_ReservedDataIO5() {}
void VDataIO::_ReservedDataIO6() {}
void VDataIO::_ReservedDataIO7() {}
void VDataIO::_ReservedDataIO8() {}
void VDataIO::_ReservedDataIO9() {}
void VDataIO::_ReservedDataIO10() {}
void VDataIO::_ReservedDataIO11() {}
