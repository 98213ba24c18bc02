/*
 * The package file system over packages in a memory volume: the tree as
 * the package holds it, file data byte for byte, the node operations, and
 * both blacklists.
 */
#include <gtest/gtest.h>

#include <boot/PathBlacklist.h>
#include <boot/heap.h>
#include <boot/packagefs.h>
#include <loader_libc.h>
#include <pthread.h>

#include "node_answers.h"
#include "kpar_builder.h"
#include "memory_fs.h"
#include "node_path.h"
#include "package_tree.h"
#include "test_environment.h"

using namespace kpar_test;

namespace {

// Runs of 100 bytes alternate between repeated text and pseudo-random bytes: 0 to 99 are text, 100
// to 199 random, and byte 200 is text again, "kavro\n"[200 % 6] = 'v'. The same size and seed give
// the same bytes, so tests recompute the expected content.
Bytes
sample_bytes(size_t size, uint32_t seed)
{
	Bytes bytes(size, '\0');
	uint32_t state = seed;
	for (size_t i = 0; i < size; i++) {
		state = state * 1103515245 + 12345;
		bytes[i] = (i / 100) % 2 == 0 ? "kavro\n"[i % 6] : (char)(state >> 24);
	}
	return bytes;
}

// The order here is the order a mounted tree must list, which is why it is not alphabetical.
// sample_listing repeats it by hand and has to change with it, as do the sizes and seeds used in
// the tests.
std::vector<Entry>
sample_tree()
{
	return {
		Entry::Directory("add-ons", {
			Entry::Directory("kernel", {
				Entry::Directory("drivers", {
					Entry::Directory("foo", {
						Entry::File("foo.ko", sample_bytes(3000, 1)),
					}),
					Entry::File("bar", "bar driver"),
				}),
				Entry::File("bus", sample_bytes(70000, 2)),
			}),
		}),
		Entry::Directory("kernel", {
			Entry::File("kernel_x86_64", sample_bytes(200000, 3)),
			Entry::File("empty", ""),
			Entry::File("inline", "8 bytes!"),
			Entry::Link("link10", "0123456789"),
		}),
		Entry::File("README", "system package\n"),
	};
}

std::vector<std::string>
sample_listing()
{
	return {
		"add-ons/", "add-ons/kernel/", "add-ons/kernel/drivers/",
		"add-ons/kernel/drivers/foo/", "add-ons/kernel/drivers/foo/foo.ko",
		"add-ons/kernel/drivers/bar", "add-ons/kernel/bus",
		"kernel/", "kernel/kernel_x86_64", "kernel/empty", "kernel/inline",
		"kernel/link10 -> 0123456789", "README",
	};
}


class PackageFSTest : public testing::Test {
protected:
	void SetUp() override
	{
		// The second argument numbers the node. 1 to 4 serve the fixed entries, Mount counts up
		// from 10, and tests adding their own packages start at 100.
		fSystem = new MemoryDirectory("system", 1);
		fPackages = fSystem->AddDirectory("packages", 2);
	}

	void TearDown() override
	{
		// The root goes before the volume its package was read from.
		if (fRoot != nullptr)
			fRoot->Release();
		fSystem->Release();
	}

	void SetSettings(const std::string& text)
	{
		// Has to run before Mount, since the blacklist is applied while mounting.
		fSystem->AddDirectory("settings", 3)->AddFile("packages", text, 4);
	}

