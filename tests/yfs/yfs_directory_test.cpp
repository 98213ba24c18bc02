// Directories: B+tree lookups and enumeration through the loader's module.
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BPlusTree.h"
#include "yfs_test_support.h"

namespace {

struct LargeDirectory {
	uint32_t	blockSize;
	uint32_t	nodeSize;
	int			entries;
	const char*	extraOptions;
};


std::string entry_name(int index)
{
	char name[32];
	boot_snprintf(name, sizeof(name), "entry-%05d", index);
	return name;
}

}	// namespace


class YfsLargeDirectoryTest : public YfsImageTest,
	public ::testing::WithParamInterface<LargeDirectory> {
};


TEST_P(YfsLargeDirectoryTest, ListsEveryEntryAndFindsThem)
{
	const LargeDirectory& config = GetParam();
	ASSERT_TRUE(MakeImage("many big " + std::to_string(config.entries)
		+ " entry- 3\nfile big-last 1\n", "--block-size "
		+ std::to_string(config.blockSize) + " --node-size "
		+ std::to_string(config.nodeSize) + " " + config.extraOptions));

	// a tree of several levels
	uint32_t height = 0;
	for (const YfsLayout::TreeNode& node : fLayout.NodesOf("/big", "inner"))
		height = std::max(height, node.level);
	EXPECT_GE(height, 2u);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	Node* node = volume.Find("big");
	ASSERT_NE(node, nullptr);
	ASSERT_EQ(node->Type(), BOOT_S_IFDIR);
	auto* directory = static_cast<YFS::Directory*>(node);

	std::vector<std::string> expected = { ".", ".." };
	for (int i = 0; i < config.entries; i++)
		expected.push_back(entry_name(i));
	status_code end;
	EXPECT_TRUE(list_directory(directory, &end) == expected);
	EXPECT_EQ(end, V_ENTRY_NOT_FOUND);

	// names lead to their own inodes (a sample: the listing saw them all)
	std::vector<int> samples = { config.entries - 1 };
	for (int i = 0; i < config.entries; i += 11)
		samples.push_back(i);
	for (int i : samples) {
		std::string name = entry_name(i);
		Node* entry = directory->LookupDontTraverse(name.c_str());
		ASSERT_NE(entry, nullptr) << name;
		EXPECT_EQ(entry->Inode(), fLayout.entries["/big/" + name].id) << name;
		EXPECT_EQ(entry->Size(), 3);
		entry->Release();
	}

	// names around and between the keys are not found
	for (const char* name : { "a", "entry-", "entry-00000x", "entry-0001",
			"entry-99999", "z" }) {
		EXPECT_EQ(directory->LookupDontTraverse(name), nullptr) << name;
	}

	Node* dot = directory->LookupDontTraverse(".");
	Node* dotDot = directory->LookupDontTraverse("..");
	ASSERT_NE(dot, nullptr);
	ASSERT_NE(dotDot, nullptr);
	EXPECT_EQ(dot->Inode(), directory->Inode());
	EXPECT_EQ(dotDot->Inode(), volume.Root()->Inode());
	dot->Release();
	dotDot->Release();
	node->Release();
}

INSTANTIATE_TEST_SUITE_P(Shapes, YfsLargeDirectoryTest, ::testing::Values(
	// small nodes, a stream in single-block runs (indirect too)
	LargeDirectory{ 1024, 512, 3000, "--fragment 1" },
	LargeDirectory{ 2048, 1024, 4000, "" },
	LargeDirectory{ 4096, 1024, 6000, "--fragment 2" }));


class YfsNamesTest : public YfsImageTest {
protected:
	// the 256-byte name is the longest key a tree holds; mkyfs writes it
	// only when asked to, since a listing cannot show it whole
	void SetUp() override
	{
		ASSERT_TRUE(MakeImage(
			"name TestVolume\n"
			"file names/" + fLongest + " 1\n"
			"file names/" + std::string(255, 'm') + " 2\n"
			"file names/twelve-chars 3\n"
			"file names/a 4\n"
			"dir empty\n"
			"file single/only 5\n"
			"index index-empty\n"
			"index index-single\n"
			"key index-single key names/a\n", "--long-names"));
		fVolume = new MountedYfs(Image());
		ASSERT_EQ(fVolume->Status(), V_OK);
	}

	void TearDown() override
	{
		delete fVolume;
	}

	YFS::Directory* Open(const char* path)
	{
		Node* node = fVolume->Find(path);
		EXPECT_NE(node, nullptr) << path;
		return static_cast<YFS::Directory*>(node);
	}

