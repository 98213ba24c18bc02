#include <support/DataIO.h>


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


status_code
VDataIO::Flush()
{
	return V_OK;
}


status_code
VDataIO::ReadExactly(void* _buffer, size_t size, size_t* _bytesRead)
{
	uint8* buffer = (uint8*)_buffer;
	size_t bytesRead = 0;
	status_code status = V_OK;

	while (bytesRead < size) {
		ssize_t result = Read(buffer + bytesRead, size - bytesRead);
		if (result < 0) {
			status = result;
			break;
		}
		if (result == 0) {
			status = V_PARTIAL_READ;
			break;
		}
		bytesRead += result;
	}

	if (_bytesRead != nullptr)
		*_bytesRead = bytesRead;
	return status;
}


status_code
VDataIO::WriteExactly(const void* _buffer, size_t size, size_t* _bytesWritten)
{
	const uint8* buffer = (const uint8*)_buffer;
	size_t bytesWritten = 0;
	status_code status = V_OK;

	while (bytesWritten < size) {
		ssize_t result = Write(buffer + bytesWritten, size - bytesWritten);
		if (result < 0) {
			status = result;
			break;
		}
		if (result == 0) {
			status = V_PARTIAL_WRITE;
			break;
		}
		bytesWritten += result;
	}

	if (_bytesWritten != nullptr)
		*_bytesWritten = bytesWritten;
	return status;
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
