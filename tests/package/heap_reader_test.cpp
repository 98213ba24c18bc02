/*
 * The heap reader on heaps laid out by the test writer, and on synthetic
 * files of several GiB whose bytes are computed (offsets beyond 4 GiB).
 */
#include <gtest/gtest.h>

#include <package_reader/PackageFileHeapReader.h>
#include <support/MemoryIO.h>
#include <support/ZlibCompressionAlgorithm.h>

#include "kpar_builder.h"
#include "package_test_support.h"
#include "test_environment.h"

using namespace kpar_test;
using namespace VPackageKit::VKPAR;
using namespace VPackageKit::VKPAR::VPrivate;

namespace {

const uint64_t kChunk = 65536;

DecompressionAlgorithmOwner*
zlib_owner()
{
	return new DecompressionAlgorithmOwner(new VZlibCompressionAlgorithm,
		new VZlibDecompressionParameters);
}

Bytes
pattern(size_t size, uint32_t seed)
{
	Bytes bytes(size, '\0');
	for (size_t i = 0; i < size; i++)
		bytes[i] = (i % 3000) < 1500 ? 'k' : (char)((i * 131 + seed) >> 3);
	return bytes;
}

// A file of computed bytes: chunk areas of raw chunks (the byte at heap
// offset x is x's low byte xor its 4th byte) and, for a compressed heap,
// the table of stored sizes (all 65536) behind them.
class SyntheticFile : public VPositionIO {
public:
	SyntheticFile(uint64_t chunkArea, uint64_t tableEntries)
		: fChunkArea(chunkArea), fTableEntries(tableEntries) {}

	static uint8_t ByteAt(uint64_t offset)
		{ return (uint8_t)(offset ^ (offset >> 32)); }

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		uint8_t* bytes = (uint8_t*)buffer;
		for (size_t i = 0; i < size; i++) {
			uint64_t offset = position + i;
			if (offset < fChunkArea)
				bytes[i] = ByteAt(offset);
			else if (offset < fChunkArea + 2 * fTableEntries)
				bytes[i] = 0xff;
			else
				return i;
		}
		return size;
	}
	ssize_t WriteAt(off_t, const void*, size_t) override { return V_ERROR; }
	off_t Seek(off_t, uint32) override { return V_ERROR; }
	off_t Position() const override { return 0; }

	uint64_t	fChunkArea;
	uint64_t	fTableEntries;
};


// a memory file that counts the reads it is asked for
class CountingMemoryIO : public VMemoryIO {
public:
	using VMemoryIO::VMemoryIO;

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		fReads++;
		return VMemoryIO::ReadAt(position, buffer, size);
	}

	uint64_t	fReads = 0;
};


class HeapReaderTest : public testing::Test {
protected:
	// a heap of the writer's chunks in a memory file
	status_code Open(const Bytes& heap, int level, HeapLayout* layout = nullptr,
		const std::function<void(Bytes&)>& damage = nullptr)
	{
		fStored = chunk_heap(heap, level, layout);
		if (damage)
			damage(fStored);
		fFile.reset(new CountingMemoryIO((const void*)fStored.data(),
			fStored.size()));
		DecompressionAlgorithmOwner* owner = level >= 0 ? zlib_owner() : nullptr;
		fReader.reset(new PackageFileHeapReader(&fErrors, fFile.get(), 0,
			fStored.size(), heap.size(), owner));
		if (owner != nullptr)
			owner->ReleaseReference();
		return fReader->Init();
	}

	TestEnvironment							fEnvironment;
	RecordingErrorOutput					fErrors;
	Bytes									fStored;
	std::unique_ptr<CountingMemoryIO>		fFile;
	std::unique_ptr<PackageFileHeapReader>	fReader;
};


