// Boot archives made by GNU tar and gzip, listed and read through the
// loader's module and compared with the files they were made from.
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "node_answers.h"
#include "tar_fixture.h"

using fixture::quote;
namespace fs = std::filesystem;

namespace {

// what tar -t lists, each directory's children in the order they first
// appear
struct ArchiveListing {
	// Full paths in tar's order, without the trailing slash of directories.
	std::vector<std::string>						members;
	std::map<std::string, std::vector<std::string>>	children;
};


// Splits each path and enters every component under its parent: "system/lib/libroot.so" puts
// "system" under "", "lib" under "system" and "libroot.so" under "system/lib". A directory without
// children gets no key of its own, apart from the root.
ArchiveListing
read_listing(const std::string& output)
{
	ArchiveListing listing;
	listing.children[""];
	std::istringstream lines(output);
	std::string line;
	while (std::getline(lines, line)) {
		// tar ends directory names with a slash, which would otherwise yield an empty last
		// component.
		while (!line.empty() && line.back() == '/')
			line.pop_back();
		if (line.empty())
			continue;
		listing.members.push_back(line);
		std::string parent;
		size_t start = 0;
		while (true) {
			size_t slash = line.find('/', start);
			// For the last component slash is npos; the length is then far too large and substr
			// stops at the end of the line.
			std::string name = line.substr(start, slash - start);
			std::vector<std::string>& children = listing.children[parent];
			// Later members repeat their parent directories, so a name is added only the first
			// time.
			if (std::find(children.begin(), children.end(), name)
					== children.end())
				children.push_back(name);
			if (slash == std::string::npos)
				break;
			parent = line.substr(0, slash);
			start = slash + 1;
		}
	}
	return listing;
}


void
make_tree(const std::string& root)
{
	// The sizes lie around the 512-byte tar block: 512 needs no padding and 513 spills into a
	// second block. "after" follows these in the archive, so a wrongly rounded size would make it
	// unreadable.
	const std::vector<std::pair<std::string, size_t>> files = {
		{ "kernel_x86_64", 100 * 1024 },
		{ "empty", 0 },
		{ "one", 1 },
		{ "five hundred", 500 },
		{ "block", 512 },
		{ "block plus one", 513 },
		{ "after", 7 },
		{ "system/lib/libroot.so", 20000 },
		{ "system/add-ons/kernel/file_systems/fat", 3000 },
		// a path of exactly 100 bytes: the name field holds no NUL
		{ "names/" + std::string(94, 'n'), 10 },
		{ "names/" + std::string(40, 'm'), 11 },
	};
	uint64 seed = 1;
	// Each file gets its own seed, so data taken from another file's place shows up as a
	// difference.
	for (const auto& file : files) {
		fs::create_directories(fs::path(root + "/" + file.first).parent_path());
		fixture::put_file(root + "/" + file.first,
			fixture::pattern(seed++, file.second));
	}
	fs::create_directories(root + "/links");
	fs::create_directories(root + "/system/empty directory");
	fs::create_symlink("../system/lib/libroot.so", root + "/links/relative");
	fs::create_symlink("/boot/system", root + "/links/absolute");
	// 100 bytes fill the header's link name field completely, leaving no NUL to end it.
	fs::create_symlink(std::string(100, 't'), root + "/links/long");
}

}	// namespace


