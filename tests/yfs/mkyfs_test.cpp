// mkyfs itself: volumes that are consistent beyond what the loader reads,
// and the errors of its command line.
#include <set>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "yfs_test_support.h"

namespace {

const uint64_t kSuperBlock = 512;

}	// namespace


// Every block belongs to one thing at most, the bitmap marks exactly the
// blocks in use, and no run leaves its allocation group.
TEST_F(YfsImageTest, MkyfsAccountsForEveryBlock)
{
	// At 1024 bytes a block, the 900000 bytes of "big" need 879 blocks. Runs of three blocks cover
	// 12 * 3 = 36 of them directly and 128 * 3 = 384 through the indirect block, so the file
	// reaches the double-indirect range and its arrays join the count.
	ASSERT_TRUE(MakeImage("many dir 300 entry- 700\n"
		"file big 900000 1\nlink long " + std::string(300, 'l') + "\n"
		"index idx\nkey idx a big\nkey idx a dir/entry-00001\n",
		"--block-size 1024 --group-blocks 256 --fragment 3"
		" --indirect-blocks 1 --double-indirect-blocks 2"));
	ASSERT_GT(fLayout.groupCount, 4);

	const uint64_t span = 1ULL << fLayout.groupShift;
	// One bitmap byte covers eight blocks, and the bytes are rounded up to whole blocks: 2000
	// blocks take 250 bytes and thus one bitmap block.
	uint64_t bitmapBlocks = (fLayout.blockCount / 8 + 1023) / 1024;
	// A multiset keeps repeated numbers, so a block claimed twice makes it larger than the set
	// built from it below.
	std::multiset<int64_t> used;
	// Block 0 contains the super block and the bitmap follows from block 1, hence the inclusive
	// bound.
	for (uint64_t block = 0; block <= bitmapBlocks; block++)
		used.insert(block);
	for (const auto& [path, entry] : fLayout.entries)
		used.insert(entry.id);
	for (const YfsLayout::Run& run : fLayout.runs) {
		// The first and last block must divide to the same group: with a span of 256, blocks 254
		// to 256 give 0 and 1.
		EXPECT_EQ(run.block / span, (run.block + run.blocks - 1) / span)
			<< run.path << " crosses a group";
		for (uint32_t i = 0; i < run.blocks; i++)
			used.insert(run.block + i);
	}
	for (const YfsLayout::Array& array : fLayout.arrays)
		used.insert(array.block);
	std::set<int64_t> distinct(used.begin(), used.end());
	EXPECT_EQ(distinct.size(), used.size()) << "blocks used twice";

	std::string bitmap(bitmapBlocks * 1024, '\0');
	ASSERT_TRUE(host_peek(Image(), 1024, bitmap.data(), bitmap.size()));
	for (uint64_t block = 0; block < bitmap.size() * 8; block++) {
		// The lowest bit of a byte stands for its first block: block 10 is bit 2 of byte 1.
		bool marked = (bitmap[block / 8] >> (block % 8)) & 1;
		// Bits past the end of the volume must be set as well, so that they do not pass for free
		// blocks.
		bool expected = block >= (uint64_t)fLayout.blockCount
			|| distinct.count((int64_t)block) != 0;
		ASSERT_EQ(marked, expected) << "block " << block;
	}
	EXPECT_EQ(host_peek_value<int64_t>(Image(), kSuperBlock + 56),
		(int64_t)distinct.size());

	// the group fields agree with each other
	EXPECT_EQ(host_peek_value<int32_t>(Image(), kSuperBlock + 72), (int32_t)span);
	// A partial last group counts as a group: 1300 blocks with a span of 256 make 6.
	EXPECT_EQ(host_peek_value<int32_t>(Image(), kSuperBlock + 80),
		(int32_t)((fLayout.blockCount + span - 1) / span));
	EXPECT_EQ(host_size_of(Image()), fLayout.blockCount * 1024);
}


