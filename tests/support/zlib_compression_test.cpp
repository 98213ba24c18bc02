/*
 * Checks zlib decompression, of whole buffers and through streams, against data the host's own
 * zlib compressed. sample_data makes repeatable text and host_compress wraps it in zlib or gzip
 * framing. TrickleSource and LimitedSink stand at the far side of the tested streams and force
 * short reads and short writes. Further tests cover parameter limits, refused operations and error
 * translation, and the last one counts destructor runs to see when a shared owner lets go of what
 * it holds.
 */
#include <support/GenericCompressionAlgorithmOwner.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <support/MallocIO.h>
#include <support/MemoryIO.h>
#include <support/ZlibCompressionAlgorithm.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "test_environment.h"

using VPackageKit::VKPAR::VPrivate::GenericCompressionAlgorithmOwner;

namespace {

typedef std::vector<uint8> Bytes;


// compressible but not trivial: words from a small vocabulary
Bytes
sample_data(size_t size)
{
	static const char* const kWords[] = { "boot ", "loader ", "kernel ",
		"volume ", "package ", "\n", "0x1f ", "settings " };
	Bytes data;
	// The fixed seed makes each run produce the same bytes, so a failure can be repeated.
	uint32 state = 12345;
	while (data.size() < size) {
		// The arithmetic wraps at 32 bits. The first step turns 12345 into 3554416254, whose bits
		// 16 to 18 hold 4, so the text begins with "package ".
		state = state * 1103515245 + 12345;
		const char* word = kWords[(state >> 16) % 8];
		data.insert(data.end(), word, word + boot_strlen(word));
		// The mask covers the same three bits that chose the word, so this is true just after
		// "boot ". The extra byte from the top of the state breaks up the repetition.
		if ((state & 0x70000) == 0)
			data.push_back((uint8)(state >> 24));
	}
	// The loop may overshoot by part of a word; this cuts the data to the exact size.
	data.resize(size);
	return data;
}


// with the host's zlib: windowBits 15 gives zlib, 31 gzip framing
Bytes
host_compress(const Bytes& data, int windowBits = 15)
{
	z_stream stream = {};
	EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8,
		Z_DEFAULT_STRATEGY), Z_OK);
	// deflateBound gives the worst case, so the single Z_FINISH call below has room to finish and
	// must return Z_STREAM_END.
	Bytes compressed(deflateBound(&stream, data.size()) + 64);
	stream.next_in = (Bytef*)data.data();
	stream.avail_in = data.size();
	stream.next_out = compressed.data();
	stream.avail_out = compressed.size();
	EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
	compressed.resize(stream.total_out);
	deflateEnd(&stream);
	return compressed;
}


// delivers at most fLimit bytes a call
class TrickleSource : public VDataIO {
public:
	TrickleSource(const Bytes& data, size_t limit)
		: fSource((const void*)data.data(), data.size()), fLimit(limit) {}

	// A limit above the requested size has no effect; a small one makes the reader ask again.
	ssize_t Read(void* buffer, size_t size) override
		{ return fSource.Read(buffer, size < fLimit ? size : fLimit); }

private:
	VMemoryIO	fSource;
	size_t		fLimit;
};


// takes at most fLimit bytes a call
class LimitedSink : public VDataIO {
public:
	explicit LimitedSink(size_t limit) : fLimit(limit) {}

	ssize_t Write(const void* buffer, size_t size) override
	{
		// A short count is a success here, so the writer has to offer the remaining bytes again.
		size_t count = size < fLimit ? size : fLimit;
		fData.insert(fData.end(), (const uint8*)buffer,
			(const uint8*)buffer + count);
		return count;
	}

	status_code Flush() override
	{
		fFlushes++;
		return V_OK;
	}

	Bytes	fData;
	int		fFlushes = 0;

private:
	size_t	fLimit;
};


// everything a decompressing input stream delivers, or its first failure
status_code
read_all(VDataIO* stream, size_t chunk, Bytes& _data)
{
	std::vector<uint8> buffer(chunk);
	// bounded: every successful call delivers at least one byte
	for (int calls = 0; calls < 10000000; calls++) {
		// Zero means the end and a negative value is the error. What arrived before a failure
		// stays in _data.
		ssize_t result = stream->Read(buffer.data(), chunk);
		if (result < 0)
			return result;
		if (result == 0)
			return V_OK;
		_data.insert(_data.end(), buffer.begin(), buffer.begin() + result);
	}
	return V_ERROR;
}