	const std::string	fLongest = std::string(256, 'z');
	MountedYfs*			fVolume = nullptr;
};


TEST_F(YfsNamesTest, NamesUpTo256BytesAreFound)
{
	YFS::Directory* names = Open("names");
	ASSERT_NE(names, nullptr);

	Node* longest = names->LookupDontTraverse(fLongest.c_str());
	ASSERT_NE(longest, nullptr);
	EXPECT_EQ(longest->Inode(), fLayout.entries["/names/" + fLongest].id);
	longest->Release();

	// one byte more is refused before the tree is searched
	std::string tooLong = fLongest + "z";
	EXPECT_EQ(names->LookupDontTraverse(tooLong.c_str()), nullptr);
	off_t value;
	EXPECT_EQ(names->Tree().Find((const uint8*)tooLong.data(),
		(uint16)tooLong.size(), &value), V_BAD_VALUE);
	EXPECT_EQ(names->Tree().Find((const uint8*)"", 0, &value), V_BAD_VALUE);

	// a name longer than 16 bits can count is not mistaken for a short one
	std::string huge = std::string(65536, 'y') + "a";
	EXPECT_EQ(names->LookupDontTraverse(huge.c_str()), nullptr);
	names->Release();
}


TEST_F(YfsNamesTest, EnumerationKeepsItsPlaceWhenTheBufferIsTooSmall)
{
	YFS::Directory* names = Open("names");
	ASSERT_NE(names, nullptr);
	void* cookie;
	ASSERT_EQ(names->Open(&cookie, 0), V_OK);

	char buffer[300];
	const char* expected[] = { ".", "..", "a" };
	for (const char* name : expected) {
		ASSERT_EQ(names->GetNextEntry(cookie, buffer, sizeof(buffer)), V_OK);
		EXPECT_STREQ(buffer, name);
	}
	// the 255-byte name does not fit into 10 bytes, nor does it shrink
	EXPECT_EQ(names->GetNextEntry(cookie, buffer, 10), V_BUFFER_OVERFLOW);
	EXPECT_EQ(names->GetNextEntry(cookie, buffer, 255), V_BUFFER_OVERFLOW);
	ASSERT_EQ(names->GetNextEntry(cookie, buffer, 256), V_OK);
	EXPECT_EQ(std::string(buffer), std::string(255, 'm'));

	// twelve characters need 13 bytes
	EXPECT_EQ(names->GetNextEntry(cookie, buffer, 10), V_BUFFER_OVERFLOW);
	EXPECT_EQ(names->GetNextEntry(cookie, buffer, 12), V_BUFFER_OVERFLOW);
	ASSERT_EQ(names->GetNextEntry(cookie, buffer, 13), V_OK);
	EXPECT_STREQ(buffer, "twelve-chars");

	// a 256-byte key in a 256-byte buffer is cut to 255 bytes
	ASSERT_EQ(names->GetNextEntry(cookie, buffer, 256), V_OK);
	EXPECT_EQ(std::string(buffer), std::string(255, 'z'));

	EXPECT_EQ(names->GetNextEntry(cookie, buffer, sizeof(buffer)),
		V_ENTRY_NOT_FOUND);
	EXPECT_EQ(names->GetNextEntry(cookie, buffer, sizeof(buffer)),
		V_ENTRY_NOT_FOUND);

	// after a rewind the listing starts again; a huge buffer size works
	EXPECT_EQ(names->Rewind(cookie), V_OK);
	std::vector<char> large(70000);
	ASSERT_EQ(names->GetNextEntry(cookie, large.data(), large.size()), V_OK);
	EXPECT_STREQ(large.data(), ".");

	EXPECT_EQ(names->Close(cookie), V_OK);
	names->Release();
}


TEST_F(YfsNamesTest, GetNextNodeMakesTheNodes)
{
	YFS::Directory* single = Open("single");
	ASSERT_NE(single, nullptr);
	void* cookie;
	ASSERT_EQ(single->Open(&cookie, 0), V_OK);
	std::vector<ino_t> inodes;
	Node* node;
	while (single->GetNextNode(cookie, &node) == V_OK) {
		inodes.push_back(node->Inode());
		node->Release();
	}
	EXPECT_EQ(inodes, (std::vector<ino_t>{ (ino_t)fLayout.entries["/single"].id,
		(ino_t)fLayout.entries["/"].id,
		(ino_t)fLayout.entries["/single/only"].id }));
	single->Close(cookie);
	single->Release();
}


