/*
 * Tests VFdIO on descriptors opened through the loader's own file calls, with an in-memory volume
 * behind them. SetUp adds the volume "vol" with one ten-byte file, so each test starts from the
 * same content. The tests check that calls reach the descriptor, which status a failing call
 * gives, and when the descriptor is closed.
 */
#include <support/FdIO.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <boot/vfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "memory_fs.h"
#include "test_environment.h"

namespace {

class FdIO : public ::testing::Test {
protected:
	void SetUp() override
	{
		MemoryDirectory* volume = new MemoryDirectory("vol", 1, true);
		fFile = volume->AddFile("data", "0123456789", 2);
		ASSERT_EQ(gRoot->AddVolume(volume, nullptr), V_OK);
		// Drops the test's own reference; from here on fFile is usable only while gRoot keeps the
		// volume.
		volume->Release();
	}

	void TearDown() override
	{
		// Runs before fEnvironment is destroyed. The inner loop repeats in case a descriptor needs
		// more than one close.
		for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++) {
			while (get_node_from(fd) != nullptr)
				boot_close(fd);
		}
	}

	TestEnvironment	fEnvironment;
	MemoryFile*		fFile;
};

}	// namespace


TEST_F(FdIO, OperationsMapOntoTheDescriptorCalls)
{
	int fd = boot_open("/vol/data", BOOT_O_RDWR);
	ASSERT_GE(fd, 0);
	VFdIO io(fd, false);
	EXPECT_EQ(io.FD(), fd);

	char buffer[16] = {};
	EXPECT_EQ(io.Read(buffer, 4), 4);
	EXPECT_EQ(std::string(buffer, 4), "0123");
	EXPECT_EQ(io.Position(), 4);
	EXPECT_EQ(io.ReadAt(8, buffer, 16), 2);
	EXPECT_EQ(std::string(buffer, 2), "89");
	EXPECT_EQ(io.Position(), 4);		// positioned calls leave it alone

	size_t count;
	EXPECT_EQ(io.ReadAtExactly(6, buffer, 8, &count), V_PARTIAL_READ);
	EXPECT_EQ(count, 4u);

	// Two before the end of ten bytes is 8, so "xy" replaces "89"; WriteAt then replaces "12".
	EXPECT_EQ(io.Seek(-2, BOOT_SEEK_END), 8);
	EXPECT_EQ(io.Write("xy", 2), 2);
	EXPECT_EQ(io.WriteAt(1, "ab", 2), 2);
	EXPECT_EQ(fFile->fContent, "0ab34567xy");

	off_t size = 0;
	EXPECT_EQ(io.GetSize(&size), V_OK);
	EXPECT_EQ(size, 10);
	EXPECT_EQ(io.GetSize(nullptr), V_BAD_VALUE);
}


TEST_F(FdIO, FailuresGiveTheStatusOfTheCall)
{
	// Without a descriptor, FD() is -1 and the transfer, seek and size calls below fail alike.
	VFdIO unset;
	EXPECT_EQ(unset.FD(), -1);
	char buffer[4];
	off_t size;
	EXPECT_EQ(unset.Read(buffer, 4), V_FILE_ERROR);
	EXPECT_EQ(unset.Write(buffer, 4), V_FILE_ERROR);
	EXPECT_EQ(unset.ReadAt(0, buffer, 4), V_FILE_ERROR);
	EXPECT_EQ(unset.WriteAt(0, buffer, 4), V_FILE_ERROR);
	EXPECT_EQ(unset.Seek(0, BOOT_SEEK_SET), V_FILE_ERROR);
	EXPECT_EQ(unset.Position(), V_FILE_ERROR);
	EXPECT_EQ(unset.GetSize(&size), V_FILE_ERROR);
	EXPECT_EQ(unset.ReadExactly(buffer, 4), V_FILE_ERROR);

	int fd = boot_open("/vol/data", BOOT_O_RDONLY);
	VFdIO io(fd, false);
	EXPECT_LT(io.SetSize(4), 0);
	EXPECT_EQ(io.Seek(-1, BOOT_SEEK_SET), V_FILE_ERROR);
}


TEST_F(FdIO, AnOwnedDescriptorIsClosed)
{
	// One descriptor is lent and the other handed over; the inner blocks run the destructor for
	// each.
	int kept = boot_open("/vol/data", BOOT_O_RDONLY);
	int owned = boot_open("/vol/data", BOOT_O_RDONLY);
	ASSERT_GE(owned, 0);
	{
		VFdIO io(kept, false);
	}
	EXPECT_NE(get_node_from(kept), nullptr);
	{
		VFdIO io(owned, true);
	}
	EXPECT_EQ(get_node_from(owned), nullptr);

	// setting it again closes what it owned before
	owned = boot_open("/vol/data", BOOT_O_RDONLY);
	VFdIO io(owned, true);
	io.SetTo(kept, false);
	EXPECT_EQ(get_node_from(owned), nullptr);
	EXPECT_EQ(io.FD(), kept);
	// Unset forgets a lent descriptor without closing it.
	io.Unset();
	EXPECT_EQ(io.FD(), -1);
	EXPECT_NE(get_node_from(kept), nullptr);
}