class ZlibCompression : public ::testing::Test {
protected:
	// A bufferSize of 0 passes no parameters at all, which tests the defaults. The caller deletes
	// the returned stream. The parameters object ends with this call, so the tests rely on the
	// stream not needing it later.
	VDataIO* InputStream(VDataIO* source, size_t bufferSize = 0)
	{
		VZlibDecompressionParameters parameters;
		parameters.SetBufferSize(bufferSize);
		VDataIO* stream = nullptr;
		EXPECT_EQ(fAlgorithm.CreateDecompressingInputStream(source,
			bufferSize != 0 ? &parameters : nullptr, stream), V_OK);
		return stream;
	}

	// Declared before the algorithm, so the loader heap exists first and is torn down last. No VFS
	// is needed.
	TestEnvironment				fEnvironment{false};
	VZlibCompressionAlgorithm	fAlgorithm;
};

}	// namespace


TEST_F(ZlibCompression, BuffersCompressedByTheHostDecompress)
{
	Bytes data = sample_data(100000);
	Bytes compressed = host_compress(data);
	// Guards the test itself: the sample must really shrink, or the decompressor would have little
	// to do.
	ASSERT_LT(compressed.size(), data.size() / 2);

	Bytes output(data.size());
	size_t size = 0;
	EXPECT_EQ(fAlgorithm.DecompressBuffer(compressed.data(), compressed.size(),
		output.data(), output.size(), size), V_OK);
	EXPECT_EQ(size, data.size());
	EXPECT_EQ(output, data);

	// zlib's own helper produces what the package writer uses
	uLongf length = compressBound(1000);
	Bytes small(length);
	ASSERT_EQ(compress(small.data(), &length, data.data(), 1000), Z_OK);
	// The output buffer is much larger than 1000 bytes, so size has to report what was produced,
	// not the capacity.
	EXPECT_EQ(fAlgorithm.DecompressBuffer(small.data(), length, output.data(),
		output.size(), size), V_OK);
	EXPECT_EQ(size, 1000u);
}


TEST_F(ZlibCompression, BadBuffersAreReported)
{
	Bytes data = sample_data(20000);
	Bytes compressed = host_compress(data);
	Bytes output(data.size());
	// A marker value: the failing calls below must leave size alone, which the last check
	// confirms.
	size_t size = 12345;

	// One byte too few for the output is an overflow, not bad data.
	EXPECT_EQ(fAlgorithm.DecompressBuffer(compressed.data(), compressed.size(),
		output.data(), data.size() - 1, size), V_BUFFER_OVERFLOW);

	Bytes corrupt = compressed;
	corrupt[corrupt.size() / 2] ^= 0x55;
	corrupt[corrupt.size() / 2 + 1] ^= 0xaa;
	EXPECT_EQ(fAlgorithm.DecompressBuffer(corrupt.data(), corrupt.size(),
		output.data(), output.size(), size), V_BAD_DATA);

	// The missing 10 bytes take the 4-byte checksum and the end of the deflate data with them.
	EXPECT_EQ(fAlgorithm.DecompressBuffer(compressed.data(),
		compressed.size() - 10, output.data(), output.size(), size),
		V_BAD_DATA);

	// only zlib framing, no gzip
	Bytes gzip = host_compress(data, 31);
	EXPECT_EQ(fAlgorithm.DecompressBuffer(gzip.data(), gzip.size(),
		output.data(), output.size(), size), V_BAD_DATA);

	EXPECT_EQ(size, 12345u);
}


TEST_F(ZlibCompression, InputStreamsDeliverTheDataInAnyPieces)
{
	Bytes data = sample_data(300000);
	struct Case {
		int		windowBits;		// 15 zlib, 31 gzip
		size_t	sourceLimit;	// bytes per read of the compressed source
		size_t	chunk;			// bytes per read of the caller
		size_t	bufferSize;		// 0: default
	};
	// The rows vary both sides of the stream. A source limit of 1 feeds compressed bytes singly,
	// while a chunk of 1 drains the output singly. Sizes such as 333, 777 and 1024 keep the piece
	// boundaries from lining up. Both framings are accepted here, unlike in DecompressBuffer.
	const Case cases[] = {
		{ 15, 1 << 20, 1 << 20, 0 },
		{ 15, 1 << 20, 1, 0 },
		{ 15, 1, 4096, 0 },
		{ 15, 333, 777, 1024 },
		{ 31, 1 << 20, 5000, 0 },
		{ 31, 7, 100, 1 << 20 },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.windowBits << " " << c.sourceLimit
			<< " " << c.chunk << " " << c.bufferSize);
		// Reading one byte a call is slow, so that case uses only the first 20000 bytes.
		Bytes compressed = host_compress(
			c.chunk == 1 ? Bytes(data.begin(), data.begin() + 20000) : data,
			c.windowBits);
		TrickleSource source(compressed, c.sourceLimit);
		VDataIO* stream = InputStream(&source, c.bufferSize);
		ASSERT_NE(stream, nullptr);

		Bytes output;
		EXPECT_EQ(read_all(stream, c.chunk, output), V_OK);
		EXPECT_TRUE(output == (c.chunk == 1
			? Bytes(data.begin(), data.begin() + 20000) : data));
		char more;
		EXPECT_EQ(stream->Read(&more, 1), 0);		// finished stays finished
		// The stream goes before the source it reads from, which lives until the end of the loop
		// body.
		delete stream;
	}
}