// For each case the tree is packed, compressed, placed in an image and mounted; then tar's own
// listing gives the expected directories, and the source tree the expected types, contents and
// link targets.
TEST_F(TarTest, ArchivesMadeByGnuTarListAndRead)
{
	std::string root = Path("tree");
	make_tree(root);
	const struct {
		const char*	what;
		const char*	format;
		const char*	gzip;
		uint64		offset;
	} kCases[] = {
		{ "ustar at 0", "ustar", "-9", 0 },
		{ "GNU form at 0", "gnu", "-1", 0 },
		{ "ustar at 320 KiB", "ustar", "-6", 327680 },
		{ "GNU form at 320 KiB, named member", "gnu", "", 327680 },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		std::string archive = Path("boot.tar");
		std::string output;
		ASSERT_EQ(fixture::shell("tar --format=" + std::string(testCase.format)
			+ " --sort=name -cf " + quote(archive) + " -C " + quote(root)
			+ " kernel_x86_64 empty one 'five hundred' block 'block plus one'"
			" after system links names", &output), 0) << output;
		ASSERT_EQ(fixture::shell("tar -tf " + quote(archive), &output), 0)
			<< output;
		ArchiveListing listing = read_listing(output);
		// 7 files at the top, 8 members for system, 4 for links and 3 for names, directories
		// included.
		ASSERT_EQ(listing.members.size(), 22u) << output;

		// gzip with a file name in the header unless told otherwise
		std::string compressed = Path("boot.tar.gz");
		// gzip does not overwrite an existing output file without -f, so the one from the previous
		// case has to go first.
		ASSERT_EQ(fixture::shell("rm -f " + quote(compressed) + " && gzip -k "
			+ testCase.gzip + " " + quote(archive), &output), 0) << output;
		std::string bytes;
		ASSERT_TRUE(fixture::get_file(compressed, &bytes));
		std::string image = Path("partition.img");
		ASSERT_TRUE(make_partition(image, bytes, testCase.offset,
			2 * 1024 * 1024));

		// The mount is given the image from its start in every case, so the module itself has to
		// find an archive that begins at 320 KiB.
		MountedTar mount(image);
		ASSERT_EQ(mount.Status(), V_OK);
		char name[64];
		EXPECT_EQ(mount.Root()->GetName(name, sizeof(name)), V_OK);
		EXPECT_STREQ(name, "Boot from CD-ROM");

		// The key "" is the root. The vectors are compared whole, so order counts and an extra or
		// missing name fails.
		for (const auto& directory : listing.children) {
			SCOPED_TRACE("directory /" + directory.first);
			Node* node = mount.Find(directory.first);
			ASSERT_NE(node, nullptr);
			ASSERT_EQ(node->Type(), BOOT_S_IFDIR);
			EXPECT_EQ(list_directory(static_cast<::Directory*>(node)),
				directory.second);
			node->Release();
		}

		std::vector<ino_t> inodes;
		for (const std::string& member : listing.members) {
			SCOPED_TRACE("member " + member);
			std::string source = root + "/" + member;
			Node* node = mount.Find(member);
			ASSERT_NE(node, nullptr);
			expect_node_answers(node);
			inodes.push_back(node->Inode());
			// symlink_status looks at the link itself; following it would fail for targets that
			// don't exist, such as that of links/long.
			fs::file_status status = fs::symlink_status(source);
			if (fs::is_symlink(status)) {
				std::string target = fs::read_symlink(source).string();
				EXPECT_EQ(node->Type(), BOOT_S_IFLNK);
				// The size includes the NUL: "/boot/system" has 12 characters and reports 13.
				EXPECT_EQ(node->Size(), (off_t)target.size() + 1);
				char buffer[128];
				EXPECT_EQ(node->ReadLink(buffer, sizeof(buffer)), V_OK);
				EXPECT_EQ(std::string(buffer), target);
				// the target with its NUL must fit
				EXPECT_EQ(node->ReadLink(buffer, target.size()),
					V_BUFFER_OVERFLOW);
				EXPECT_EQ(node->ReadAt(nullptr, 0, buffer, 10), V_NOT_ALLOWED);
			} else if (fs::is_directory(status)) {
				EXPECT_EQ(node->Type(), BOOT_S_IFDIR);
			} else {
				std::string expected;
				ASSERT_TRUE(fixture::get_file(source, &expected));
				EXPECT_EQ(node->Type(), BOOT_S_IFREG);
				std::string content;
				EXPECT_TRUE(read_whole(node, &content));
				// Compared outside the macro, so a mismatch does not print up to 100 KiB of binary
				// data.
				EXPECT_TRUE(content == expected) << "the contents differ";
				EXPECT_EQ(node->WriteAt(nullptr, 0, "x", 1), V_READ_ONLY_DEVICE);
			}
			node->Release();
		}
		// unique compares neighbours only, hence the sort; it returns the end when it found no
		// duplicate.
		std::sort(inodes.begin(), inodes.end());
		EXPECT_EQ(std::unique(inodes.begin(), inodes.end()), inodes.end())
			<< "node ids are unique";
	}
}
