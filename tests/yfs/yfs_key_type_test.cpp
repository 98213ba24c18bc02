/*
 * Key types of directory trees: a directory maps names, so a header that
 * gives its keys another type is refused; keys of typed trees still reach a
 * listing as terminated strings.
 */
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <string.h>

#include <string>
#include <vector>

#include "BPlusTree.h"
#include "yfs_test_support.h"

namespace {

const uint64_t kDataType = 12;


TEST_F(YfsImageTest, DirectoriesWithOtherThanStringKeysAreRefused)
{
	ASSERT_TRUE(MakeImage("file dir/alpha 1\nfile dir/beta 1\n"
		"file dir/gamma-with-a-longer-name 1\nfile dir/d 1\n"));
	const uint64_t header = fLayout.NodesOf("/dir", "header").at(0).imageOffset;
	const std::string original = fScratch.Join("original");
	ASSERT_EQ(host_shell("cp " + Image() + " " + original), 0);

	const struct {
		uint32_t	dataType;
		status_code	status;
	} kCases[] = {
		{ 0, V_OK },			// strings
		{ 1, V_BAD_DATA }, { 2, V_BAD_DATA }, { 3, V_BAD_DATA },
		{ 4, V_BAD_DATA }, { 5, V_BAD_DATA }, { 6, V_BAD_DATA },
		{ 7, V_BAD_TYPE },		// no key type at all
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.dataType);
		ASSERT_EQ(host_shell("cp " + original + " " + Image()), 0);
		host_poke_value<uint32_t>(Image(), header + kDataType,
			testCase.dataType);

		MountedYfs volume(Image());
		ASSERT_EQ(volume.Status(), V_OK);
		auto* directory = static_cast<YFS::Directory*>(volume.Find("dir"));
		ASSERT_NE(directory, nullptr);
		EXPECT_EQ(directory->Tree().InitCheck(), testCase.status);

		off_t id;
		EXPECT_EQ(directory->Tree().Find((const uint8*)"beta", 4, &id),
			testCase.status);
		status_code end;
		std::vector<std::string> names = list_directory(directory, &end);
		if (testCase.status == V_OK) {
			EXPECT_EQ(names, (std::vector<std::string>{ ".", "..", "alpha",
				"beta", "d", "gamma-with-a-longer-name" }));
			EXPECT_EQ(end, V_ENTRY_NOT_FOUND);
		} else {
			EXPECT_TRUE(names.empty());
			EXPECT_EQ(end, V_ERROR);
		}
		directory->Release();
	}
}


// An index may have typed keys; a listing of one through the directory
// node still gets every key as a string of its own bytes, not one that
// runs on into what the buffer held before.
TEST_F(YfsImageTest, TypedKeysAreListedTerminated)
{
	// keys in the same order as strings and as 64-bit numbers
	std::string description = "index idx\nfile f 1\n";
	for (const char* key : { "a", "longer-key", "bb", "b" })
		description += "key idx " + std::string(key) + " f\n";
	ASSERT_TRUE(MakeImage(description));
	const uint64_t header = fLayout.NodesOf("/idx", "header").at(0).imageOffset;
	// 64-bit keys: the bytes are compared as numbers, and are no names
	host_poke_value<uint32_t>(Image(), header + kDataType, 3);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	auto* index = static_cast<YFS::Directory*>(volume.Find("idx"));
	ASSERT_NE(index, nullptr);
	ASSERT_EQ(index->Tree().InitCheck(), V_OK);

	void* cookie;
	ASSERT_EQ(index->Open(&cookie, 0), V_OK);
	std::vector<std::string> names;
	char name[257];
	for (int i = 0; i < 10; i++) {
		// what an earlier, longer name would leave behind
		boot_memset(name, 'x', sizeof(name));
		if (index->GetNextEntry(cookie, name, sizeof(name)) != V_OK)
			break;
		ASSERT_NE(boot_memchr(name, '\0', sizeof(name)), nullptr);
		names.push_back(name);
	}
	index->Close(cookie);
	EXPECT_EQ(names, (std::vector<std::string>{ "a", "b", "bb",
		"longer-key" }));
	index->Release();
}

}	// namespace
