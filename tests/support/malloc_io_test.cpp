/*
 * Tests VMallocIO, a stream over a heap buffer that grows as it is written. The tests look at the
 * content through Buffer() and BufferLength() after each change. They cover growth with zero
 * filling, shrinking and growing again, and the limits of sizes and positions.
 */
#include <support/MallocIO.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <string.h>

#include <string>

#include "test_environment.h"

namespace {

std::string
content(const VMallocIO& io)
{
	return std::string((const char*)io.Buffer(), io.BufferLength());
}


class MallocIO : public ::testing::Test {
protected:
	TestEnvironment	fEnvironment{false};
};

}	// namespace


TEST_F(MallocIO, WritingBehindTheEndGrowsAndZeroFills)
{
	VMallocIO io;
	EXPECT_EQ(io.Buffer(), nullptr);
	EXPECT_EQ(io.WriteAt(1000, "0123456789", 10), 10);
	ASSERT_NE(io.Buffer(), nullptr);
	EXPECT_EQ(io.BufferLength(), 1010u);
	EXPECT_EQ(content(io), std::string(1000, '\0') + "0123456789");

	// within the allocated block: no other buffer needed
	const void* buffer = io.Buffer();
	EXPECT_EQ(io.WriteAt(1010, "ab", 2), 2);
	EXPECT_EQ(io.Buffer(), buffer);
	EXPECT_EQ(io.BufferLength(), 1012u);

	char readBack[4] = {};
	EXPECT_EQ(io.ReadAt(1008, readBack, 4), 4);
	EXPECT_EQ(std::string(readBack, 4), "89ab");
	// Reading at the end gives 0 bytes, not an error.
	EXPECT_EQ(io.ReadAt(1012, readBack, 4), 0);
	EXPECT_EQ(io.ReadAt(-1, readBack, 4), V_BAD_VALUE);
	EXPECT_EQ(io.WriteAt(-1, readBack, 4), V_BAD_VALUE);
	EXPECT_EQ(io.WriteAt(0, nullptr, 4), V_BAD_VALUE);
	// The end of this write would not fit into off_t.
	EXPECT_EQ(io.WriteAt(INT64_MAX, readBack, 2), V_BAD_VALUE);
}


TEST_F(MallocIO, BytesOfAnEarlierLongerContentNeverReappear)
{
	VMallocIO io;
	// Non-zero bytes, so that leftovers show up after the buffer shrinks and grows.
	std::string ones(300, '\1');
	ASSERT_EQ(io.WriteAt(0, ones.data(), ones.size()), 300);

	ASSERT_EQ(io.SetSize(10), V_OK);
	ASSERT_EQ(io.SetSize(200), V_OK);
	EXPECT_EQ(content(io), std::string(10, '\1') + std::string(190, '\0'));

	ASSERT_EQ(io.SetSize(10), V_OK);
	// The same check for growth by a write: bytes 10 to 99 held ones before and must read as zero.
	ASSERT_EQ(io.WriteAt(100, "x", 1), 1);
	EXPECT_EQ(content(io), std::string(10, '\1') + std::string(90, '\0') + "x");
}


TEST_F(MallocIO, SizeChanges)
{
	VMallocIO io;
	EXPECT_EQ(io.Write("hello", 5), 5);
	EXPECT_EQ(io.Write(" world", 6), 6);
	EXPECT_EQ(content(io), "hello world");
	off_t size;
	EXPECT_EQ(io.GetSize(&size), V_OK);
	EXPECT_EQ(size, 11);
	EXPECT_EQ(io.Position(), 11);

	// a failed resize changes nothing
	EXPECT_EQ(io.SetSize((off_t)1 << 40), V_NO_MEMORY);
	EXPECT_EQ(content(io), "hello world");
	EXPECT_EQ(io.SetSize(-1), V_BAD_VALUE);

	EXPECT_EQ(io.SetSize(0), V_OK);
	EXPECT_EQ(io.Buffer(), nullptr);
	EXPECT_EQ(io.BufferLength(), 0u);

	// block size 0 counts as 1
	io.SetBlockSize(0);
	EXPECT_EQ(io.WriteAt(0, "abc", 3), 3);
	EXPECT_EQ(content(io), "abc");
	// One before the end of three bytes is 2. Mode 9 in the next call is no seek mode, so the
	// position stays 2.
	EXPECT_EQ(io.Seek(-1, BOOT_SEEK_END), 2);
	EXPECT_EQ(io.Seek(7, 9), 2);
}
