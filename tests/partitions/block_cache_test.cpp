// The block cache below the partitions: which device reads a partition's
// reads become, that the bytes are the device's, and that a damaged block
// or a write leaves nothing stale behind.
#include <gtest/gtest.h>

#include <boot/block_cache.h>
#include <boot/partitions.h>

#include <string.h>

#include <string>
#include <vector>

#include "test_environment.h"

namespace {

const off_t kLine = kBlockCacheLineSize;

// A device of patterned bytes that logs the reads it is asked for and fails
// those that touch its bad range.
class LoggingDisk : public Node {
public:
	explicit LoggingDisk(size_t size)
		:
		fBytes(size)
	{
		for (size_t i = 0; i < size; i++)
			fBytes[i] = (uint8)(i * 7 + i / 4096);
	}

	ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t size) override
	{
		fReads.push_back({ pos, size });
		if (pos >= (off_t)fBytes.size())
			return 0;
		if (size > fBytes.size() - pos)
			size = fBytes.size() - pos;
		if (pos < fBadEnd && fBadStart < pos + (off_t)size)
			return V_IO_ERROR;
		memcpy(buffer, fBytes.data() + pos, size);
		return size;
	}

	ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t size) override
	{
		memcpy(fBytes.data() + pos, buffer, size);
		return size;
	}

	off_t Size() const override { return fBytes.size(); }

	struct Read {
		off_t	pos;
		size_t	size;
		bool operator==(const Read& other) const
			{ return pos == other.pos && size == other.size; }
	};

	std::vector<uint8>	fBytes;
	std::vector<Read>	fReads;
	off_t				fBadStart = 0;
	off_t				fBadEnd = 0;
};


class BlockCacheTest : public testing::Test {
protected:
	void SetUp() override
	{
		// one reference for the test, one the cached device takes
		fDisk = new LoggingDisk(8 * kLine + 1000);
		fCached = new CachedDevice(fDisk);
		ASSERT_EQ(fCached->InitCheck(), V_OK);
		fPartition = new boot::Partition(fCached, false);
		fPartition->offset = 1000;
		fPartition->size = fDisk->Size() - 1000;
	}

	void TearDown() override
	{
		delete fPartition;
		fDisk->Release();
	}

	// reads through the partition and checks the bytes against the disk's
	void ExpectRead(off_t pos, size_t size)
	{
		std::vector<uint8> buffer(size);
		ASSERT_EQ(fPartition->ReadAt(nullptr, pos, buffer.data(), size),
			(ssize_t)size);
		EXPECT_EQ(memcmp(buffer.data(), fDisk->fBytes.data() + 1000 + pos,
			size), 0);
	}

	TestEnvironment		fEnvironment;
	LoggingDisk*		fDisk = nullptr;
	CachedDevice*		fCached = nullptr;
	boot::Partition*	fPartition = nullptr;
};

}	// namespace


TEST_F(BlockCacheTest, ReadsBecomeLineLoadsAndDirectRuns)
{
	using Read = LoggingDisk::Read;
	struct Case {
		const char*			what;
		off_t				pos;		// in the partition, at 1000 bytes
		size_t				size;
		std::vector<Read>	reads;		// of the device, in order
	} cases[] = {
		{ "a small read loads its line", 0, 100, { { 0, kLine } } },
		{ "the same line again: none", 5000, 20000, {} },
		{ "across into the next line", kLine - 1500, 1000,
			{ { kLine, kLine } } },
		{ "a large read: straight to the device", 2 * kLine - 1000,
			3 * kLine + 10, { { 2 * kLine, 3 * kLine + 10 } } },
		{ "lines it passed stay unread", 3 * kLine - 1000, 10,
			{ { 3 * kLine, kLine } } },
		{ "the device's short last line", 8 * kLine - 900, 900,
			{ { 8 * kLine, 1000 } } },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		fDisk->fReads.clear();
		ExpectRead(test.pos, test.size);
		EXPECT_EQ(fDisk->fReads, test.reads);
	}

	// reads stop at the partition's end
	char byte;
	EXPECT_EQ(fPartition->ReadAt(nullptr, fPartition->size, &byte, 1), 0);
}


