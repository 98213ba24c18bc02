// Symbolic links: inline and long targets, and paths through them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "node_answers.h"
#include "yfs_test_support.h"

// Checks symbolic links at two levels against one image built and mounted for each test: first on
// the nodes, through ReadLink and refused reads and writes, then by path, through open, fstat and
// readdir. Expected inode numbers come from fLayout, which MakeImage fills, so SetUp must succeed
// before either test body can use them.
class YfsLinkTest : public YfsImageTest {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(MakeImage(
			"text system/readme hello\n"
			"link short system/readme\n"
			"link inline-full " + fInlineFull + "\n"
			"link long " + fLong + "\n"
			"link system/up ..\n"
			"link absolute /Links/system/readme\n"
			"link loop loop\n",
			"--block-size 1024 --name Links"));
		fVolume = new MountedYfs(Image());
		ASSERT_EQ(fVolume->Status(), V_OK);
	}

	void TearDown() override
	{
		delete fVolume;
	}

	// 143 bytes and the terminator fill the inline area
	const std::string	fInlineFull = std::string(139, 'i') + "/end";
	// too long for the inode: the target is the file's data
	const std::string	fLong = "system/" + std::string(1500, 'l');
	// Stays null if MakeImage fails: the test body is then skipped, but TearDown still runs and
	// its delete of null does nothing.
	MountedYfs*			fVolume = nullptr;
};


TEST_F(YfsLinkTest, TargetsAreReadInlineOrFromTheData)
{
	ASSERT_EQ(fInlineFull.size(), 143u);
	struct Case {
		const char*	path;
		std::string	target;
	} cases[] = {
		{ "short", "system/readme" },
		{ "inline-full", fInlineFull },
		{ "long", fLong },
		{ "system/up", ".." },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.path);
		Node* link = fVolume->Find(test.path);
		ASSERT_NE(link, nullptr);
		EXPECT_EQ(link->Type(), BOOT_S_IFLNK);
		EXPECT_EQ(link->Inode(), fLayout.entries[std::string("/")
			+ test.path].id);

		// The longest target is 7 + 1500 = 1507 bytes, so every target fits here with its
		// terminator.
		char buffer[2048];
		ASSERT_EQ(link->ReadLink(buffer, sizeof(buffer)), V_OK);
		EXPECT_EQ(std::string(buffer), test.target);

		// cut to the buffer and terminated
		boot_memset(buffer, 'x', sizeof(buffer));
		// Size 8 leaves room for seven characters and the terminator: "system/readme" comes back
		// as "system/", while ".." is short enough to stay whole. The 'x' at index 8 shows that
		// nothing was written past the given size.
		ASSERT_EQ(link->ReadLink(buffer, 8), V_OK);
		EXPECT_EQ(std::string(buffer), test.target.substr(0, 7));
		EXPECT_EQ(buffer[8], 'x');
		// One byte holds just the terminator and still succeeds; with zero bytes not even that
		// fits, hence the error.
		ASSERT_EQ(link->ReadLink(buffer, 1), V_OK);
		EXPECT_EQ(buffer[0], '\0');
		EXPECT_EQ(link->ReadLink(buffer, 0), V_BAD_VALUE);

		// a link's data is not read or written as a file
		EXPECT_EQ(link->ReadAt(nullptr, 0, buffer, sizeof(buffer)),
			V_NOT_ALLOWED);
		EXPECT_EQ(link->WriteAt(nullptr, 0, buffer, 1), V_NOT_ALLOWED);
		expect_node_answers(link);
		link->Release();
	}

	Node* file = fVolume->Find("system/readme");
	ASSERT_NE(file, nullptr);
	expect_node_answers(file);
	EXPECT_EQ(file->WriteAt(nullptr, 0, "x", 1), V_READ_ONLY_DEVICE);
	char buffer[16];
	EXPECT_EQ(file->ReadLink(buffer, sizeof(buffer)), V_BAD_VALUE);
	file->Release();
}


// Through the VFS: the volume in gRoot under its name, paths resolved with
// link traversal.
TEST_F(YfsLinkTest, PathsFollowLinks)
{
	// The paths below start with the volume's name, as does the target of "absolute", so they
	// resolve only once the volume is added.
	ASSERT_EQ(gRoot->AddVolume(fVolume->Root(), &fVolume->Partition()), V_OK);

	struct Case {
		const char*	path;
		const char*	content;	// null: the open fails
	} cases[] = {
		{ "/Links/system/readme", "hello" },
		{ "/Links/short", "hello" },
		{ "/Links/absolute", "hello" },
		{ "/Links/system/up/short", "hello" },
		{ "/Links/loop", nullptr },
		{ "/Links/long", nullptr },			// names nothing
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.path);
		int fd = boot_open(test.path, BOOT_O_RDONLY);
		if (test.content == nullptr) {
			EXPECT_LT(fd, 0);
			continue;
		}
		ASSERT_GE(fd, 0);
		// Zeroed because the read adds no terminator, and EXPECT_STREQ needs one after the five
		// bytes.
		char buffer[64] = {};
		EXPECT_EQ(boot_read(fd, buffer, sizeof(buffer)),
			(ssize_t)boot_strlen(test.content));
		EXPECT_STREQ(buffer, test.content);
		struct boot_stat status;
		ASSERT_EQ(boot_fstat(fd, &status), 0);
		// The descriptor describes the file at the end of the path: opening "/Links/short" must
		// report the inode of "/system/readme", not the link's own.
		EXPECT_EQ(status.st_mode & BOOT_S_IFMT, (uint32_t)BOOT_S_IFREG);
		EXPECT_EQ(status.st_nlink, 1u);
		EXPECT_EQ(status.st_ino, (uint64_t)fLayout.entries["/system/readme"].id);
		EXPECT_EQ(status.st_size, 5);
		boot_close(fd);
	}

	// readdir gives every entry its inode
	boot_DIR* dir = boot_opendir("/Links/system");
	ASSERT_NE(dir, nullptr);
	std::vector<std::pair<std::string, uint64_t>> entries;
	while (boot_dirent* entry = boot_readdir(dir))
		entries.push_back({ entry->d_name, entry->d_ino });
	boot_closedir(dir);
	uint64_t system = fLayout.entries["/system"].id;
	// Comparing vectors checks the order too. Unlike open, readdir does not follow "up" but
	// reports the link's own inode.
	EXPECT_EQ(entries, (std::vector<std::pair<std::string, uint64_t>>{
		{ ".", system }, { "..", system },
		{ "readme", (uint64_t)fLayout.entries["/system/readme"].id },
		{ "up", (uint64_t)fLayout.entries["/system/up"].id } }));
}