	// Replaces the root of an earlier mount. fRoot is cleared first, so it stays null when
	// mounting fails, which the damage test checks. A negative descriptor is itself the error
	// code. The descriptor is closed straight after mounting, yet files can still be read: the
	// mount does not depend on it.
	status_code Mount(const Bytes& package)
	{
		// a name of its own for every package of a test
		std::string file = "kavro-" + std::to_string(fFiles) + ".kpar";
		fPackages->AddFile(file, package, 10 + fFiles++);
		std::string name = "packages/" + file;
		int fd = open_from(fSystem, name.c_str(), BOOT_O_RDONLY);
		if (fd < 0)
			return fd;
		if (fRoot != nullptr)
			fRoot->Release();
		fRoot = nullptr;
		status_code status = packagefs_mount_file(fd, fSystem, fRoot);
		boot_close(fd);
		return status;
	}

public:
	// Public because mount_on_small_stack is no member of the fixture.
	MemoryDirectory* System() const { return fSystem; }

protected:
	TestEnvironment		fEnvironment;
	MemoryDirectory*	fSystem = nullptr;
	MemoryDirectory*	fPackages = nullptr;
	Directory*			fRoot = nullptr;
	int					fFiles = 0;
};


TEST_F(PackageFSTest, TreeAndContentsAsPackaged)
{
	for (int level : { 6, -1 }) {
		SCOPED_TRACE(level);
		ASSERT_EQ(V_OK, Mount(assemble(make_package(sample_tree()), level)));
		ASSERT_NE(nullptr, fRoot);
		EXPECT_EQ(sample_listing(), list_tree(fRoot));

		struct File {
			const char*	path;
			Bytes		content;
		};
		File files[] = {
			{ "kernel/kernel_x86_64", sample_bytes(200000, 3) },
			{ "add-ons/kernel/bus", sample_bytes(70000, 2) },
			{ "add-ons/kernel/drivers/foo/foo.ko", sample_bytes(3000, 1) },
			{ "kernel/empty", "" },
			{ "kernel/inline", "8 bytes!" },
			{ "README", "system package\n" },
		};
		for (const File& file : files) {
			SCOPED_TRACE(file.path);
			Node* node = find_node(fRoot, file.path);
			ASSERT_NE(nullptr, node);
			// For the 200000-byte kernel these mean many small reads, a few of 64 KiB, and one
			// request larger than the file.
			for (size_t readSize : { 1000, 65536, 300000 }) {
				std::string content;
				EXPECT_TRUE(read_node(node, &content, readSize));
				EXPECT_TRUE(content == file.content) << readSize;
			}
			EXPECT_EQ(BOOT_S_IFREG, node->Type());
			node->Release();
		}
	}
}


TEST_F(PackageFSTest, NodeOperations)
{
	ASSERT_EQ(V_OK, Mount(assemble(make_package(sample_tree()))));

	// the root: ".", node 1, its own parent
	char name[16];
	fRoot->GetName(name, sizeof(name));
	EXPECT_STREQ(".", name);
	EXPECT_EQ(1, (int)fRoot->Inode());
	Node* parent = fRoot->LookupDontTraverse("..");
	ASSERT_NE(nullptr, parent);
	EXPECT_EQ(1, (int)parent->Inode());
	parent->Release();
	EXPECT_EQ(nullptr, fRoot->LookupDontTraverse("nothing"));
	EXPECT_FALSE(fRoot->IsEmpty());

	void* cookie;
	EXPECT_EQ(V_NOT_ALLOWED, fRoot->Open(&cookie, BOOT_O_WRONLY));

	Node* file = find_node(fRoot, "README");
	ASSERT_NE(nullptr, file);
	EXPECT_EQ(V_NOT_ALLOWED, file->Open(&cookie, BOOT_O_WRONLY));
	ASSERT_EQ(V_OK, file->Open(&cookie, BOOT_O_RDONLY));
	char buffer[32];
	off_t size = file->Size();
	EXPECT_EQ(0, file->ReadAt(cookie, size, buffer, sizeof(buffer)));
	EXPECT_EQ(V_BAD_VALUE, file->ReadAt(cookie, size + 1, buffer, 1));
	EXPECT_EQ(V_BAD_VALUE, file->ReadAt(cookie, -1, buffer, 1));
	EXPECT_EQ(4, file->ReadAt(cookie, size - 4, buffer, sizeof(buffer)));
	EXPECT_EQ(V_READ_ONLY_DEVICE, file->WriteAt(cookie, 0, "x", 1));
	file->Close(cookie);
	expect_node_answers(file);
	file->Release();

	Node* link = find_node(fRoot, "kernel/link10");
	ASSERT_NE(nullptr, link);
	EXPECT_EQ(11, link->Size());
	char target[11];
	EXPECT_EQ(V_BUFFER_OVERFLOW, link->ReadLink(target, 10));
	EXPECT_EQ(V_OK, link->ReadLink(target, 11));
	EXPECT_STREQ("0123456789", target);
	EXPECT_EQ(V_NOT_ALLOWED, link->ReadAt(nullptr, 0, buffer, 1));
	expect_node_answers(link);
	link->Release();

	Node* directory = find_node(fRoot, "kernel");
	ASSERT_NE(nullptr, directory);
	EXPECT_EQ(V_IS_A_DIRECTORY, directory->ReadAt(nullptr, 0, buffer, 1));
	expect_node_answers(directory);
	directory->Release();
}


// A node found in the tree keeps the package mounted after the root is
// gone.
TEST_F(PackageFSTest, NodesOutliveTheRoot)
{
	ASSERT_EQ(V_OK, Mount(assemble(make_package(sample_tree()))));
	Node* kernel = find_node(fRoot, "kernel/kernel_x86_64");
	ASSERT_NE(nullptr, kernel);
	fRoot->Release();
	// Keeps TearDown from releasing the root a second time.
	fRoot = nullptr;

	std::string content;
	EXPECT_TRUE(read_node(kernel, &content));
	EXPECT_TRUE(content == sample_bytes(200000, 3));
	kernel->Release();
}


TEST_F(PackageFSTest, SettingsBlacklistLeavesEntriesOut)
{
	// README stays because its block is for another package, and "kernel" stays because the first
	// block for kavro is the one that counts. Leading, doubled and trailing slashes make no
	// difference: "/kernel//inline" and "kernel/empty/" both match. Blacklisting foo takes foo.ko
	// with it, and a path not in the package is ignored.
	SetSettings(
		"Package other {\n"
		"	EntryBlacklist {\n		README\n	}\n"
		"}\n"
		"Package kavro {\n"
		"	EntryBlacklist {\n"
		"		add-ons/kernel/drivers/foo\n"
		"		/kernel//inline\n"
		"		kernel/empty/\n"
		"		not/in/the/package\n"
		"	}\n"
		"}\n"
		"Package kavro {\n"
		"	EntryBlacklist {\n		kernel\n	}\n"
		"}\n");
	ASSERT_EQ(V_OK, Mount(assemble(make_package(sample_tree()))));

	std::vector<std::string> expected = {
		"add-ons/", "add-ons/kernel/", "add-ons/kernel/drivers/",
		"add-ons/kernel/drivers/bar", "add-ons/kernel/bus",
		"kernel/", "kernel/kernel_x86_64", "kernel/link10 -> 0123456789",
		"README",
	};
	EXPECT_EQ(expected, list_tree(fRoot));
}


TEST_F(PackageFSTest, UnreadableSettingsBlacklistNothing)
{
	// The block is not closed, so the settings cannot be parsed and the mount goes on without
	// them.
	SetSettings("Package kavro {\n");
	ASSERT_EQ(V_OK, Mount(assemble(make_package(sample_tree()))));
	EXPECT_EQ(sample_listing(), list_tree(fRoot));
}


TEST_F(PackageFSTest, PathBlacklistRemovesSubtrees)
{
	ASSERT_EQ(V_OK, Mount(assemble(make_package(sample_tree()))));
	PathBlacklist blacklist;
	ASSERT_TRUE(blacklist.Add("add-ons/kernel/drivers/foo"));
	// A path that leads on below a file matches nothing, so the kernel itself stays.
	ASSERT_TRUE(blacklist.Add("kernel/kernel_x86_64/below/a/file"));
	ASSERT_TRUE(blacklist.Add("no/such/entry"));
	ASSERT_TRUE(blacklist.Add("README"));
	packagefs_apply_path_blacklist(fRoot, blacklist);

	std::vector<std::string> expected = {
		"add-ons/", "add-ons/kernel/", "add-ons/kernel/drivers/",
		"add-ons/kernel/drivers/bar", "add-ons/kernel/bus",
		"kernel/", "kernel/kernel_x86_64", "kernel/empty", "kernel/inline",
		"kernel/link10 -> 0123456789",
	};
	EXPECT_EQ(expected, list_tree(fRoot));
}


TEST_F(PackageFSTest, DamageFailsTheMountOrTheRead)
{
	// a damaged package mounts nothing
	Bytes damaged = assemble(make_package(sample_tree()));
	damaged[0] = 'X';
	EXPECT_EQ(V_BAD_DATA, Mount(damaged));
	EXPECT_EQ(nullptr, fRoot);

	// an entry below a file
	Package belowFile;
	// Type value 0 declares "f" a file, and "g" follows in its child list. The three end marks
	// close the lists of "g", of "f" and the top level. The leading zero byte is an empty string
	// table.
	belowFile.toc = Bytes(1, '\0') + inline_string_attribute(0, "f", true)
		+ uint_attribute(1, 0, 0) + inline_string_attribute(0, "g", true)
		+ end_of_list() + end_of_list() + end_of_list();
	belowFile.attributes = standard_package_attributes();
	EXPECT_EQ(V_BAD_DATA, Mount(assemble(belowFile)));
	EXPECT_EQ(nullptr, fRoot);

	// an entry made a file node when its first file attribute came, then
	// declared a directory, then given a child: the node stays a file
	Package turnedDirectory;
	// The order is the point: attribute 11 comes before the type value 1, so "f" is already a file
	// node when it is declared a directory.
	turnedDirectory.toc = Bytes(1, '\0') + inline_string_attribute(0, "f", true)
		+ inline_string_attribute(11, "note") + uint_attribute(1, 1, 0)
		+ inline_string_attribute(0, "g", true) + uint_attribute(1, 0, 0)
		+ end_of_list() + end_of_list() + end_of_list();
	turnedDirectory.attributes = standard_package_attributes();
	EXPECT_EQ(V_BAD_DATA, Mount(assemble(turnedDirectory)));
	EXPECT_EQ(nullptr, fRoot);

	// corrupt zlib data in a chunk of file data: that file cannot be read,
	// the rest can
	Bytes file = assemble(make_package(sample_tree()));
	// the heap starts with kernel/kernel_x86_64 at chunk 1..; chunk 0
	// holds foo.ko, bar, bus
	file[kHeaderSize + 70000] ^= 0x5a;
	file[kHeaderSize + 70010] ^= 0x5a;
	// Mounting succeeds because the damage is in file data, which is not needed until a file is
	// read.
	ASSERT_EQ(V_OK, Mount(file));
	Node* kernel = find_node(fRoot, "kernel/kernel_x86_64");
	ASSERT_NE(nullptr, kernel);
	std::string content;
	EXPECT_FALSE(read_node(kernel, &content));
	kernel->Release();
	Node* readme = find_node(fRoot, "README");
	ASSERT_NE(nullptr, readme);
	EXPECT_TRUE(read_node(readme, &content));
	EXPECT_EQ("system package\n", content);
	readme->Release();
}


// Mounting and unmounting on a stack of 64 KiB, less than the firmware
// gives the loader.
struct SmallStackRun {
	PackageFSTest*	test;
	Bytes			package;
	// Stays an error unless the thread gets as far as mounting.
	status_code		status = V_ERROR;
	size_t			depth = 0;
};

void*
mount_on_small_stack(void* data)
{
	// Results go back through the struct, and the assertions are made by the test after the thread
	// has ended.
	SmallStackRun* run = (SmallStackRun*)data;
	int fd = open_from(run->test->System(), "packages/deep.kpar",
		BOOT_O_RDONLY);
	Directory* root = nullptr;
	run->status = packagefs_mount_file(fd, run->test->System(), root);
	boot_close(fd);
	if (run->status == V_OK) {
		Node* node = root;
		// The walk releases each node it leaves, so it needs a reference of its own; the root's
		// original one is released after the loop.
		node->Acquire();
		while (true) {
			Node* child = static_cast<Directory*>(node)->LookupDontTraverse(
				"d");
			node->Release();
			if (child == nullptr)
				break;
			node = child;
			run->depth++;
		}
		root->Release();
	}
	return nullptr;
}


TEST_F(PackageFSTest, DeepNestingNeedsNoDeepStack)
{
	const size_t kDepth = 20000;
	Bytes list;
	// Each round opens a directory named by string 0, "d", and leaves its list open. The open
	// lists are then closed together, with one more mark for the top level: 20000 entries need
	// 20001. For two levels that is open, open, end, end, end.
	for (size_t i = 0; i < kDepth; i++)
		list += table_string_attribute(0, 0, true) + uint_attribute(1, 1, 0);
	for (size_t i = 0; i <= kDepth; i++)
		list += end_of_list();
	// The string table is "d", its zero and a zero that ends the table: 3 bytes, one string. The
	// explicit length keeps Bytes from stopping at the first zero.
	Package package;
	package.toc = Bytes("d\0\0", 3) + list;
	package.tocStringsLength = 3;
	package.tocStringsCount = 1;
	package.attributes = standard_package_attributes();
	fPackages->AddFile("deep.kpar", assemble(package), 200);

	SmallStackRun run;
	run.test = this;
	pthread_attr_t attributes;
	pthread_attr_init(&attributes);
	// 65536 bytes over 20000 levels leave about 3 bytes per level, so code that recursed once per
	// level would overrun the stack.
	pthread_attr_setstacksize(&attributes, 64 * 1024);
	pthread_t thread;
	ASSERT_EQ(0, pthread_create(&thread, &attributes, mount_on_small_stack,
		&run));
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attributes);
	EXPECT_EQ(V_OK, run.status);
	EXPECT_EQ(kDepth, run.depth);
}