TEST_F(HeapReaderTest, ChunkLayouts)
{
	struct Case {
		size_t		size;
		int			level;
		uint64_t	chunks;
	};
	Case cases[] = {
		{ 0, 9, 0 }, { 1, 9, 1 }, { 65536, 9, 1 }, { 65537, 9, 2 },
		{ 150000, 9, 3 }, { 150000, -1, 3 }, { 300001, 1, 5 },
	};
	for (const Case& testCase : cases) {
		SCOPED_TRACE(testCase.size);
		SCOPED_TRACE(testCase.level);
		Bytes heap = pattern(testCase.size, testCase.size);
		HeapLayout layout;
		ASSERT_EQ(V_OK, Open(heap, testCase.level, &layout)) << fErrors.fText;
		EXPECT_EQ(testCase.chunks, layout.chunks);
		// the table is not part of the chunk area
		uint64_t area = 0;
		for (uint64_t size : layout.storedSizes)
			area += size;
		EXPECT_EQ(area, fReader->CompressedHeapSize());

		Bytes back(heap.size(), '\0');
		ASSERT_EQ(V_OK, fReader->ReadData(0, &back[0], back.size()));
		EXPECT_TRUE(back == heap);

		// reads across chunk borders, at every place of a chunk
		for (uint64_t offset : { (uint64_t)0, kChunk - 10, kChunk * 2 - 10,
				kChunk + 7, (uint64_t)testCase.size / 2 }) {
			if (offset + 20 > testCase.size)
				continue;
			char part[20];
			ASSERT_EQ(V_OK, fReader->ReadData(offset, part, sizeof(part)));
			EXPECT_EQ(heap.substr(offset, 20), Bytes(part, 20)) << offset;
		}
	}
}


// Pieces of every chunk, front to back and then again: each chunk is
// inflated for its first piece only.
TEST_F(HeapReaderTest, SmallReadsInflateEachChunkOnce)
{
	Bytes heap = pattern(6 * kChunk, 7);
	ASSERT_EQ(V_OK, Open(heap, 9)) << fErrors.fText;
	for (int pass = 0; pass < 2; pass++) {
		for (uint64_t offset = 0; offset + 300 <= heap.size(); offset += 4000) {
			char part[300];
			ASSERT_EQ(V_OK, fReader->ReadData(offset, part, sizeof(part)));
			ASSERT_EQ(heap.substr(offset, 300), Bytes(part, 300)) << offset;
		}
	}
	EXPECT_EQ(fReader->ChunksInflated(), 6u);
}


// The package volume's reader is a clone of the one that parsed the
// package: what that one inflated is not inflated again.
TEST_F(HeapReaderTest, AClonedReaderKeepsTheInflatedChunks)
{
	Bytes heap = pattern(3 * kChunk, 5);
	ASSERT_EQ(V_OK, Open(heap, 9)) << fErrors.fText;
	char part[100];
	ASSERT_EQ(V_OK, fReader->ReadData(kChunk + 10, part, sizeof(part)));

	std::unique_ptr<PackageFileHeapReader> clone(fReader->Clone());
	ASSERT_NE(clone, nullptr);
	char again[100];
	ASSERT_EQ(V_OK, clone->ReadData(kChunk + 10, again, sizeof(again)));
	EXPECT_EQ(Bytes(part, 100), Bytes(again, 100));
	EXPECT_EQ(clone->ChunksInflated(), 0u);
	ASSERT_EQ(V_OK, clone->ReadData(2 * kChunk, again, sizeof(again)));
	EXPECT_EQ(Bytes(again, 100), heap.substr(2 * kChunk, 100));
	EXPECT_EQ(clone->ChunksInflated(), 1u);
}


TEST_F(HeapReaderTest, WholeStoredChunksComeInOneRead)
{
	Bytes heap = pattern(4 * kChunk + 10, 3);
	ASSERT_EQ(V_OK, Open(heap, -1)) << fErrors.fText;
	Bytes back(heap.size(), '\0');
	fFile->fReads = 0;
	ASSERT_EQ(V_OK, fReader->ReadData(0, &back[0], back.size()));
	EXPECT_TRUE(back == heap);
	// the four whole chunks at once, the short last one on its own
	EXPECT_EQ(fFile->fReads, 2u);
	EXPECT_EQ(fReader->ChunksInflated(), 0u);
}


TEST_F(HeapReaderTest, OutOfRangeReads)
{
	Bytes heap = pattern(1000, 3);
	ASSERT_EQ(V_OK, Open(heap, 9));
	char byte;
	EXPECT_EQ(V_OK, fReader->ReadData(5000, &byte, 0));
	EXPECT_EQ(V_BAD_VALUE, fReader->ReadData(1000, &byte, 1));
	EXPECT_EQ(V_BAD_VALUE, fReader->ReadData(-1, &byte, 1));
	EXPECT_EQ(V_OK, fReader->ReadData(999, &byte, 1));
	EXPECT_EQ(heap[999], byte);
}