TEST_F(YfsNamesTest, EmptinessSkipsOnlyDotEntries)
{
	struct Case {
		const char*	path;
		bool		empty;
	} cases[] = {
		{ "empty", true },			// "." and ".." only
		{ "single", false },		// "." and one other name
		{ "names", false },
		{ "index-empty", true },
		{ "index-single", false },	// no dot entries to skip
	};
	for (const Case& test : cases) {
		YFS::Directory* directory = Open(test.path);
		ASSERT_NE(directory, nullptr);
		EXPECT_EQ(directory->IsEmpty(), test.empty) << test.path;
		directory->Release();
	}
}


TEST_F(YfsNamesTest, RootIsNamedAfterTheVolume)
{
	YFS::Directory* root = fVolume->Root();
	char name[64];
	ASSERT_EQ(root->GetName(name, sizeof(name)), V_OK);
	EXPECT_STREQ(name, "TestVolume");
	ASSERT_EQ(root->GetName(name, 5), V_OK);
	EXPECT_STREQ(name, "Test");
	EXPECT_EQ(root->Inode(), fLayout.entries["/"].id);

	// the root reached again through ".." is named the same
	YFS::Directory* parent = static_cast<YFS::Directory*>(
		fVolume->Find("empty/.."));
	ASSERT_NE(parent, nullptr);
	ASSERT_EQ(parent->GetName(name, sizeof(name)), V_OK);
	EXPECT_STREQ(name, "TestVolume");
	parent->Release();

	// other nodes keep their names in the small-data area, which is never
	// loaded: asking for one is an error, not a stop
	Node* file = fVolume->Find("single/only");
	ASSERT_NE(file, nullptr);
	ClearLog();
	EXPECT_EQ(file->GetName(name, sizeof(name)), V_ERROR);
	EXPECT_NE(Log().find("Stream::GetNextSmallData(): small data region is "
		"not loaded!"), std::string::npos);
	file->Release();
	YFS::Directory* empty = Open("empty");
	EXPECT_EQ(empty->GetName(name, sizeof(name)), V_ERROR);
	empty->Release();
}


