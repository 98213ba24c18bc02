/*
 * zlib decompression: whole buffers with uncompress, streams with inflate.
 * zlib's own allocations come from the loader heap.
 */
#include <support/ZlibCompressionAlgorithm.h>

#include <errno.h>
#include <new>
#include <stdlib.h>
#include <string.h>

#include <zlib.h>
#include <support/zlib_memory.h>

namespace {

// 32 KiB window; +32 detects a zlib or a gzip header
const int kWindowBits = 47;
// inflateInit2_ compares the first character of this string with the library's own version; a
// mismatch returns Z_VERSION_ERROR, which ends up as V_BAD_VALUE.
const char* const kZlibVersion = "1.2.11";


size_t
clamp_buffer_size(size_t size)
{
	if (size < ZLIB_MIN_BUFFER_SIZE)
		return ZLIB_MIN_BUFFER_SIZE;
	if (size > ZLIB_MAX_BUFFER_SIZE)
		return ZLIB_MAX_BUFFER_SIZE;
	return size;
}


// zlib's counters are 32 bits wide; larger buffers are taken in part
uInt
zlib_size(size_t size)
{
	// A 5 GiB buffer is offered to zlib as 0xFFFFFFFF bytes; the byte counts reported afterwards
	// tell the caller how much of it was really used.
	return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uInt)size;
}

}	// namespace


// #pragma mark - parameters


VZlibCompressionParameters::VZlibCompressionParameters(int compressionLevel)
	:
	fCompressionLevel(compressionLevel),
	fBufferSize(ZLIB_DEFAULT_BUFFER_SIZE),
	fGzipFormat(false)
{
}


VZlibCompressionParameters::~VZlibCompressionParameters()
{
}


void
VZlibCompressionParameters::SetBufferSize(size_t size)
{
	fBufferSize = clamp_buffer_size(size);
}


VZlibDecompressionParameters::VZlibDecompressionParameters()
	:
	fBufferSize(ZLIB_DEFAULT_BUFFER_SIZE)
{
}


VZlibDecompressionParameters::~VZlibDecompressionParameters()
{
}


void
VZlibDecompressionParameters::SetBufferSize(size_t size)
{
	fBufferSize = clamp_buffer_size(size);
}


// #pragma mark - streams


struct VZlibCompressionAlgorithm::DecompressionStrategy {
	static int Init(z_stream* stream)
	{
		// This is the function beneath zlib's inflateInit2 macro. The structure size lets zlib
		// refuse a caller built with a different z_stream layout.
		return inflateInit2_(stream, kWindowBits, kZlibVersion,
			(int)sizeof(z_stream));
	}

	static int Process(z_stream* stream, int flush)
	{
		return inflate(stream, flush);
	}

	static void End(z_stream* stream)
	{
		inflateEnd(stream);
	}
};


// Puts a zlib state behind the stream interface of BaseClass, with Strategy choosing the zlib
// calls. Init must succeed before data is processed, since only then does fStream hold a live zlib
// state.
template<typename BaseClass, typename Strategy>
struct VZlibCompressionAlgorithm::Stream : BaseClass {
	Stream(VDataIO* io)
		:
		BaseClass(io),
		fStreamInitialized(false)
	{
		memset(&fStream, 0, sizeof(fStream));
	}

	virtual ~Stream()
	{
		// A stream whose Init failed has no zlib state to end; the flag is set only after
		// Strategy::Init succeeded.
		if (fStreamInitialized)
			Strategy::End(&fStream);
	}

	status_code Init(size_t bufferSize)
	{
		status_code status = BaseClass::Init(bufferSize);
		if (status != V_OK)
			return status;

		// zlib reads next_in, avail_in and the allocator fields during initialization, so they
		// must be set before Strategy::Init. Null allocator pointers would make it fall back on
		// its own defaults.
		memset(&fStream, 0, sizeof(fStream));
		fStream.zalloc = zlib_allocate;
		fStream.zfree = zlib_free;
		int zlibError = Strategy::Init(&fStream);
		if (zlibError != Z_OK)
			return _TranslateZlibError(zlibError);

		fStreamInitialized = true;
		return V_OK;
	}

	virtual status_code ProcessData(const void* input, size_t inputSize,
		void* output, size_t outputSize, size_t& bytesConsumed,
		size_t& bytesProduced)
	{
		uInt in = zlib_size(inputSize);
		uInt out = zlib_size(outputSize);
		fStream.next_in = (Bytef*)input;
		fStream.avail_in = in;
		fStream.next_out = (Bytef*)output;
		fStream.avail_out = out;

		int zlibError = Strategy::Process(&fStream, Z_NO_FLUSH);
		// avail_in and avail_out count what is left: 4096 bytes offered with 96 remaining means
		// 4000 consumed. Both counts are set before the result is examined, so they are valid on
		// errors too.
		bytesConsumed = in - fStream.avail_in;
		bytesProduced = out - fStream.avail_out;

		// Input left over in this call after the end of the compressed data counts as damage, so a
		// second gzip member behind the first is refused as well.
		if (zlibError == Z_STREAM_END)
			return fStream.avail_in == 0 ? V_OK : V_BAD_DATA;
		return _TranslateZlibError(zlibError);
	}