uint64
heap_still_allocated()
{
	// Counts blocks, not bytes: equal values before and after mean as many frees as allocations in
	// between.
	heap_statistics statistics;
	heap_get_statistics(&statistics);
	return statistics.allocations - statistics.frees;
}


// Everything a mount takes from the loader heap goes back when its last
// node is released: after reads, after a failed mount, after a blacklist.
TEST_F(PackageFSTest, EveryMountGivesItsMemoryBack)
{
	Bytes package = assemble(make_package(sample_tree()));
	Bytes damaged = package;
	damaged[damaged.size() - 30] ^= 0x55;
	// the memory volume's own allocations first
	fPackages->AddFile("a.kpar", package, 100);
	fPackages->AddFile("b.kpar", damaged, 101);

	for (const char* name : { "a.kpar", "b.kpar" }) {
		SCOPED_TRACE(name);
		uint64 before = heap_still_allocated();
		int fd = open_from(fPackages, name, BOOT_O_RDONLY);
		ASSERT_LE(0, fd);
		Directory* root = nullptr;
		status_code status = packagefs_mount_file(fd, fSystem, root);
		boot_close(fd);
		// The damaged package may fail here; whichever way it goes, the balance below must hold.
		if (status == V_OK) {
			Node* kernel = find_node(root, "kernel/kernel_x86_64");
			ASSERT_NE(nullptr, kernel);
			std::string content;
			EXPECT_TRUE(read_node(kernel, &content));
			PathBlacklist blacklist;
			blacklist.Add("add-ons/kernel");
			packagefs_apply_path_blacklist(root, blacklist);
			// The root goes first, so the kernel node holds the last reference and its release
			// frees the mount. The blacklist ends with this block, before the heap is counted
			// again.
			root->Release();
			kernel->Release();
		}
		EXPECT_EQ(before, heap_still_allocated());
	}
}