TEST_F(ZlibCompression, InputStreamsRejectBadData)
{
	Bytes data = sample_data(50000);
	Bytes compressed = host_compress(data);

	Bytes trailing = compressed;
	trailing.insert(trailing.end(), { 'j', 'u', 'n', 'k' });
	Bytes corrupt = compressed;
	corrupt[100] ^= 0xff;
	corrupt[101] ^= 0x0f;
	// The input ends inside the compressed stream. An input stream reports this as
	// V_BUFFER_OVERFLOW, while DecompressBuffer answers V_BAD_DATA for a cut buffer.
	Bytes truncated(compressed.begin(), compressed.end() - 20);

	struct Case {
		const char*	what;
		Bytes		input;
		size_t		sourceLimit;
		status_code	status;
	};
	// In the second row the source limit equals the length of the valid stream, so no single read
	// can return that stream together with the junk. The junk must be noticed even when it comes
	// separately.
	const Case cases[] = {
		{ "bytes behind the stream's end", trailing, 1 << 20, V_BAD_DATA },
		{ "... arriving in a later read", trailing, compressed.size(),
			V_BAD_DATA },
		{ "corrupt data", corrupt, 1 << 20, V_BAD_DATA },
		{ "not compressed at all", data, 1 << 20, V_BAD_DATA },
		// the stream's end never comes
		{ "truncated data", truncated, 1 << 20, V_BUFFER_OVERFLOW },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TrickleSource source(c.input, c.sourceLimit);
		VDataIO* stream = InputStream(&source);
		ASSERT_NE(stream, nullptr);
		Bytes output;
		EXPECT_EQ(read_all(stream, 4096, output), c.status);
		delete stream;
	}
}


TEST_F(ZlibCompression, OutputStreamsPassTheDataOn)
{
	Bytes data = sample_data(200000);
	Bytes compressed = host_compress(data);

	// The first sink takes whatever it is given. The second takes 100 bytes a call, so a full
	// 1024-byte buffer would need eleven writes, and a stream that ignored short counts would lose
	// data.
	for (size_t sinkLimit : { (size_t)1 << 20, (size_t)100 }) {
		SCOPED_TRACE(sinkLimit);
		LimitedSink sink(sinkLimit);
		VZlibDecompressionParameters parameters;
		parameters.SetBufferSize(1024);
		VDataIO* stream = nullptr;
		ASSERT_EQ(fAlgorithm.CreateDecompressingOutputStream(&sink,
			&parameters, stream), V_OK);

		// Steps of 999 do not match the 1024-byte buffer, and the last piece holds just the
		// remainder.
		for (size_t offset = 0; offset < compressed.size(); offset += 999) {
			size_t size = std::min<size_t>(999, compressed.size() - offset);
			EXPECT_EQ(stream->WriteExactly(&compressed[offset], size), V_OK);
		}
		EXPECT_EQ(stream->Flush(), V_OK);
		EXPECT_EQ(sink.fFlushes, 1);
		EXPECT_TRUE(sink.fData == data);

		// The compressed stream has ended, so further input is an error even after a successful
		// flush.
		Bytes junk = { 1, 2, 3 };
		EXPECT_EQ(stream->Write(junk.data(), junk.size()), V_BAD_DATA);
		delete stream;
	}

	// the stream's end never came
	LimitedSink sink(1 << 20);
	VDataIO* stream = nullptr;
	ASSERT_EQ(fAlgorithm.CreateDecompressingOutputStream(&sink, nullptr,
		stream), V_OK);
	// Half a stream is valid so far and the write succeeds; only Flush can tell that the end is
	// missing.
	EXPECT_EQ(stream->WriteExactly(compressed.data(), compressed.size() / 2),
		V_OK);
	EXPECT_LT(stream->Flush(), 0);
	delete stream;
}


