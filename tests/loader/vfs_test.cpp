/*
 * Exercises path lookup, descriptors, file and directory calls, creation and an in-memory disk
 * through the boot_ calls and node methods. Before each VfsTest case the fixture builds a small
 * volume in memory and hooks it into gRoot, so a path such as /vol/lib/libc.so runs from the root
 * through that volume to a node with a known inode. The tests then compare inodes, slot numbers,
 * byte counts and boot_errno. Descriptors and gRoot are shared state: a slot left open shifts the
 * numbers later opens return, so TearDown empties the table.
 */
#include <boot/vfs.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "memory_fs.h"
#include "node_answers.h"
#include "test_environment.h"

namespace {

// /vol: a volume with files, a directory, links and a link loop
class VfsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fVolume = new MemoryDirectory("vol", 1, true);
		fVolume->AddFile("file", "0123456789", 2);
		MemoryDirectory* lib = fVolume->AddDirectory("lib", 3);
		lib->AddFile("libc.so", "elf", 4);
		// "abs" and "rel" reach the same inode 4, one starting again at the root and one from the
		// directory holding the link.
		fVolume->AddLink("abs", "/vol/lib/libc.so", 6);
		fVolume->AddLink("rel", "lib/libc.so", 7);
		fVolume->AddLink("loop1", "loop2", 8);
		fVolume->AddLink("loop2", "loop1", 9);
		fVolume->AddGhost("ghost");
		ASSERT_EQ(gRoot->AddVolume(fVolume, nullptr), V_OK);
		// Gives up the fixture's own reference. From here fVolume is usable only because the root
		// keeps the volume, so it must not be released again.
		fVolume->Release();
		ASSERT_EQ(gRoot->AddLink("boot", fVolume), V_OK);
	}

	void TearDown() override
	{
		for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++) {
			// One close may not empty a slot: a descriptor that was duplicated stays open until it
			// has been closed as often as it was opened and duplicated.
			while (get_node_from(fd) != nullptr)
				boot_close(fd);
		}
	}

	// Returns -1 cast to ino_t when the open fails and leaves boot_errno as the open set it, so
	// the caller can check the reason.
	ino_t InodeOf(const char* path)
	{
		int fd = boot_open(path, BOOT_O_RDONLY);
		if (fd < 0)
			return (ino_t)-1;
		// The inode is read before the close, since the slot no longer leads to the node
		// afterwards.
		ino_t inode = get_node_from(fd)->Inode();
		boot_close(fd);
		return inode;
	}

	TestEnvironment		fEnvironment;
	MemoryDirectory*	fVolume;
};

}	// namespace


TEST_F(VfsTest, ResolvesPathsLikeThePosixCalls)
{
	struct Case {
		const char*	path;
		ino_t		inode;		// -1: must fail
		status_code	error;
	};
	const Case cases[] = {
		{ "/vol/file", 2, 0 },
		{ "/boot/file", 2, 0 },			// links of the root first
		{ "/vol//lib///libc.so", 4, 0 },
		{ "/vol/lib/", 3, 0 },
		{ "/vol/file/", 2, 0 },			// trailing slash is ignored
		{ "/vol/file/x", (ino_t)-1, V_NOT_ALLOWED },
		{ "/vol/missing", (ino_t)-1, V_ENTRY_NOT_FOUND },
		{ "/nothing/file", (ino_t)-1, V_ENTRY_NOT_FOUND },
		{ "/vol/abs", 4, 0 },			// absolute link target from gRoot
		{ "/vol/rel", 4, 0 },			// relative to the link's directory
		{ "/vol/loop1", (ino_t)-1, V_LINK_LIMIT },
		{ "/vol/loop1/x", (ino_t)-1, V_LINK_LIMIT },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.path);
		// Cleared for each row so that an error left by an earlier path cannot satisfy the check.
		// Rows that succeed do not compare the error.
		boot_errno = 0;
		ino_t inode = InodeOf(c.path);
		EXPECT_EQ(inode, c.inode);
		if (c.inode == (ino_t)-1) {
			EXPECT_EQ(boot_errno, c.error) << boot_strerror(boot_errno);
		}
	}
	// One slash and 1024 letters make 1025 characters, which must be refused for length and not
	// reported as a missing entry.
	std::string longPath(1025, 'a');
	longPath[0] = '/';
	EXPECT_EQ(boot_open(longPath.c_str(), BOOT_O_RDONLY), -1);
	EXPECT_EQ(boot_errno, V_NAME_TOO_LONG);
}


