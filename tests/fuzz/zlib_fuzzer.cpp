// Compressed data from the medium: the decompressing input and output
// streams and DecompressBuffer. The first two bytes pick buffer and piece
// sizes; what two ways decompress completely must agree.
#include <support/MemoryIO.h>
#include <support/ZlibCompressionAlgorithm.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_loader.h"

namespace {

typedef std::vector<uint8> Bytes;

// what one input may decompress to before the target stops reading
const size_t kOutputLimit = 4 << 20;


// delivers at most fLimit bytes a call
class TrickleSource : public VDataIO {
public:
	TrickleSource(const uint8* data, size_t size, size_t limit)
		: fSource((const void*)data, size), fLimit(limit) {}

	ssize_t Read(void* buffer, size_t size) override
		{ return fSource.Read(buffer, size < fLimit ? size : fLimit); }

private:
	VMemoryIO	fSource;
	size_t		fLimit;
};


// takes at most fLimit bytes a call, and refuses more than kOutputLimit
class Sink : public VDataIO {
public:
	explicit Sink(size_t limit) : fLimit(limit) {}

	ssize_t Write(const void* buffer, size_t size) override
	{
		if (fData.size() >= kOutputLimit)
			return V_NO_MEMORY;
		size = size < fLimit ? size : fLimit;
		fData.insert(fData.end(), (const uint8*)buffer,
			(const uint8*)buffer + size);
		return size;
	}

	Bytes	fData;

private:
	size_t	fLimit;
};


// V_OK with everything the stream delivered, or its first failure (V_OK
// and a full buffer when it delivers more than the target reads)
status_code
read_all(VDataIO* stream, size_t chunk, Bytes& data, bool& complete)
{
	Bytes buffer(chunk);
	complete = false;
	while (data.size() < kOutputLimit) {
		ssize_t result = stream->Read(buffer.data(), chunk);
		if (result < 0)
			return result;
		if ((size_t)result > chunk)
			abort();
		if (result == 0) {
			complete = true;
			return V_OK;
		}
		data.insert(data.end(), buffer.begin(), buffer.begin() + result);
	}
	return V_OK;
}

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 2)
		return 0;
	uint8 bufferChoice = data[0];
	uint8 pieceChoice = data[1];
	data += 2;
	size -= 2;

	static const size_t kBufferSizes[] = { 0, 1, 1024, 4096, 1 << 20 };
	static const size_t kPieces[] = { 1, 7, 512, 4096, 65536 };
	size_t bufferSize = kBufferSizes[bufferChoice % 5];
	size_t piece = kPieces[pieceChoice % 5];
	size_t chunk = kPieces[(pieceChoice / 5) % 5];
	size_t sinkLimit = kPieces[(bufferChoice / 5) % 5];

	FuzzRun run(false, false);
	{
		VZlibCompressionAlgorithm algorithm;
		VZlibDecompressionParameters parameters;
		parameters.SetBufferSize(bufferSize);
		const VDecompressionParameters* chosen
			= bufferSize != 0 ? &parameters : nullptr;

		// input stream
		Bytes streamed;
		bool streamComplete = false;
		status_code streamStatus;
		{
			TrickleSource source(data, size, piece);
			VDataIO* stream = nullptr;
			streamStatus = algorithm.CreateDecompressingInputStream(&source,
				chosen, stream);
			if (streamStatus == V_OK) {
				streamStatus = read_all(stream, chunk, streamed,
					streamComplete);
				if (streamComplete) {
					uint8 more;
					if (stream->Read(&more, 1) != 0)
						abort();
				}
				delete stream;
			}
		}

		// output stream
		{
			Sink sink(sinkLimit);
			VDataIO* stream = nullptr;
			if (algorithm.CreateDecompressingOutputStream(&sink, chosen,
					stream) == V_OK) {
				status_code status = V_OK;
				for (size_t offset = 0; offset < size && status == V_OK;
						offset += piece) {
					size_t length = size - offset < piece
						? size - offset : piece;
					status = stream->WriteExactly(data + offset, length);
				}
				if (status == V_OK)
					status = stream->Flush();
				if (status == V_OK && streamStatus == V_OK && streamComplete
					&& sink.fData != streamed)
					abort();
				delete stream;
			}
		}

		// the whole buffer at once, into buffers of several sizes
		size_t outputSizes[] = { 0, 1, size, streamed.size(), 65536 };
		for (size_t outputSize : outputSizes) {
			if (outputSize > kOutputLimit)
				continue;
			Bytes output(outputSize);
			size_t produced = ~(size_t)0;
			status_code status = algorithm.DecompressBuffer(data, size,
				output.data(), output.size(), produced);
			if (status != V_OK)
				continue;
			if (produced > outputSize)
				abort();
			if (streamStatus == V_OK && streamComplete
				&& (produced != streamed.size()
					|| (produced > 0 && memcmp(output.data(), streamed.data(),
						produced) != 0)))
				abort();
		}
	}
	run.Finish();
	return 0;
}