TEST_F(ZlibCompression, ParametersClampTheBufferSize)
{
	VZlibDecompressionParameters decompression;
	EXPECT_EQ(decompression.BufferSize(), 4096u);
	VZlibCompressionParameters compression(6);
	EXPECT_EQ(compression.CompressionLevel(), 6);
	EXPECT_EQ(compression.BufferSize(), 4096u);
	EXPECT_FALSE(compression.IsGzipFormat());

	// Pairs of requested and resulting size: values are clamped to 1024 through 1048576, so 10
	// becomes 1024 and 1 << 30 becomes 1048576.
	const size_t cases[][2] = { { 10, 1024 }, { 1024, 1024 }, { 5000, 5000 },
		{ 1048576, 1048576 }, { (size_t)1 << 30, 1048576 } };
	for (const auto& c : cases) {
		decompression.SetBufferSize(c[0]);
		compression.SetBufferSize(c[0]);
		EXPECT_EQ(decompression.BufferSize(), c[1]);
		EXPECT_EQ(compression.BufferSize(), c[1]);
	}
}


TEST_F(ZlibCompression, ThereIsNoCompressor)
{
	VMallocIO io;
	// Starts out non-null so that the check below can show that refused calls leave the output
	// pointer alone.
	VDataIO* stream = &io;
	size_t size;
	char buffer[16];
	EXPECT_EQ(fAlgorithm.CreateCompressingInputStream(&io, nullptr, stream),
		V_UNSUPPORTED);
	EXPECT_EQ(fAlgorithm.CreateCompressingOutputStream(&io, nullptr, stream),
		V_UNSUPPORTED);
	EXPECT_EQ(fAlgorithm.CompressBuffer("abc", 3, buffer, sizeof(buffer), size),
		V_UNSUPPORTED);
	EXPECT_EQ(stream, &io);

	// The base class refuses decompression too, so a subclass supports just what it overrides.
	VCompressionAlgorithm base;
	EXPECT_EQ(base.CreateDecompressingInputStream(&io, nullptr, stream),
		V_UNSUPPORTED);
	EXPECT_EQ(base.CreateDecompressingOutputStream(&io, nullptr, stream),
		V_UNSUPPORTED);
	EXPECT_EQ(base.DecompressBuffer("abc", 3, buffer, sizeof(buffer), size),
		V_UNSUPPORTED);
}


TEST_F(ZlibCompression, ZlibResultsTranslate)
{
	// Z_ERRNO translates to whatever boot_errno holds, so it needs a known value here. It is
	// cleared at the end to keep it from reaching later tests.
	boot_errno = V_IO_ERROR;
	// Z_STREAM_END and Z_NEED_DICT are not failures in zlib, but they get V_ERROR like the unknown
	// code -100.
	const int cases[][2] = {
		{ Z_OK, V_OK }, { Z_ERRNO, V_IO_ERROR },
		{ Z_STREAM_ERROR, V_BAD_VALUE },
		{ Z_DATA_ERROR, V_BAD_DATA }, { Z_MEM_ERROR, V_NO_MEMORY },
		{ Z_BUF_ERROR, V_BUFFER_OVERFLOW }, { Z_VERSION_ERROR, V_BAD_VALUE },
		{ Z_STREAM_END, V_ERROR }, { Z_NEED_DICT, V_ERROR }, { -100, V_ERROR },
	};
	for (const auto& c : cases)
		EXPECT_EQ(VZlibCompressionAlgorithm::_TranslateZlibError(c[0]), c[1])
			<< c[0];
	boot_errno = 0;
}


namespace {

int sAlgorithmsDeleted;
int sParametersDeleted;

struct CountedAlgorithm : VZlibCompressionAlgorithm {
	~CountedAlgorithm() override { sAlgorithmsDeleted++; }
};

struct CountedParameters : VZlibDecompressionParameters {
	~CountedParameters() override { sParametersDeleted++; }
};

}	// namespace


TEST_F(ZlibCompression, TheOwnerLivesAsLongAsItsLastReference)
{
	typedef GenericCompressionAlgorithmOwner<VDecompressionParameters> Owner;
	// The counters are globals and have to start from zero for the exact counts below.
	sAlgorithmsDeleted = sParametersDeleted = 0;

	CountedAlgorithm* algorithm = new CountedAlgorithm;
	CountedParameters* parameters = new CountedParameters;
	// The owner starts with one reference and takes over both objects, so the test never deletes
	// them itself.
	Owner* owner = new(std::nothrow) Owner(algorithm, parameters);
	ASSERT_NE(owner, nullptr);
	EXPECT_EQ(owner->Algorithm(), algorithm);
	EXPECT_EQ(owner->Parameters(), parameters);

	owner->AcquireReference();		// a clone of the heap reader
	owner->ReleaseReference();
	EXPECT_EQ(sAlgorithmsDeleted, 0);
	// The count goes 1, 2, 1, 0. This release reaches 0 and deletes both objects, leaving the
	// local pointers dangling.
	owner->ReleaseReference();
	EXPECT_EQ(sAlgorithmsDeleted, 1);
	EXPECT_EQ(sParametersDeleted, 1);

	// either may be missing
	(new Owner(nullptr, nullptr))->ReleaseReference();
}
