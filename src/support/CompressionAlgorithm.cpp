/*
 * Supplies the defaults and the buffering that compression algorithms build on. The methods of the
 * algorithm itself answer V_UNSUPPORTED, so an algorithm overrides just what it can do. Both
 * stream classes use one buffer, which Init() has to allocate before the first transfer: the input
 * stream fills it from fInput and lets ProcessData() turn it into the caller's data, the output
 * stream collects what ProcessData() produces and writes it to fOutput. FlushPendingData()
 * delivers what the algorithm still holds back at the end.
 */
#include <support/CompressionAlgorithm.h>

#include <stdlib.h>
#include <string.h>


VCompressionParameters::VCompressionParameters()
{
}


VCompressionParameters::~VCompressionParameters()
{
}


VDecompressionParameters::VDecompressionParameters()
{
}


VDecompressionParameters::~VDecompressionParameters()
{
}


VCompressionAlgorithm::VCompressionAlgorithm()
{
}


VCompressionAlgorithm::~VCompressionAlgorithm()
{
}


status_code
VCompressionAlgorithm::CreateCompressingInputStream(VDataIO* input,
	const VCompressionParameters* parameters, VDataIO*& _stream)
{
	return V_UNSUPPORTED;
}


status_code
VCompressionAlgorithm::CreateCompressingOutputStream(VDataIO* output,
	const VCompressionParameters* parameters, VDataIO*& _stream)
{
	return V_UNSUPPORTED;
}


status_code
VCompressionAlgorithm::CreateDecompressingInputStream(VDataIO* input,
	const VDecompressionParameters* parameters, VDataIO*& _stream)
{
	return V_UNSUPPORTED;
}


status_code
VCompressionAlgorithm::CreateDecompressingOutputStream(VDataIO* output,
	const VDecompressionParameters* parameters, VDataIO*& _stream)
{
	return V_UNSUPPORTED;
}


status_code
VCompressionAlgorithm::CompressBuffer(const void* input, size_t inputSize,
	void* output, size_t outputSize, size_t& _compressedSize,
	const VCompressionParameters* parameters)
{
	return V_UNSUPPORTED;
}


status_code
VCompressionAlgorithm::DecompressBuffer(const void* input, size_t inputSize,
	void* output, size_t outputSize, size_t& _uncompressedSize,
	const VDecompressionParameters* parameters)
{
	return V_UNSUPPORTED;
}


// #pragma mark - VAbstractStream


VCompressionAlgorithm::VAbstractStream::VAbstractStream()
	:
	fBuffer(nullptr),
	fBufferCapacity(0),
	fBufferOffset(0),
	fBufferSize(0)
{
}


VCompressionAlgorithm::VAbstractStream::~VAbstractStream()
{
	free(fBuffer);
}


// The capacity is set only on success. It stays 0 after a failure, and Write() and Flush() then
// return V_ERROR.
status_code
VCompressionAlgorithm::VAbstractStream::Init(size_t bufferSize)
{
	fBuffer = (uint8*)malloc(bufferSize);
	if (fBuffer == nullptr)
		return V_NO_MEMORY;
	fBufferCapacity = bufferSize;
	return V_OK;
}


// #pragma mark - VAbstractInputStream


VCompressionAlgorithm::VAbstractInputStream::VAbstractInputStream(
	VDataIO* input)
	:
	fInput(input),
	fEndOfInput(false),
	fNoMorePendingData(false)
{
}


VCompressionAlgorithm::VAbstractInputStream::~VAbstractInputStream()
{
}