	virtual status_code FlushPendingData(void* output, size_t outputSize,
		size_t& bytesProduced)
	{
		uInt out = zlib_size(outputSize);
		// A null input pointer is accepted by inflate only together with a count of 0. The call
		// can then only deliver output from data taken in earlier.
		fStream.next_in = nullptr;
		fStream.avail_in = 0;
		fStream.next_out = (Bytef*)output;
		fStream.avail_out = out;

		// Once the end has been reached, a further call returns Z_STREAM_END again with no new
		// output, so flushing a finished stream succeeds with 0 bytes.
		int zlibError = Strategy::Process(&fStream, Z_FINISH);
		bytesProduced = out - fStream.avail_out;

		// anything but the stream's end (Z_BUF_ERROR: it has not come yet)
		// is a failure
		if (zlibError == Z_STREAM_END)
			return V_OK;
		return _TranslateZlibError(zlibError);
	}

	z_stream	fStream;
	bool		fStreamInitialized;
};


// #pragma mark - VZlibCompressionAlgorithm


VZlibCompressionAlgorithm::VZlibCompressionAlgorithm()
{
}


VZlibCompressionAlgorithm::~VZlibCompressionAlgorithm()
{
}


status_code
VZlibCompressionAlgorithm::CreateDecompressingInputStream(VDataIO* input,
	const VDecompressionParameters* parameters, VDataIO*& _stream)
{
	return _CreateDecompressingStream<VAbstractInputStream>(input, parameters,
		_stream);
}


status_code
VZlibCompressionAlgorithm::CreateDecompressingOutputStream(VDataIO* output,
	const VDecompressionParameters* parameters, VDataIO*& _stream)
{
	return _CreateDecompressingStream<VAbstractOutputStream>(output,
		parameters, _stream);
}


status_code
VZlibCompressionAlgorithm::CompressBuffer(const void* input, size_t inputSize,
	void* output, size_t outputSize, size_t& _compressedSize,
	const VCompressionParameters* parameters)
{
	return V_UNSUPPORTED;
}


status_code
VZlibCompressionAlgorithm::DecompressBuffer(const void* input,
	size_t inputSize, void* output, size_t outputSize,
	size_t& _uncompressedSize, const VDecompressionParameters* parameters)
{
	// Holds the capacity of the output on the way in and the decompressed length on the way out.
	// uncompress expects a zlib header; the gzip detection of kWindowBits applies to the streams
	// only.
	uLongf uncompressedSize = outputSize;
	int zlibError = uncompress((Bytef*)output, &uncompressedSize,
		(const Bytef*)input, inputSize);
	if (zlibError != Z_OK)
		return _TranslateZlibError(zlibError);

	// Written on success only; after a failure the caller's variable keeps its old value.
	_uncompressedSize = uncompressedSize;
	return V_OK;
}


status_code
VZlibCompressionAlgorithm::_TranslateZlibError(int zlibError)
{
	switch (zlibError) {
		case Z_OK:
			return V_OK;
		case Z_ERRNO:
			return errno;
		case Z_STREAM_ERROR:
			return V_BAD_VALUE;
		case Z_DATA_ERROR:
			return V_BAD_DATA;
		case Z_MEM_ERROR:
			return V_NO_MEMORY;
		case Z_BUF_ERROR:
			return V_BUFFER_OVERFLOW;
		case Z_VERSION_ERROR:
			return V_BAD_VALUE;
		// Positive results other than success land here too, such as Z_NEED_DICT and Z_STREAM_END.
		// That is why the stream methods test for Z_STREAM_END before translating.
		default:
			return V_ERROR;
	}
}


template<typename BaseClass>
status_code
VZlibCompressionAlgorithm::_CreateDecompressingStream(VDataIO* io,
	const VDecompressionParameters* _parameters, VDataIO*& _stream)
{
	typedef Stream<BaseClass, DecompressionStrategy> StreamType;
	StreamType* stream = new(std::nothrow) StreamType(io);
	if (stream == nullptr)
		return V_NO_MEMORY;

	// The cast is unchecked: a non-null argument must really be a VZlibDecompressionParameters.
	// Null selects the default buffer size.
	const VZlibDecompressionParameters* parameters
		= static_cast<const VZlibDecompressionParameters*>(_parameters);
	size_t bufferSize = parameters != nullptr
		? parameters->BufferSize() : ZLIB_DEFAULT_BUFFER_SIZE;

	status_code status = stream->Init(bufferSize);
	if (status != V_OK) {
		// Deleting is fine at any stage of a failed Init, because the destructor looks at
		// fStreamInitialized. _stream is not touched on this path.
		delete stream;
		return status;
	}

	_stream = stream;
	return V_OK;
}