// The pieces of a large read of file data: from the lines when they hold
// all of the piece, else straight from the device, and never a line load.
TEST_F(BlockCacheTest, StraightReadsUseHeldLinesAndLoadNone)
{
	using Read = LoggingDisk::Read;
	ExpectRead(0, 100);

	struct Case {
		const char*			what;
		off_t				pos;		// in the partition, at 1000 bytes
		size_t				size;
		std::vector<Read>	reads;
	} cases[] = {
		{ "held by a line", 2000, 4096, {} },
		{ "half in a line that is not held", kLine - 3000, 4096,
			{ { kLine - 2000, 4096 } } },
		{ "in no line", 3 * kLine, 9000, { { 3 * kLine + 1000, 9000 } } },
		{ "the same again: still in no line", 3 * kLine, 9000,
			{ { 3 * kLine + 1000, 9000 } } },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		fDisk->fReads.clear();
		std::vector<uint8> buffer(test.size);
		ASSERT_EQ(fPartition->ReadStraight(test.pos, buffer.data(),
			test.size), (ssize_t)test.size);
		EXPECT_EQ(memcmp(buffer.data(), fDisk->fBytes.data() + 1000 + test.pos,
			test.size), 0);
		EXPECT_EQ(fDisk->fReads, test.reads);
	}

	block_cache_statistics statistics;
	block_cache_get_statistics(&statistics);
	EXPECT_EQ(statistics.line_loads, 1u);
	char byte;
	EXPECT_EQ(fPartition->ReadStraight(fPartition->size, &byte, 1), 0);
}


TEST_F(BlockCacheTest, ADamagedBlockFailsOnlyTheReadsThatTouchIt)
{
	fDisk->fBadStart = kLine + 100;
	fDisk->fBadEnd = kLine + 200;

	// the line cannot be had whole: the bytes asked for come on their own,
	// and nothing of the line is kept
	ExpectRead(kLine + 1000, 300);
	ExpectRead(kLine + 2000, 300);
	EXPECT_EQ(fDisk->fReads.size(), 4u);

	char buffer[200];
	EXPECT_EQ(fPartition->ReadAt(nullptr, kLine - 1000 + 50, buffer,
		sizeof(buffer)), V_IO_ERROR);
}


TEST_F(BlockCacheTest, AWriteReachesTheDeviceAndLaterReads)
{
	ExpectRead(0, 512);
	const char kText[] = "written";
	ASSERT_EQ(fPartition->WriteAt(nullptr, 100, kText, sizeof(kText)),
		(ssize_t)sizeof(kText));
	EXPECT_EQ(memcmp(fDisk->fBytes.data() + 1100, kText, sizeof(kText)), 0);

	char buffer[sizeof(kText)];
	ASSERT_EQ(fPartition->ReadAt(nullptr, 100, buffer, sizeof(buffer)),
		(ssize_t)sizeof(buffer));
	EXPECT_EQ(memcmp(buffer, kText, sizeof(kText)), 0);
}


TEST_F(BlockCacheTest, ChildrenShareTheDeviceAndItsLines)
{
	boot::Partition* child = fPartition->AddChild();
	ASSERT_NE(child, nullptr);
	child->offset = 1000 + kLine;
	child->size = kLine;
	EXPECT_EQ(child->Device(), fDisk);
	EXPECT_EQ(CachedDevice::For(fDisk), fCached);

	ExpectRead(kLine + 10, 10);
	fDisk->fReads.clear();
	char buffer[10];
	ASSERT_EQ(child->ReadAt(nullptr, 10, buffer, sizeof(buffer)), 10);
	EXPECT_TRUE(fDisk->fReads.empty());

	// the device goes with the last partition on it
	delete fPartition;
	fPartition = nullptr;
	EXPECT_EQ(CachedDevice::For(fDisk), fCached);
	fPartition = child;
}