TEST_F(VfsTest, DescriptorTableHas64SlotsAndDupSharesOne)
{
	std::vector<int> fds;
	for (int i = 0; i < MAX_VFS_DESCRIPTORS; i++) {
		int fd = boot_open("/vol/file", BOOT_O_RDONLY);
		ASSERT_EQ(fd, i);
		fds.push_back(fd);
	}
	// With the table full the open fails with the general V_ERROR, although the file itself
	// exists.
	EXPECT_EQ(boot_open("/vol/file", BOOT_O_RDONLY), -1);
	EXPECT_EQ(boot_errno, V_ERROR);

	boot_close(3);
	int fd = boot_open("/vol/file", BOOT_O_RDONLY);
	EXPECT_EQ(fd, 3);						// lowest free slot
	// Duplicating returns the same number instead of a new slot, so slot 3 now needs two closes;
	// the third one below fails.
	EXPECT_EQ(boot_dup(3), 3);
	EXPECT_EQ(boot_close(3), 0);
	EXPECT_NE(get_node_from(3), nullptr);	// still open once more
	EXPECT_EQ(boot_close(3), 0);
	EXPECT_EQ(get_node_from(3), nullptr);
	EXPECT_EQ(boot_close(3), -1);
	EXPECT_EQ(boot_errno, V_FILE_ERROR);

	// Both sides of the table are probed: -1 lies just below the first slot and 64 just past the
	// last of 64.
	for (int bad : { -1, 64, 1000 }) {
		char buffer[4];
		EXPECT_EQ(boot_read(bad, buffer, 4), -1);
		EXPECT_EQ(boot_errno, V_FILE_ERROR);
		EXPECT_EQ(get_node_from(bad), nullptr);
	}
}


// However many disks and partitions stay open (a mounted volume holds
// one), the top slots are left to the files and directories the boot
// reads; those may also take what the disks left free.
TEST_F(VfsTest, DisksLeaveTheTopSlotsToFiles)
{
	static const uint8 kData[512] = {};
	MemoryDisk disk(kData, sizeof(kData), "disk");
	const int kDiskSlots = MAX_VFS_DESCRIPTORS - VFS_FILE_DESCRIPTORS;
	for (int i = 0; i < kDiskSlots; i++)
		ASSERT_EQ(open_node(&disk, O_RDONLY), i);
	// Fails although the top VFS_FILE_DESCRIPTORS slots are still free, because disks may not use
	// them.
	EXPECT_LT(open_node(&disk, O_RDONLY), 0);

	for (int i = kDiskSlots; i < MAX_VFS_DESCRIPTORS - 1; i++)
		ASSERT_EQ(boot_open("/vol/file", BOOT_O_RDONLY), i);
	EXPECT_EQ(boot_open("/vol/lib", BOOT_O_RDONLY), MAX_VFS_DESCRIPTORS - 1);
	EXPECT_EQ(boot_open("/vol/file", BOOT_O_RDONLY), -1);

	// a slot a disk gave back is a file's as well
	boot_close(5);
	EXPECT_EQ(boot_open("/vol/file", BOOT_O_RDONLY), 5);
	boot_close(5);
	EXPECT_EQ(open_node(&disk, O_RDONLY), 5);
	// Frees the lowest of the top slots while the lower ones are all taken, slot 5 by the disk
	// again. The disk must still be refused, so the limit depends on the slot's position and not
	// on how many are free.
	boot_close(kDiskSlots);
	EXPECT_LT(open_node(&disk, O_RDONLY), 0);

	// The disk is a local object, so its slots must be emptied before the test body ends; TearDown
	// runs later and would close a node that no longer exists. Slots holding files are left to
	// TearDown.
	for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++) {
		while (get_node_from(fd) == &disk)
			boot_close(fd);
	}
}