TEST_F(HeapReaderTest, InconsistentSizes)
{
	struct Case {
		const char*		name;
		size_t			size;
		std::function<void(Bytes&)>	damage;
		const char*		message;
		status_code		readStatus;
	};
	Case cases[] = {
		{ "last chunk of one byte stored in two", 65537,
			[](Bytes& stored) {
				// one byte more before the table
				stored.insert(stored.size() - 2, 1, 'x');
			},
			"Invalid total compressed heap size (", V_OK },
		{ "chunk with a damaged stream", 70000,
			[](Bytes& stored) {
				// chunk 0 is compressed; its stream's start overwritten
				stored.replace(2, 10, 10, 'k');
			},
			nullptr, V_BAD_DATA },
	};
	for (const Case& testCase : cases) {
		SCOPED_TRACE(testCase.name);
		fErrors.fText.clear();
		status_code status = Open(pattern(testCase.size, 1), 9, nullptr,
			testCase.damage);
		if (testCase.message != nullptr) {
			EXPECT_EQ(V_BAD_DATA, status);
			EXPECT_NE(std::string::npos, fErrors.fText.find(testCase.message))
				<< fErrors.fText;
			continue;
		}
		ASSERT_EQ(V_OK, status) << fErrors.fText;
		char buffer[100];
		EXPECT_GT(V_OK, fReader->ReadData(0, buffer, sizeof(buffer)));
		EXPECT_NE(std::string::npos,
			fErrors.fText.find("Failed to decompress chunk data: "))
			<< fErrors.fText;
	}

	// an empty heap that claims stored bytes
	VMemoryIO file((const void*)"12345", 5);
	PackageFileHeapReader reader(&fErrors, &file, 0, 5, 0, nullptr);
	EXPECT_EQ(V_BAD_DATA, reader.Init());
}


// Chunk offsets beyond 4 GiB: stored as 64-bit pairs from the first chunk
// that needs them, in an uncompressed heap from chunk 65536 on.
TEST_F(HeapReaderTest, OffsetsBeyondFourGiB)
{
	struct Case {
		const char*	name;
		bool		compressed;
	};
	for (Case testCase : { Case{ "uncompressed", false },
			Case{ "compressed, every chunk stored raw", true } }) {
		SCOPED_TRACE(testCase.name);
		const uint64_t chunks = 65538;
		const uint64_t heapSize = (chunks - 1) * kChunk + 100;
		uint64_t tableEntries = testCase.compressed ? chunks - 1 : 0;
		SyntheticFile file(heapSize, tableEntries);
		DecompressionAlgorithmOwner* owner
			= testCase.compressed ? zlib_owner() : nullptr;
		PackageFileHeapReader reader(&fErrors, &file, 0,
			heapSize + 2 * tableEntries, heapSize, owner);
		if (owner != nullptr)
			owner->ReleaseReference();
		ASSERT_EQ(V_OK, reader.Init()) << fErrors.fText;

		for (uint64_t offset : { (uint64_t)5, kChunk * 65535 - 3,
				(uint64_t)1 << 32, ((uint64_t)1 << 32) + kChunk + 17,
				heapSize - 8 }) {
			uint8_t bytes[8];
			ASSERT_EQ(V_OK, reader.ReadData(offset, bytes, sizeof(bytes)))
				<< offset;
			for (int i = 0; i < 8; i++) {
				EXPECT_EQ(SyntheticFile::ByteAt(offset + i), bytes[i])
					<< offset + i;
			}
		}

		// a clone reads the same through its copy of the offsets
		std::unique_ptr<PackageFileHeapReader> clone(reader.Clone());
		ASSERT_NE(nullptr, clone);
		uint8_t byte;
		ASSERT_EQ(V_OK, clone->ReadData(((uint64_t)1 << 32) + 1, &byte, 1));
		EXPECT_EQ(SyntheticFile::ByteAt(((uint64_t)1 << 32) + 1), byte);
	}
}

}	// namespace