TEST(PathBlacklistTest, PathsAndLists)
{
	TestEnvironment environment;
	struct Case {
		const char*	setTo;
		const char*	append;
		const char*	expected;
	};
	// A trailing slash is dropped, and Append puts a slash between two non-empty parts: "a/b/" and
	// "c/" give "a/b/c". An empty side adds none, so "a" with "/" stays "a".
	Case cases[] = {
		{ "a/b/", nullptr, "a/b" },
		{ "a/b/", "c/", "a/b/c" },
		{ "/", nullptr, "" },
		{ "", "c", "c" },
		{ "a", "", "a" },
		{ "a", "/", "a" },
	};
	for (const Case& testCase : cases) {
		SCOPED_TRACE(testCase.setTo);
		BlacklistedPath path;
		ASSERT_TRUE(path.SetTo(testCase.setTo));
		if (testCase.append != nullptr) {
			ASSERT_TRUE(path.Append(testCase.append));
		}
		EXPECT_STREQ(testCase.expected, path.Path());
	}

	BlacklistedPath longPath;
	ASSERT_TRUE(longPath.SetTo("x"));
	std::string component(100, 'y');
	ASSERT_TRUE(longPath.Append(component.c_str()));
	EXPECT_EQ("x/" + component, std::string(longPath.Path()));

	PathBlacklist list;
	// Adding "a" again moves it to the end instead of storing it twice: the order becomes b, a,
	// and a single Remove is enough to make it disappear.
	EXPECT_TRUE(list.Add("a"));
	EXPECT_TRUE(list.Add("b"));
	EXPECT_TRUE(list.Add("a"));
	std::vector<std::string> order;
	for (PathBlacklist::Iterator it = list.GetIterator(); it.HasNext();)
		order.push_back(it.Next()->Path());
	EXPECT_EQ((std::vector<std::string>{ "b", "a" }), order);
	EXPECT_TRUE(list.Contains("a"));
	list.Remove("a");
	EXPECT_FALSE(list.Contains("a"));
	EXPECT_TRUE(list.Contains("b"));
}

}	// namespace