// Index trees hold several values under one key: up to seven in a fragment
// of a shared node, more in a chain of duplicate nodes.
TEST_F(YfsImageTest, DuplicateValuesAreEnumeratedInOrder)
{
	std::string description = "index idx\n";
	for (int i = 0; i < 9; i++)
		description += "file f" + std::to_string(i) + " 1\n";
	const char* keys[][2] = {
		{ "alpha", "f0" },
		{ "beta", "f1" }, { "beta", "f2" }, { "beta", "f3" },
		{ "gamma", "f4" }, { "gamma", "f5" }, { "gamma", "f6" },
		{ "gamma", "f7" }, { "gamma", "f8" },
	};
	for (const auto& key : keys)
		description += std::string("key idx ") + key[0] + " " + key[1] + "\n";
	// three values per duplicate node and fragment: "beta" takes a fragment,
	// "gamma" a chain of 3 and 2 values, "delta" one of 3, 3 and 2
	for (int i = 0; i < 8; i++)
		description += "key idx delta f" + std::to_string(i) + "\n";
	ASSERT_TRUE(MakeImage(description, "--duplicates-per-node 3"));
	ASSERT_EQ(fLayout.NodesOf("/idx", "duplicate").size(), 2u + 3u);
	ASSERT_EQ(fLayout.NodesOf("/idx", "fragment").size(), 1u);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	YFS::Directory* index = static_cast<YFS::Directory*>(volume.Find("idx"));
	ASSERT_NE(index, nullptr);

	// lookups are for unique trees only
	off_t value;
	EXPECT_EQ(index->Tree().Find((const uint8*)"alpha", 5, &value), V_BAD_TYPE);
	EXPECT_EQ(index->LookupDontTraverse("alpha"), nullptr);

	auto id = [&](int file) {
		return fLayout.entries["/f" + std::to_string(file)].id;
	};
	struct Step {
		const char*	key;
		off_t		value;
		uint16		duplicate;
	} expected[] = {
		{ "alpha", id(0), BPLUSTREE_NO_DUPLICATES },
		{ "beta", id(1), BPLUSTREE_FIRST_DUPLICATE },
		{ "beta", id(2), BPLUSTREE_MORE_DUPLICATES },
		{ "beta", id(3), BPLUSTREE_MORE_DUPLICATES },
		{ "delta", id(0), BPLUSTREE_FIRST_DUPLICATE },
		{ "delta", id(1), BPLUSTREE_MORE_DUPLICATES },
		{ "delta", id(2), BPLUSTREE_MORE_DUPLICATES },
		{ "delta", id(3), BPLUSTREE_MORE_DUPLICATES },
		{ "delta", id(4), BPLUSTREE_MORE_DUPLICATES },
		{ "delta", id(5), BPLUSTREE_MORE_DUPLICATES },
		{ "delta", id(6), BPLUSTREE_MORE_DUPLICATES },
		{ "delta", id(7), BPLUSTREE_MORE_DUPLICATES },
		{ "gamma", id(4), BPLUSTREE_FIRST_DUPLICATE },
		{ "gamma", id(5), BPLUSTREE_MORE_DUPLICATES },
		{ "gamma", id(6), BPLUSTREE_MORE_DUPLICATES },
		{ "gamma", id(7), BPLUSTREE_MORE_DUPLICATES },
		{ "gamma", id(8), BPLUSTREE_MORE_DUPLICATES },
	};
	YFS::TreeIterator iterator(&index->Tree());
	char key[257];
	std::vector<std::string> names;
	for (const Step& step : expected) {
		SCOPED_TRACE(step.key);
		uint16 length = 0;
		uint16 duplicate = 99;
		// a buffer too small for the key leaves the value for the next call
		char small[3];
		EXPECT_EQ(iterator.Traverse(BPLUSTREE_FORWARD, small, &length,
			sizeof(small), &value), V_BUFFER_OVERFLOW);
		// every value comes with its key, whatever the buffer held
		memset(key, 'x', sizeof(key));
		ASSERT_EQ(iterator.Traverse(BPLUSTREE_FORWARD, key, &length,
			sizeof(key), &value, &duplicate), V_OK);
		EXPECT_STREQ(key, step.key);
		EXPECT_EQ(length, strlen(step.key));
		EXPECT_EQ(value, step.value);
		EXPECT_EQ(duplicate, step.duplicate);
		names.push_back(step.key);
	}
	uint16 length;
	EXPECT_EQ(iterator.Traverse(BPLUSTREE_FORWARD, key, &length, sizeof(key),
		&value), V_ENTRY_NOT_FOUND);

	// the VFS listing names each value, into a buffer of its own each time
	EXPECT_EQ(list_directory(index), names);
	void* cookie;
	ASSERT_EQ(index->Open(&cookie, BOOT_O_RDONLY), V_OK);
	for (const std::string& name : names) {
		char fresh[YFS_MAX_KEY_LENGTH + 1] = "";
		ASSERT_EQ(index->GetNextEntry(cookie, fresh, sizeof(fresh)), V_OK);
		EXPECT_EQ(fresh, name);
	}
	index->Close(cookie);
	index->Release();
}


TEST_F(YfsImageTest, EmptyRootLeafFindsNothing)
{
	ASSERT_TRUE(MakeImage("dir d\n"));
	std::vector<YfsLayout::TreeNode> leaves = fLayout.NodesOf("/d", "leaf");
	ASSERT_EQ(leaves.size(), 1u);
	// no keys left in the only node
	ASSERT_TRUE(host_poke_value<uint32_t>(Image(), leaves[0].imageOffset + 24,
		0));

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	YFS::Directory* directory = static_cast<YFS::Directory*>(volume.Find("d"));
	ASSERT_NE(directory, nullptr);
	off_t value;
	EXPECT_EQ(directory->Tree().Find((const uint8*)".", 1, &value),
		V_ENTRY_NOT_FOUND);
	status_code end;
	EXPECT_TRUE(list_directory(directory, &end).empty());
	EXPECT_EQ(end, V_ENTRY_NOT_FOUND);
	EXPECT_TRUE(directory->IsEmpty());
	directory->Release();
}


TEST_F(YfsImageTest, TraversesBackwardFromTheEnd)
{
	ASSERT_TRUE(MakeImage("many dir 500 n\n", "--node-size 256"));
	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	YFS::Directory* directory = static_cast<YFS::Directory*>(
		volume.Find("dir"));
	ASSERT_NE(directory, nullptr);

	YFS::TreeIterator iterator(&directory->Tree());
	ASSERT_EQ(iterator.Goto(BPLUSTREE_END), V_OK);
	char key[257];
	uint16 length;
	off_t value;
	std::vector<std::string> names;
	while (iterator.Traverse(BPLUSTREE_BACKWARD, key, &length, sizeof(key),
			&value) == V_OK) {
		names.push_back(key);
	}
	ASSERT_EQ(names.size(), 502u);
	EXPECT_EQ(names.front(), "n00499");
	EXPECT_EQ(names[500], "..");
	EXPECT_EQ(names.back(), ".");
	directory->Release();
}
