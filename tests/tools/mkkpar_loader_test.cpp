// Packages written by the mkkpar writer, mounted with the loader's own
// package file system and read back through its nodes: every entry in
// package order, file by file and byte for byte, links and modes, in every
// heap form.
#include <boot/packagefs.h>
#include <boot/vfs.h>
#include <host_scratch.h>
#include <loader_libc.h>
#include <memory_fs.h>
#include <node_path.h>
#include <test_environment.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package.h"
#include "pattern.h"

namespace {

// The bytes the loader should give back for an entry. Pattern content is generated again from the
// entry's seed, starting at position 0, and an entry without content counts as an empty file.
std::string content_of(const kpar::Entry& entry)
{
	switch (entry.content) {
		case kpar::ContentKind::Text:
			return entry.text;
		case kpar::ContentKind::Pattern:
		{
			std::string bytes(entry.size, '\0');
			mkyfs_pattern_fill(entry.seed, 0, (uint8_t*)bytes.data(),
				bytes.size());
			return bytes;
		}
		case kpar::ContentKind::HostFile:
		{
			std::string bytes;
			fixture::get_file(entry.hostPath, &bytes);
			return bytes;
		}
		case kpar::ContentKind::None:
			break;
	}
	return std::string();
}

// the names of a directory node in its listing order, without "." and ".."
std::vector<std::string> names_of(Directory* directory)
{
	std::vector<std::string> names;
	void* cookie = nullptr;
	if (directory->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return names;
	char name[256];
	// A status other than V_OK ends the listing. A name of 255 bytes and its NUL just fit the
	// buffer.
	while (directory->GetNextEntry(cookie, name, sizeof(name)) == V_OK) {
		if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
			names.push_back(name);
	}
	directory->Close(cookie);
	return names;
}

// A file read in pieces that do not line up with the heap's chunks.
std::string read_node(Node* node)
{
	// Failures come back as marker texts, so the caller's comparison with the expected content
	// fails without a separate error path.
	void* cookie = nullptr;
	if (node->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return "<cannot open>";
	std::string bytes;
	char buffer[40000];
	while (true) {
		// The length read so far is the next offset, so short reads are fine. A second full read
		// covers 40000 to 79999 and so crosses the chunk length of 65536.
		ssize_t size = node->ReadAt(cookie, (off_t)bytes.size(), buffer,
			sizeof(buffer));
		if (size < 0) {
			bytes = "<read error>";
			break;
		}
		if (size == 0)
			break;
		bytes.append(buffer, (size_t)size);
	}
	node->Close(cookie);
	return bytes;
}

// Compares the names and their order first, then looks up each child, checks it by type and
// descends into directories. A fatal assertion leaves just this call; the callers above go on with
// their next child.
void expect_directory(Directory* directory, const kpar::Entry& source)
{
	std::vector<std::string> expected;
	for (const kpar::Entry* child : source.children)
		expected.push_back(child->name);
	EXPECT_EQ(names_of(directory), expected) << source.Path();

	for (const kpar::Entry* child : source.children) {
		SCOPED_TRACE(child->Path());
		// A link has to come back as the link itself, since its type and target are checked below.
		Node* node = directory->LookupDontTraverse(child->name.c_str());
		ASSERT_NE(node, nullptr);
		if (child->type == kpar::EntryType::Directory) {
			EXPECT_EQ(node->Type(), BOOT_S_IFDIR);
			expect_directory(static_cast<Directory*>(node), *child);
		} else if (child->type == kpar::EntryType::Link) {
			EXPECT_EQ(node->Type(), BOOT_S_IFLNK);
			char target[1024];
			ASSERT_EQ(node->ReadLink(target, sizeof(target)), V_OK);
			EXPECT_EQ(std::string(target), child->target);
		} else {
			EXPECT_EQ(node->Type(), BOOT_S_IFREG);
			// The contents are compared inside EXPECT_TRUE, so a mismatch does not print hundreds
			// of kilobytes.
			std::string expected = content_of(*child);
			EXPECT_EQ(node->Size(), (off_t)expected.size());
			EXPECT_TRUE(read_node(node) == expected);
		}
		node->Release();
	}
}

// Sizes lie around the format's limits: 65536 is one chunk's length, 65537 is one byte more, 8
// bytes still go inline, and 400000 spans several chunks. The 14 nested directories and the 3000
// generated files give a long path and a long listing.
const char* const kTree =
	"text README packaged system\\n\n"
	"dir system/add-ons/kernel/boot\n"
	"file system/kernel_x86_64 400000 1 0755\n"
	"file system/add-ons/kernel/boot/disk 65536 2\n"
	"file system/add-ons/kernel/boot/bus 65537 3\n"
	"file system/add-ons/kernel/boot/tiny 8 4\n"
	"file system/add-ons/kernel/boot/empty 0\n"
	"text system/settings/kernel/drivers/kernel loader_debug true\n"
	"link system/lib/libroot.so ../kernel_x86_64\n"
	"many system/data 3000 f 700\n"
	"dir deep/a/b/c/d/e/f/g/h/i/j/k/l/m 0700\n"
	"text deep/a/b/c/d/e/f/g/h/i/j/k/l/m/bottom end\n"
	"attr README note 0x43535452 an attribute of more than eight bytes\n";

// Writes the tree in each heap form and reads every entry back through the
// loader's package file system.
void expect_round_trips(const kpar::SourceTree& tree,
	const kpar::PackageInfo& info, const fixture::Scratch& scratch)
{
	// At level 0 zlib output is no smaller than its input, so that case covers raw chunks in a
	// package marked as compressed.
	struct Case {
		const char*	name;
		bool		compress;
		int			level;
	} cases[] = {
		{ "zlib level 9", true, 9 },
		{ "zlib level 0", true, 0 },
		{ "uncompressed", false, 0 },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		std::string path = scratch.Join(std::string(test.name) + ".kpar");
		unlink(path.c_str());
		kpar::HeapOptions options;
		options.compress = test.compress;
		options.level = test.level;
		kpar::WriteSummary summary;
		std::string error;
		ASSERT_TRUE(kpar::write_package_file(path, false, tree, info, options,
			&summary, &error)) << error;
		std::string bytes;
		ASSERT_TRUE(fixture::get_file(path, &bytes));

		TestEnvironment environment;
		MemoryDirectory* system = new MemoryDirectory("system", 1);
		system->AddFile("kavro.kpar", bytes, 2);
		int fd = open_from(system, "kavro.kpar", BOOT_O_RDONLY);
		ASSERT_GE(fd, 0);
		Directory* root = nullptr;
		status_code status = packagefs_mount_file(fd, system, root);
		// The descriptor is closed before the tree is read, so the mounted file system must work
		// without the caller's descriptor.
		boot_close(fd);
		ASSERT_EQ(status, V_OK);
		ASSERT_NE(root, nullptr);
		expect_directory(root, *tree.Root());
		root->Release();
		system->Release();
	}
}

TEST(MkkparThroughTheLoader, DescribedTreesMountAndReadBack)
{
	fixture::Scratch scratch("kavro-mkkpar-loader");
	std::string description = scratch.Join("tree.desc");
	ASSERT_TRUE(fixture::put_file(description, kTree));
	kpar::SourceTree tree;
	kpar::PackageInfo info;
	std::string error;
	ASSERT_TRUE(tree.LoadDescription(description, &info, &error)) << error;
	ASSERT_TRUE(info.Set("name", "kavro", &error));
	ASSERT_TRUE(info.Set("package-version", "1.0-1", &error));
	ASSERT_TRUE(info.Set("user", "daemon:Daemon:/var:/bin/sh:a,b", &error));
	expect_round_trips(tree, info, scratch);
}

// A real tree: the host's C headers, thousands of text files and links.
TEST(MkkparThroughTheLoader, HostHeaderTreeMountsAndReadsBack)
{
	fixture::Scratch scratch("kavro-mkkpar-loader");
	kpar::SourceTree tree;
	std::string error;
	ASSERT_TRUE(tree.LoadHostDirectory("/usr/include", &error)) << error;
	// Guards against a host with few headers installed, where the round trip would prove little.
	ASSERT_GT(tree.Entries().size(), 1000u);
	kpar::PackageInfo info;
	ASSERT_TRUE(info.Set("name", "headers", &error));
	expect_round_trips(tree, info, scratch);
}

}	// namespace
