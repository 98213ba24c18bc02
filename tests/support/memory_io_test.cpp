/*
 * Pins down how a memory-backed stream bounds its reads, writes, seeks and size changes. Each test
 * builds one over a small stack array and mixes calls that take a position with calls that use the
 * stream's own. The writable streams also have a current length, checked apart from the fixed
 * capacity given at construction.
 */
#include <support/MemoryIO.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <string.h>

#include <string>


TEST(MemoryIO, ReadsStopAtTheLength)
{
	const char data[] = "0123456789";
	VMemoryIO io((const void*)data, 10);
	char buffer[16] = {};

	EXPECT_EQ(io.ReadAt(4, buffer, 3), 3);
	EXPECT_EQ(std::string(buffer, 3), "456");
	EXPECT_EQ(io.ReadAt(8, buffer, 16), 2);
	EXPECT_EQ(io.ReadAt(10, buffer, 1), 0);
	EXPECT_EQ(io.ReadAt(1000, buffer, 1), 0);
	EXPECT_EQ(io.ReadAt(-1, buffer, 1), V_BAD_VALUE);
	EXPECT_EQ(io.ReadAt(0, nullptr, 1), V_BAD_VALUE);

	// The ReadAt calls left the stream's own position at 0, so these reads return 6 bytes, the
	// remaining 4, then 0.
	EXPECT_EQ(io.Read(buffer, 6), 6);
	EXPECT_EQ(io.Read(buffer, 6), 4);
	EXPECT_EQ(std::string(buffer, 4), "6789");
	EXPECT_EQ(io.Read(buffer, 6), 0);
}


TEST(MemoryIO, ReadOnlyStreamsRefuseChanges)
{
	char data[4] = "abc";
	// The cast selects the read-only constructor; the array stays writable, so a stray write would
	// show in it.
	VMemoryIO io((const void*)data, 3);
	EXPECT_EQ(io.WriteAt(0, "x", 1), V_NOT_ALLOWED);
	EXPECT_EQ(io.Write("x", 1), V_NOT_ALLOWED);
	EXPECT_EQ(io.SetSize(1), V_NOT_ALLOWED);
	EXPECT_STREQ(data, "abc");
}


TEST(MemoryIO, WritesStayWithinTheCapacity)
{
	char data[8] = {};
	VMemoryIO io(data, 8);
	// With the length at 2, writing at 5 raises it to 5 + 3 = 8.
	EXPECT_EQ(io.SetSize(2), V_OK);

	// starts inside, runs past the end: shortened
	EXPECT_EQ(io.WriteAt(5, "ABCDEF", 6), 3);
	EXPECT_EQ(std::string(data + 5, 3), "ABC");
	off_t size;
	EXPECT_EQ(io.GetSize(&size), V_OK);
	EXPECT_EQ(size, 8);

	EXPECT_EQ(io.SetSize(3), V_OK);
	EXPECT_EQ(io.WriteAt(1, "xy", 2), 2);
	EXPECT_EQ(io.GetSize(&size), V_OK);
	EXPECT_EQ(size, 3);			// the length only grows

	EXPECT_EQ(io.WriteAt(8, "z", 1), 0);
	EXPECT_EQ(io.WriteAt(-1, "z", 1), V_BAD_VALUE);
	EXPECT_EQ(io.WriteAt(0, nullptr, 1), V_BAD_VALUE);

	EXPECT_EQ(io.SetSize(9), V_ERROR);
	EXPECT_EQ(io.SetSize(-1), V_BAD_VALUE);
	EXPECT_EQ(io.GetSize(&size), V_OK);
	EXPECT_EQ(size, 3);
}


TEST(MemoryIO, SeekModes)
{
	char data[10] = {};
	VMemoryIO io(data, 10);
	EXPECT_EQ(io.Seek(4, BOOT_SEEK_SET), 4);
	EXPECT_EQ(io.Seek(3, BOOT_SEEK_CUR), 7);
	EXPECT_EQ(io.Seek(-2, BOOT_SEEK_END), 8);
	EXPECT_EQ(io.Seek(100, 7), 8);			// unknown mode: unchanged
	EXPECT_EQ(io.Seek(20, BOOT_SEEK_SET), 20);	// no range check
	EXPECT_EQ(io.Position(), 20);
	EXPECT_EQ(io.Write("a", 1), 0);

	// INT64_MAX + 1 would overflow, so the relative seek fails and the position stays.
	EXPECT_EQ(io.Seek(INT64_MAX, BOOT_SEEK_SET), INT64_MAX);
	EXPECT_EQ(io.Seek(1, BOOT_SEEK_CUR), V_BAD_VALUE);
	EXPECT_EQ(io.Position(), INT64_MAX);
}