TEST_F(VfsTest, ReadSeekAndStat)
{
	int fd = boot_open("/vol/file", BOOT_O_RDONLY);
	ASSERT_GE(fd, 0);
	char buffer[16] = {};
	// The file has 10 bytes: this read takes 4, the next asks for 16 and gets the remaining 6, and
	// the one after returns 0 for the end, not an error.
	EXPECT_EQ(boot_read(fd, buffer, 4), 4);
	EXPECT_EQ(std::string(buffer, 4), "0123");
	EXPECT_EQ(boot_read(fd, buffer, 16), 6);			// continues at the offset
	EXPECT_EQ(boot_read(fd, buffer, 16), 0);
	EXPECT_EQ(boot_read_pos(fd, 8, buffer, 16), 2);		// position left alone
	EXPECT_EQ(boot_lseek(fd, 0, BOOT_SEEK_CUR), 10);
	EXPECT_EQ(boot_lseek(fd, 0, BOOT_SEEK_END), 10);
	// From 10 back by 3 gives 7. A target below zero and an unknown seek mode are both refused
	// with V_FILE_ERROR.
	EXPECT_EQ(boot_lseek(fd, -3, BOOT_SEEK_CUR), 7);
	EXPECT_EQ(boot_lseek(fd, -1, BOOT_SEEK_SET), -1);
	EXPECT_EQ(boot_errno, V_FILE_ERROR);
	EXPECT_EQ(boot_lseek(fd, 0, 7), -1);
	EXPECT_EQ(boot_errno, V_FILE_ERROR);

	struct boot_stat st;
	EXPECT_EQ(boot_fstat(fd, &st), 0);
	EXPECT_EQ(st.st_size, 10);
	EXPECT_EQ(st.st_ino, 2u);
	EXPECT_EQ(st.st_mode, (uint32)BOOT_S_IFREG);
	EXPECT_EQ(st.st_nlink, 1u);
	EXPECT_EQ(st.st_kept, 0u);		// a node that keeps no permissions or times
	EXPECT_EQ(boot_fstat(fd, nullptr), -1);
	EXPECT_EQ(boot_errno, V_BAD_VALUE);
	// The descriptor was opened for reading only, while the volume itself accepts writes.
	EXPECT_EQ(boot_ftruncate(fd, 0), -1);
	EXPECT_EQ(boot_errno, V_FILE_ERROR);
	boot_close(fd);
}


TEST_F(VfsTest, ReaddirSkipsUnknownEntriesAndGivesDotsTheDirectoryInode)
{
	boot_DIR* dir = boot_opendir("/vol");
	ASSERT_NE(dir, nullptr);
	std::vector<std::pair<std::string, uint64>> seen;
	while (boot_dirent* entry = boot_readdir(dir))
		seen.emplace_back(entry->d_name, entry->d_ino);
	// The end of the directory is a null entry with V_ENTRY_NOT_FOUND in boot_errno, so a null
	// alone does not tell the end from a bad argument, which gives V_BAD_VALUE.
	EXPECT_EQ(boot_errno, V_ENTRY_NOT_FOUND);
	// Entries come in the order they were added, after the two dots. Both dots carry inode 1, that
	// of the volume, and links show their own inodes, not those of their targets.
	std::vector<std::pair<std::string, uint64>> expected = {
		{ ".", 1 }, { "..", 1 }, { "file", 2 }, { "lib", 3 }, { "abs", 6 },
		{ "rel", 7 }, { "loop1", 8 }, { "loop2", 9 } };
	EXPECT_EQ(seen, expected);		// "ghost" is skipped

	boot_rewinddir(dir);
	ASSERT_NE(boot_readdir(dir), nullptr);
	EXPECT_STREQ(boot_readdir(dir)->d_name, "..");
	EXPECT_EQ(boot_closedir(dir), 0);

	EXPECT_EQ(boot_opendir("/vol/file"), nullptr);
	EXPECT_EQ(boot_errno, V_NOT_A_DIRECTORY);
	EXPECT_EQ(boot_readdir(nullptr), nullptr);
	EXPECT_EQ(boot_errno, V_BAD_VALUE);
	// Closing null succeeds, unlike reading from it.
	EXPECT_EQ(boot_closedir(nullptr), 0);
}


