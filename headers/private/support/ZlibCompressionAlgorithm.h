/*
 * zlib for the compression framework. Only decompression is offered: the
 * system carries no compressor. Decompressing streams accept zlib and gzip
 * data; DecompressBuffer takes zlib data.
 */
#ifndef KAVRO_SUPPORT_ZLIB_COMPRESSION_ALGORITHM_H
#define KAVRO_SUPPORT_ZLIB_COMPRESSION_ALGORITHM_H

#include <support/CompressionAlgorithm.h>

// stream buffers are clamped to this range
#define ZLIB_MIN_BUFFER_SIZE		1024
// With the lower limit, the range runs from 1 KiB to 1 MiB; the default below lies inside it, so
// clamping leaves the default as it is.
#define ZLIB_MAX_BUFFER_SIZE		1048576
#define ZLIB_DEFAULT_BUFFER_SIZE	4096

// The value of zlib's own Z_DEFAULT_COMPRESSION, which leaves the choice of level to zlib; its
// explicit levels run from 0 to 9.
#define ZLIB_COMPRESSION_DEFAULT	(-1)


class VZlibCompressionParameters : public VCompressionParameters {
public:
								VZlibCompressionParameters(
									int compressionLevel
										= ZLIB_COMPRESSION_DEFAULT);
	virtual						~VZlibCompressionParameters();

			int32				CompressionLevel() const
									{ return fCompressionLevel; }
			// Stores the level unchecked, so a value outside zlib's range is not noticed here.
			void				SetCompressionLevel(int level)
									{ fCompressionLevel = level; }

			size_t				BufferSize() const { return fBufferSize; }
			void				SetBufferSize(size_t size);

			bool				IsGzipFormat() const { return fGzipFormat; }
			void				SetGzipFormat(bool gzipFormat)
									{ fGzipFormat = gzipFormat; }

private:
			int32				fCompressionLevel;
			size_t				fBufferSize;
			bool				fGzipFormat;
};


// Has no counterpart to the gzip flag above: the format is a choice only when producing data.
class VZlibDecompressionParameters : public VDecompressionParameters {
public:
								VZlibDecompressionParameters();
	virtual						~VZlibDecompressionParameters();

			size_t				BufferSize() const { return fBufferSize; }
			void				SetBufferSize(size_t size);

private:
			size_t				fBufferSize;
};


class VZlibCompressionAlgorithm : public VCompressionAlgorithm {
public:
								VZlibCompressionAlgorithm();
	virtual						~VZlibCompressionAlgorithm();

	// compressing streams: the base class's V_UNSUPPORTED
	// The caller owns the stream. Parameters, when given, are
	// VZlibDecompressionParameters.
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
	// The output buffer has a fixed size given by the caller, who therefore needs to know or bound
	// the uncompressed size beforehand.
	virtual	status_code			DecompressBuffer(const void* input,
									size_t inputSize, void* output,
									size_t outputSize,
									size_t& _uncompressedSize,
									const VDecompressionParameters* parameters
										= nullptr);

	// Static, so code without an algorithm object can call it. In zlib, 0 is success, negative
	// codes are errors, and positive codes report special events such as the end of the stream.
	static	status_code			_TranslateZlibError(int zlibError);

private:
			// Only declared here, which keeps zlib's types out of this header.
			struct DecompressionStrategy;

			template<typename BaseClass, typename Strategy>
			struct Stream;

			// The body has to be visible wherever this is instantiated, so calls belong in the
			// source file that defines it.
			template<typename BaseClass>
			static	status_code	_CreateDecompressingStream(VDataIO* io,
									const VDecompressionParameters* parameters,
									VDataIO*& _stream);
};

#endif
