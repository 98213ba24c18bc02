/*
 * The compression framework: an algorithm creates compressing and
 * decompressing streams over other streams and works on whole buffers.
 * Every operation of the base class gives V_UNSUPPORTED.
 */
#ifndef KAVRO_SUPPORT_COMPRESSION_ALGORITHM_H
#define KAVRO_SUPPORT_COMPRESSION_ALGORITHM_H

#include <support/DataIO.h>

class VCompressionParameters {
public:
								VCompressionParameters();
	virtual						~VCompressionParameters();
};


class VDecompressionParameters {
public:
								VDecompressionParameters();
	virtual						~VDecompressionParameters();
};


class VCompressionAlgorithm {
public:
								VCompressionAlgorithm();
	virtual						~VCompressionAlgorithm();

	virtual	status_code			CreateCompressingInputStream(VDataIO* input,
									const VCompressionParameters* parameters,
									VDataIO*& _stream);
	virtual	status_code			CreateCompressingOutputStream(VDataIO* output,
									const VCompressionParameters* parameters,
									VDataIO*& _stream);
	virtual	status_code			CreateDecompressingInputStream(VDataIO* input,
									const VDecompressionParameters* parameters,
									VDataIO*& _stream);
	virtual	status_code			CreateDecompressingOutputStream(
									VDataIO* output,
									const VDecompressionParameters* parameters,
									VDataIO*& _stream);

	virtual	status_code			CompressBuffer(const void* input,
									size_t inputSize, void* output,
									size_t outputSize, size_t& _compressedSize,
									const VCompressionParameters* parameters
										= nullptr);
	virtual	status_code			DecompressBuffer(const void* input,
									size_t inputSize, void* output,
									size_t outputSize,
									size_t& _uncompressedSize,
									const VDecompressionParameters* parameters
										= nullptr);

public:
	class VAbstractStream;
	class VAbstractInputStream;
	class VAbstractOutputStream;
};


// A stream with a buffer between itself and the stream it wraps; a
// strategy (ProcessData, FlushPendingData) turns bytes into other bytes.
class VCompressionAlgorithm::VAbstractStream : public VDataIO {
public:
								VAbstractStream();
	virtual						~VAbstractStream();

			status_code			Init(size_t bufferSize);

protected:
	virtual	status_code			ProcessData(const void* input,
									size_t inputSize, void* output,
									size_t outputSize, size_t& bytesConsumed,
									size_t& bytesProduced) = 0;
	// produces what the strategy still holds, without further input; fewer
	// bytes than outputSize mean it holds nothing more
	virtual	status_code			FlushPendingData(void* output,
									size_t outputSize,
									size_t& bytesProduced) = 0;

protected:
			uint8*				fBuffer;
			size_t				fBufferCapacity;
			size_t				fBufferOffset;	// input streams: unconsumed
			size_t				fBufferSize;
};


// Reads from the wrapped stream into the buffer; Read delivers what the
// strategy makes of it.
class VCompressionAlgorithm::VAbstractInputStream : public VAbstractStream {
public:
								VAbstractInputStream(VDataIO* input);
	virtual						~VAbstractInputStream();

	virtual	ssize_t				Read(void* buffer, size_t size);

protected:
			VDataIO*			fInput;
			bool				fEndOfInput;
			bool				fNoMorePendingData;
};


// Write feeds the strategy; its output collects in the buffer on its way to
// the wrapped stream. Flush drains the strategy and the buffer.
class VCompressionAlgorithm::VAbstractOutputStream : public VAbstractStream {
public:
								VAbstractOutputStream(VDataIO* output);
	virtual						~VAbstractOutputStream();

	virtual	ssize_t				Write(const void* buffer, size_t size);
	virtual	status_code			Flush();

protected:
			VDataIO*			fOutput;
};

#endif