TEST_F(VfsTest, RootListsVolumesButNotLinks)
{
	MemoryDirectory* second = new MemoryDirectory("second", 50);
	gRoot->AddVolume(second, nullptr);
	second->Release();

	boot_DIR* dir = boot_opendir("/");
	ASSERT_NE(dir, nullptr);
	std::vector<std::string> names;
	while (boot_dirent* entry = boot_readdir(dir))
		names.push_back(entry->d_name);
	boot_closedir(dir);
	// The comparison is exact: "boot" resolves in paths but is not listed, and the root's listing
	// has no dot entries.
	EXPECT_EQ(names, (std::vector<std::string>{ "vol", "second" }));

	// A made-up non-null value, never dereferenced, proves that the call overwrites the pointer
	// with the null partition given to AddVolume.
	boot::Partition* partition = (boot::Partition*)0x1234;
	EXPECT_EQ(gRoot->GetPartitionFor(fVolume, &partition), V_OK);
	EXPECT_EQ(partition, nullptr);
	EXPECT_EQ(gRoot->GetPartitionFor(gRoot, &partition), V_ENTRY_NOT_FOUND);

	// the root is a directory like any other: it gives the base answers
	expect_node_answers(gRoot);
}


TEST_F(VfsTest, CreateAndExclusiveOpen)
{
	// Exclusive creation must fail on an existing file even though the same path opens normally
	// without those flags.
	EXPECT_EQ(boot_open("/vol/file", BOOT_O_RDONLY | BOOT_O_CREAT | BOOT_O_EXCL, 0644), -1);
	EXPECT_EQ(boot_errno, V_FILE_EXISTS);

	int fd = boot_open("/vol/new", BOOT_O_RDWR | BOOT_O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(boot_write(fd, "abc", 3), 3);
	boot_close(fd);
	fd = boot_open("/vol/new", BOOT_O_RDONLY);
	ASSERT_GE(fd, 0);
	// The size is read through a fresh descriptor, which shows that the 3 bytes belong to the node
	// and outlive the one that wrote them.
	EXPECT_EQ(get_node_from(fd)->Size(), 3);
	boot_close(fd);

	EXPECT_EQ(boot_open("/vol/file/new", BOOT_O_RDWR | BOOT_O_CREAT, 0644), -1);
	EXPECT_EQ(boot_errno, V_NOT_ALLOWED);
	// Creation makes only the last component; a missing parent directory is an error and is not
	// created on the way.
	EXPECT_EQ(boot_open("/vol/missing/new", BOOT_O_RDWR | BOOT_O_CREAT, 0644), -1);
	EXPECT_EQ(boot_errno, V_ENTRY_NOT_FOUND);

	// a read-only file system refuses creation
	MemoryDirectory* readOnly = new MemoryDirectory("ro", 60, false);
	gRoot->AddVolume(readOnly, nullptr);
	readOnly->Release();
	EXPECT_EQ(boot_open("/ro/new", BOOT_O_RDWR | BOOT_O_CREAT, 0644), -1);
	EXPECT_EQ(boot_errno, V_READ_ONLY_DEVICE);
}


TEST_F(VfsTest, MemoryDiskReadsWithinItsBuffer)
{
	static const uint8 data[] = { 1, 2, 3, 4, 5 };
	MemoryDisk* disk = new MemoryDisk(data, sizeof(data),
		"a name that is certainly longer than sixty-four characters, cut");
	uint8 buffer[8];
	// Offset 3 of 5 bytes leaves 2, so the 8 asked for are cut to the values 4 and 5. Starting
	// exactly at the end gives 0, and a negative offset is an error.
	EXPECT_EQ(disk->ReadAt(nullptr, 3, buffer, 8), 2);
	EXPECT_EQ(buffer[1], 5);
	EXPECT_EQ(disk->ReadAt(nullptr, 5, buffer, 8), 0);
	EXPECT_EQ(disk->ReadAt(nullptr, -1, buffer, 8), V_BAD_VALUE);
	EXPECT_EQ(disk->WriteAt(nullptr, 0, buffer, 1), V_NOT_ALLOWED);
	char name[80];
	EXPECT_EQ(disk->GetName(name, sizeof(name)), V_OK);
	EXPECT_EQ(boot_strlen(name), 63u);
	EXPECT_EQ(disk->GetName(nullptr, 0), V_BAD_VALUE);
	disk->Release();
}