// A short count means that the input has ended. If 100 bytes are asked for and the input yields
// 70, FlushPendingData() may add 10; this call returns 80 and the next one 0.
ssize_t
VCompressionAlgorithm::VAbstractInputStream::Read(void* _buffer, size_t size)
{
	if (size == 0)
		return 0;

	uint8* buffer = (uint8*)_buffer;
	size_t remaining = size;
	while (remaining > 0) {
		if (fBufferSize == 0) {
			if (fEndOfInput)
				break;

			fBufferOffset = 0;
			ssize_t bytesRead = fInput->Read(fBuffer, fBufferCapacity);
			if (bytesRead < 0)
				return bytesRead;
			if (bytesRead == 0) {
				fEndOfInput = true;
				break;
			}
			fBufferSize += bytesRead;
		}

		size_t consumed;
		size_t produced;
		// The unread input is fBufferSize bytes from fBufferOffset on: after 60 of 100 are
		// consumed, the offset is 60 and the size 40. ProcessData() has to consume or produce
		// something each time, or the loop would not end.
		status_code status = ProcessData(fBuffer + fBufferOffset, fBufferSize,
			buffer, remaining, consumed, produced);
		if (status != V_OK)
			return status;

		fBufferOffset += consumed;
		fBufferSize -= consumed;
		buffer += produced;
		remaining -= produced;
	}

	if (fEndOfInput && remaining > 0 && !fNoMorePendingData) {
		size_t produced;
		status_code status = FlushPendingData(buffer, remaining, produced);
		if (status != V_OK)
			return status;
		// Less than asked for means that the algorithm has run dry. A full result leaves the flag
		// unset, so the next Read() asks again.
		if (produced < remaining)
			fNoMorePendingData = true;
		remaining -= produced;
	}

	return size - remaining;
}


// #pragma mark - VAbstractOutputStream


VCompressionAlgorithm::VAbstractOutputStream::VAbstractOutputStream(
	VDataIO* output)
	:
	fOutput(output)
{
}


// Writes nothing: bytes still in fBuffer are lost unless Flush() was called before.
VCompressionAlgorithm::VAbstractOutputStream::~VAbstractOutputStream()
{
}


// The count returned is input taken in, not output written, which may stay in fBuffer until that
// is full or Flush() is called.
ssize_t
VCompressionAlgorithm::VAbstractOutputStream::Write(const void* _buffer,
	size_t size)
{
	if (size == 0)
		return 0;

	const uint8* buffer = (const uint8*)_buffer;
	size_t remaining = size;
	while (remaining > 0) {
		if (fBufferSize >= fBufferCapacity) {
			if (fBufferSize == 0)
				return V_ERROR;

			ssize_t bytesWritten = fOutput->Write(fBuffer, fBufferSize);
			if (bytesWritten < 0)
				return bytesWritten;
			if (bytesWritten == 0)
				break;
			if ((size_t)bytesWritten > fBufferSize)
				bytesWritten = fBufferSize;
			fBufferSize -= bytesWritten;
			// After a partial write the rest moves to the front: with 1000 of 4096 bytes written,
			// 3096 stay and 1000 become free.
			memmove(fBuffer, fBuffer + bytesWritten, fBufferSize);
			continue;
		}

		size_t consumed;
		size_t produced;
		status_code status = ProcessData(buffer, remaining,
			fBuffer + fBufferSize, fBufferCapacity - fBufferSize, consumed,
			produced);
		if (status != V_OK)
			return status;

		buffer += consumed;
		remaining -= consumed;
		fBufferSize += produced;
	}

	return size - remaining;
}


// Fills the buffer from FlushPendingData() and writes it out in turns, until a call yields less
// than the space offered. With an empty buffer of 4 bytes and 6 pending it writes 4, then 2, and
// then flushes fOutput.
status_code
VCompressionAlgorithm::VAbstractOutputStream::Flush()
{
	// without a buffer nothing could ever be drained
	if (fBufferCapacity == 0)
		return V_ERROR;

	bool drained = false;
	while (true) {
		while (!drained && fBufferSize < fBufferCapacity) {
			size_t space = fBufferCapacity - fBufferSize;
			size_t produced;
			status_code status = FlushPendingData(fBuffer + fBufferSize,
				space, produced);
			if (status != V_OK)
				return status;
			if (produced < space)
				drained = true;
			fBufferSize += produced;
		}

		if (fBufferSize == 0) {
			if (drained)
				return fOutput->Flush();
			continue;
		}

		status_code status = fOutput->WriteExactly(fBuffer, fBufferSize);
		if (status != V_OK)
			return status;
		fBufferSize = 0;
	}
}