// Beyond the header, an inode carries its name as a small-data item.
TEST_F(YfsImageTest, MkyfsWritesTheNameIntoTheInode)
{
	ASSERT_TRUE(MakeImage("file some/where/name-of-file 10\n"));
	uint64_t inode = fLayout.InodeOffset("/some/where/name-of-file");
	// The members leave no padding, so the struct matches the eight bytes on disk and the name
	// starts right after it.
	struct {
		uint32_t	type;
		uint16_t	nameSize;
		uint16_t	dataSize;
	} item;
	ASSERT_TRUE(host_peek(Image(), inode + 232, &item, sizeof(item)));
	EXPECT_EQ(item.type, 0x43535452u);
	// Both sizes leave out the terminating zeros. They are asserted because the buffer below is
	// laid out from the same numbers.
	ASSERT_EQ(item.nameSize, 4);
	ASSERT_EQ(item.dataSize, 12);
	char text[4 + 1 + 12 + 1];
	ASSERT_TRUE(host_peek(Image(), inode + 232 + 8, text, sizeof(text)));
	// The explicit length keeps the zero bytes inside the literal, which would otherwise end the
	// string after "name".
	EXPECT_EQ(std::string(text, sizeof(text)),
		std::string("name\0name-of-file\0", sizeof(text)));
}


TEST_F(YfsImageTest, MkyfsOutputIsReproducible)
{
	ASSERT_TRUE(MakeImage("many d 50 x 3000\nfile f 100000 2\n",
		"--fragment 2"));
	std::string first;
	ASSERT_TRUE(host_get_file(Image(), &first));
	std::string again = fScratch.Join("again");
	// The description is the one MakeImage left in the scratch directory. The fragment option has
	// to be repeated, since it shapes the layout.
	ASSERT_EQ(host_mkyfs("--fragment 2 " + again + " "
		+ fScratch.Join("description")), 0);
	std::string second;
	ASSERT_TRUE(host_get_file(again, &second));
	EXPECT_TRUE(first == second);
}


// The smallest volume the loader accepts: ten blocks.
TEST_F(YfsImageTest, MkyfsWritesATenBlockVolume)
{
	ASSERT_TRUE(MakeImage("text a b\n", "--block-size 1024 --size 10K"));
	EXPECT_EQ(fLayout.blockCount, 10);
	MountedYfs volume(Image());
	EXPECT_EQ(volume.Status(), V_OK);
	EXPECT_FLOAT_EQ(volume.Identify(), 0.8f);

	// nine are too few
	std::string output;
	// At 1024 bytes a block, 9K is one block short. --force does not lift the limit, and the
	// output has to name it.
	EXPECT_NE(host_mkyfs("--force --block-size 1024 --size 9K " + Image() + " "
		+ fScratch.Join("description"), &output), 0);
	EXPECT_NE(output.find("at least 10 blocks"), std::string::npos) << output;
}


TEST_F(YfsImageTest, MkyfsRefusesWhatItCannotWrite)
{
	// Cases without a description use this valid one, so that their option is the single cause of
	// the failure.
	ASSERT_TRUE(host_put_file(fScratch.Join("ok"), "file a 1\n"));
	const struct {
		std::string	description;
		std::string	options;
		const char*	message;
	} cases[] = {
		{ "", "--block-size 512", "bad value for --block-size" },
		{ "", "--block-size 3000", "bad value for --block-size" },
		{ "", "--name " + std::string(32, 'n'), "at most 31 bytes" },
		{ "", "--node-size 4096 --block-size 2048", "cannot exceed" },
		{ "", "--node-size 100", "bad value for --node-size" },
		{ "", "--group-blocks 1000", "bad value for --group-blocks" },
		{ "", "--fragment 0", "bad value for --fragment" },
		{ "file a 100000\n", "--size 20K --block-size 1024",
			"the volume is full" },
		{ "bogus line\n", "", "unknown command" },
		{ "file a 1\nfile a 2\n", "", "entry exists" },
		{ "file a/../b 1\n", "", "bad name" },
		{ "file " + std::string(257, 'x') + " 1\n", "", "bad name" },
		{ "file big 1Q\n", "", "bad number" },
		{ "key nowhere k a\n", "", "no such entry" },
		{ "file " + std::string(250, 'x') + " 1\n", "--node-size 128",
			"does not fit into a tree node" },
		{ "index i\n", "--node-size 512", "at least 1024 bytes" },
	};
	for (const auto& test : cases) {
		SCOPED_TRACE(test.options + " | " + test.description);
		std::string source = fScratch.Join("ok");
		if (!test.description.empty()) {
			source = fScratch.Join("bad");
			ASSERT_TRUE(host_put_file(source, test.description));
		}
		std::string output;
		EXPECT_NE(host_mkyfs(test.options + " " + Image() + " " + source,
			&output), 0);
		EXPECT_NE(output.find(test.message), std::string::npos) << output;
	}
}
