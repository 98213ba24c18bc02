/*
 * Damaged volumes: every case ends with a status (and the messages the
 * module prints), never with a crash, a sanitizer report or a loop. Offsets
 * are those of the on-disk layout, written out here on purpose.
 */
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "BPlusTree.h"
#include "yfs_test_support.h"

namespace {

// super block fields, from the start of the partition
enum {
	// These offsets already include the 512 bytes in front of the super block, so their patches
	// are applied with a base of 0. The inode and tree constants below are relative and need the
	// image offset of their inode, header or node.
	kMagic1 = 512 + 32, kByteOrder = 512 + 36, kBlockSize = 512 + 40,
	kBlockShift = 512 + 44, kBlockCount = 512 + 48, kSuperInodeSize = 512 + 64,
	kMagic2 = 512 + 68, kBlocksPerGroup = 512 + 72, kGroupShift = 512 + 76,
	kGroupCount = 512 + 80, kMagic3 = 512 + 112, kRootGroup = 512 + 116,
	kRootStart = 512 + 120
};

// Base for hits on the super block in the random damage test, which adds its own offset of up to
// 255.
const uint64_t kSuperBlock = 512;

// inode fields, from the start of the inode block
enum {
	// A block run takes 8 bytes: the group at 0 (4 bytes), the start at 4 and the length at 6 (2
	// bytes each). The direct runs fill 72 to 167, room for twelve, and kMaxDirectRange follows
	// them immediately.
	kInodeMagic = 0, kInodeRunLength = 10, kMode = 20, kFlags = 24,
	kParentGroup = 44, kParentStart = 48, kParentLength = 50,
	kAuxGroup = 52, kAuxStart = 56, kAuxLength = 58, kInodeSize = 64,
	kDirect = 72, kMaxDirectRange = 168, kIndirect = 176,
	kMaxIndirectRange = 184, kDoubleIndirect = 192,
	kMaxDoubleIndirectRange = 200, kSize = 208
};

// tree header and node fields
enum {
	// Two layouts share this list: the names up to kMaxSize are offsets in the tree header, those
	// from kLeft on are offsets in a node. Both begin at 0, so the base decides which is meant.
	kTreeMagic = 0, kNodeSize = 4, kDataType = 12, kRootNode = 16,
	kMaxSize = 32,
	kLeft = 0, kRight = 8, kOverflow = 16, kKeyCount = 24, kKeyBytes = 26,
	kKeys = 28
};

// The offset is relative to the base given to apply(), which is the image start for super block
// patches and the inode for the others.
struct Patch {
	uint64_t	offset;
	uint64_t	value;
	int			size;		// bytes: 1, 2, 4 or 8
};


::testing::AssertionResult apply(const std::string& image, uint64_t base,
	const std::vector<Patch>& patches)
{
	for (const Patch& patch : patches) {
		// A copy whose address can be handed on. The first patch.size bytes in memory are written,
		// which on a little-endian host are the lowest ones.
		uint64_t value = patch.value;
		if (!host_poke(image, base + patch.offset, &value, patch.size))
			return ::testing::AssertionFailure() << "cannot patch " << image;
	}
	return ::testing::AssertionSuccess();
}


// where a node's key ends and values lie (R in the node layout)
struct NodeShape {
	// Both counts are taken from the image as they stand, so the shape has to be read before a
	// case overwrites them.
	uint16_t	keyCount;
	uint16_t	keyBytes;
	uint64_t	keyEnds;		// offset of the key ends in the node
	uint64_t	values;
};


NodeShape shape_of(const std::string& image, uint64_t node)
{
	NodeShape shape;
	shape.keyCount = host_peek_value<uint16_t>(image, node + kKeyCount);
	shape.keyBytes = host_peek_value<uint16_t>(image, node + kKeyBytes);
	// The array of key ends starts at the next multiple of 8 after the keys. With 41 key bytes, 28
	// + 41 = 69 becomes 72; with 4 keys of two bytes per end, the values then start at 80. The
	// values themselves get no further alignment.
	shape.keyEnds = (kKeys + shape.keyBytes + 7) & ~7ULL;
	shape.values = shape.keyEnds + 2 * shape.keyCount;
	return shape;
}


bool has_yfs_message(const std::string& log)
{
	return log.find("yfs: ") != std::string::npos;
}

}	// namespace


// ---- super block -------------------------------------------------------

struct SuperBlockCase {
	const char*			name;
	std::vector<Patch>	patches;
	bool				valid;
};

// Google Test finds this function by its argument type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const SuperBlockCase& test, std::ostream* out) { *out << test.name; }


class YfsSuperBlockTest : public YfsImageTest,
	public ::testing::WithParamInterface<SuperBlockCase> {
};


// 300 blocks in groups of 64: five groups, the last one partial
TEST_P(YfsSuperBlockTest, RulesDecideWhetherTheVolumeMounts)
{
	ASSERT_TRUE(MakeImage("file a 100 1\n", "--block-size 1024"
		" --group-blocks 64 --size 300K"));
	// The cases with one group too few and one too many write 4 and 6, which are wrong only if the
	// intact volume has 5.
	ASSERT_EQ(fLayout.groupCount, 5);
	ASSERT_TRUE(apply(Image(), 0, GetParam().patches));
	// Drops what was logged so far, so that the check for silence covers the mount alone.
	ClearLog();

	MountedYfs volume(Image());
	EXPECT_EQ(volume.Status(), GetParam().valid ? V_OK : V_ERROR);
	EXPECT_FLOAT_EQ(volume.Identify(), GetParam().valid ? 0.8f : 0.0f);
	// a volume that is not YFS is passed over in silence
	EXPECT_FALSE(has_yfs_message(Log())) << Log();
}

// Where one field would break several rules, the others are patched along with it so that a single
// rule decides. "Tiny blocks" is consistent otherwise: 300 KiB in blocks of 128 bytes are 2400
// blocks, and 2400 / 64 rounds up to 38 groups. The cases with shifts of 31 and 40 set the group
// count to 1, as 300 blocks would fit in one such group. Nine against ten blocks marks the
// smallest volume accepted.
INSTANTIATE_TEST_SUITE_P(Rules, YfsSuperBlockTest, ::testing::Values(
	SuperBlockCase{ "intact", {}, true },
	SuperBlockCase{ "magic1", { { kMagic1, 0x59465332, 4 } }, false },
	SuperBlockCase{ "magic2", { { kMagic2, 0, 4 } }, false },
	SuperBlockCase{ "magic3", { { kMagic3, 0x15B6830F, 4 } }, false },
	SuperBlockCase{ "inode size", { { kSuperInodeSize, 2048, 4 } }, false },
	SuperBlockCase{ "byte order", { { kByteOrder, 0x45474942, 4 } }, false },
	SuperBlockCase{ "block size against shift", { { kBlockSize, 2048, 4 },
		{ kSuperInodeSize, 2048, 4 } }, false },
	SuperBlockCase{ "shift of 64", { { kBlockShift, 64, 4 } }, false },
	SuperBlockCase{ "shift of 200", { { kBlockShift, 200, 4 } }, false },
	SuperBlockCase{ "no groups", { { kGroupCount, 0, 4 } }, false },
	SuperBlockCase{ "negative groups", { { kGroupCount, 0xFFFFFFFF, 4 } },
		false },
	SuperBlockCase{ "group shift 0", { { kGroupShift, 0, 4 } }, false },
	SuperBlockCase{ "group shift 31", { { kGroupShift, 31, 4 },
		{ kGroupCount, 1, 4 } }, false },
	SuperBlockCase{ "group shift 40", { { kGroupShift, 40, 4 },
		{ kGroupCount, 1, 4 } }, false },
	SuperBlockCase{ "blocks per group", { { kBlocksPerGroup, 0, 4 } }, false },
	SuperBlockCase{ "9 blocks", { { kBlockCount, 9, 8 },
		{ kGroupCount, 1, 4 } }, false },
	SuperBlockCase{ "10 blocks", { { kBlockCount, 10, 8 },
		{ kGroupCount, 1, 4 } }, true },
	SuperBlockCase{ "one group too few", { { kGroupCount, 4, 4 } }, false },
	SuperBlockCase{ "one group too many", { { kGroupCount, 6, 4 } }, false },
	SuperBlockCase{ "whole groups", { { kBlockCount, 256, 8 },
		{ kGroupCount, 4, 4 } }, true },
	SuperBlockCase{ "huge block count", { { kBlockCount, 0x7FFFFFFFFFFFFFFF,
		8 } }, false },
	// an inode cannot be smaller than its 232-byte header
	SuperBlockCase{ "tiny blocks", { { kBlockSize, 128, 4 },
		{ kBlockShift, 7, 4 }, { kSuperInodeSize, 128, 4 },
		{ kBlockCount, 2400, 8 }, { kGroupCount, 38, 4 } }, false },
	SuperBlockCase{ "root not an inode", { { kRootStart, 1, 2 } }, false },
	SuperBlockCase{ "root in a negative group", { { kRootGroup, 0x80000000,
		4 } }, false },
	SuperBlockCase{ "root far away", { { kRootGroup, 0x7FFFFFFF, 4 } },
		false }),
	[](const ::testing::TestParamInfo<SuperBlockCase>& info) {
		std::string name = info.param.name;
		for (char& c : name) {
			// Parameter names may hold nothing but letters, digits and underscores, so "shift of
			// 64" becomes "shift_of_64". Two cases must not become equal by this, as the names
			// have to be unique.
			if (!boot_isalnum((unsigned char)c))
				c = '_';
		}
		return name;
	});


TEST_F(YfsImageTest, PartitionTooSmallForASuperBlockIsNotYfs)
{
	ASSERT_TRUE(MakeImage("file a 1 1\n", "--block-size 1024"));
	// The partition ends after 700 bytes, which leaves 700 - 512 = 188 bytes where the super block
	// starts.
	MountedYfs volume(Image(), 0, 700);
	EXPECT_EQ(volume.Status(), V_ERROR);
}


// ---- inodes ------------------------------------------------------------

struct InodeCase {
	// The status is the exact answer of Stream::InitCheck(); a lookup by name shows no more than
	// whether a node was made.
	const char*			name;
	std::vector<Patch>	patches;
	status_code			status;
};

void PrintTo(const InodeCase& test, std::ostream* out) { *out << test.name; }


class YfsInodeTest : public YfsImageTest,
	public ::testing::WithParamInterface<InodeCase> {
};


// Two groups of 64 blocks: group_count is 2 and the span 64.
TEST_P(YfsInodeTest, InodeCheckDecidesWhetherTheNodeIsMade)
{
	ASSERT_TRUE(MakeImage("file victim 100 1\nfile other 100 2\n",
		"--block-size 1024 --group-blocks 64 --size 128K"));
	// The group cases depend on this count: 2 is still accepted as a group number and 3 is not.
	ASSERT_EQ(fLayout.groupCount, 2);
	ASSERT_TRUE(apply(Image(), fLayout.InodeOffset("/victim"),
		GetParam().patches));

	MountedYfs volume(Image());
	// Damage to a file's inode must not keep the volume from mounting; it shows when the file
	// itself is opened.
	ASSERT_EQ(volume.Status(), V_OK);
	YFS::Stream stream(*volume.Volume(), (off_t)fLayout.entries["/victim"].id);
	EXPECT_EQ(stream.InitCheck(), GetParam().status);

	Node* node = volume.Find("victim");
	EXPECT_EQ(node != nullptr, GetParam().status == V_OK);
	// Find() hands over a reference, which has to be given back before the volume goes away at the
	// end of the test.
	if (node != nullptr)
		node->Release();
	// the neighbour is untouched
	node = volume.Find("other");
	EXPECT_NE(node, nullptr);
	if (node != nullptr)
		node->Release();
}

// The order of the checks matters for the status: an inode marked as not ready answers V_BUSY even
// when its magic is wrong too. The limits are inclusive, so group 2 and start 64 pass while 3 and
// 65 fail. A parent run must have length 1, whereas the aux run may be longer, as the case with
// length 9 shows.
INSTANTIATE_TEST_SUITE_P(Checks, YfsInodeTest, ::testing::Values(
	InodeCase{ "intact", {}, V_OK },
	InodeCase{ "not ready", { { kFlags, 0x21, 4 } }, V_BUSY },
	InodeCase{ "not ready and no magic", { { kFlags, 0x21, 4 },
		{ kInodeMagic, 0, 4 } }, V_BUSY },
	InodeCase{ "magic", { { kInodeMagic, 0x3BBE0AD8, 4 } }, V_BAD_DATA },
	InodeCase{ "not in use", { { kFlags, 0, 4 } }, V_BAD_DATA },
	InodeCase{ "inode run of 2", { { kInodeRunLength, 2, 2 } }, V_BAD_DATA },
	InodeCase{ "inode size", { { kInodeSize, 2048, 4 } }, V_BAD_DATA },
	InodeCase{ "parent in the last group + 1", { { kParentGroup, 2, 4 } },
		V_OK },
	InodeCase{ "parent beyond", { { kParentGroup, 3, 4 } }, V_BAD_DATA },
	InodeCase{ "parent in a negative group", { { kParentGroup, 0xFFFFFFFF,
		4 } }, V_BAD_DATA },
	InodeCase{ "parent at the span", { { kParentStart, 64, 2 } }, V_OK },
	InodeCase{ "parent beyond the span", { { kParentStart, 65, 2 } },
		V_BAD_DATA },
	InodeCase{ "parent run of 2", { { kParentLength, 2, 2 } }, V_BAD_DATA },
	InodeCase{ "aux run", { { kAuxGroup, 1, 4 }, { kAuxStart, 3, 2 },
		{ kAuxLength, 9, 2 } }, V_OK },
	InodeCase{ "aux in a negative group", { { kAuxGroup, 0xFFFFFFFF, 4 } },
		V_BAD_DATA },
	InodeCase{ "aux beyond", { { kAuxGroup, 3, 4 } }, V_BAD_DATA },
	InodeCase{ "aux beyond the span", { { kAuxStart, 65, 2 } }, V_BAD_DATA }),
	[](const ::testing::TestParamInfo<InodeCase>& info) {
		std::string name = info.param.name;
		for (char& c : name) {
			if (!boot_isalnum((unsigned char)c))
				c = '_';
		}
		return name;
	});


// ---- block runs and data streams ---------------------------------------

TEST_F(YfsImageTest, RunsAreCheckedAgainstTheGroups)
{
	ASSERT_TRUE(MakeImage("file a 1 1\n", "--block-size 1024"
		" --group-blocks 64 --size 128K"));
	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);

	struct Case {
		// Group, start and length, in that order. With a span of 64, a start of 60 and a length of
		// 4 end exactly at 64 and pass, while a length of 5 ends at 65 and fails. A length of 0 is
		// refused as well.
		YFS::block_run	run;
		status_code		status;
		const char*		message;
	} cases[] = {
		{ { 2, 0, 1 }, V_OK, nullptr },			// group == group_count
		{ { 3, 0, 1 }, V_BAD_DATA, "yfs: invalid run(3,0,1)" },
		{ { -1, 0, 1 }, V_BAD_DATA, "yfs: invalid run(-1,0,1)" },
		{ { 0, 60, 4 }, V_OK, nullptr },		// ends at the span
		{ { 0, 60, 5 }, V_BAD_DATA, "yfs: invalid run(0,60,5)" },
		{ { 0, 65, 1 }, V_BAD_DATA, "yfs: invalid run(0,65,1)" },
		{ { 1, 5, 0 }, V_BAD_DATA, "yfs: invalid run(1,5,0)" },
		{ { 0, 0xFFFF, 0xFFFF }, V_BAD_DATA,
			"yfs: invalid run(0,65535,65535)" },
	};
	for (const Case& test : cases) {
		// Each case searches the log for its own message, so lines of an earlier case must not
		// remain in it.
		ClearLog();
		EXPECT_EQ(volume.Volume()->ValidateBlockRun(test.run), test.status);
		if (test.message != nullptr) {
			EXPECT_NE(Log().find(test.message), std::string::npos) << Log();
		} else {
			// A valid run has to pass without a word in the log.
			EXPECT_EQ(Log(), "");
		}
	}
}


struct StreamCase {
	const char*			name;
	const char*			file;
	std::vector<Patch>	patches;		// relative to the file's inode
	// what a read of the whole file answers, the bytes it delivers before
	// the damage, and whether a run was reported
	status_code			status;
	// With a status other than V_OK this counts the bytes read before the damage was reached.
	size_t				bytes;
	bool				invalidRun;
};

void PrintTo(const StreamCase& test, std::ostream* out) { *out << test.name; }


class YfsStreamTest : public YfsImageTest,
	public ::testing::WithParamInterface<StreamCase> {
};


// "direct" has four runs of two blocks; "far" uses all three ranges with
// runs of two blocks: 24 KiB direct, 256 KiB indirect, the rest through the
// double-indirect array.
TEST_P(YfsStreamTest, DamagedStreamsFailTheRead)
{
	const StreamCase& test = GetParam();
	ASSERT_TRUE(MakeImage("file direct 8000 1\nfile far 400000 2\n",
		"--block-size 1024 --fragment 2 --indirect-blocks 1"
		" --double-indirect-blocks 2"));
	const std::string path = std::string("/") + test.file;
	// The patches address single runs by position, so the image has to have exactly this shape:
	// 8000 bytes in blocks of 1024 take eight blocks, in four runs of two.
	ASSERT_EQ(fLayout.RunsOf("/direct").size(), 4u);
	ASSERT_EQ(fLayout.ArraysOf("/far", "double").size(), 2u);
	ASSERT_TRUE(apply(Image(), fLayout.InodeOffset(path), test.patches));

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	ClearLog();
	// more than any file here holds: reads end at the (patched) size
	const size_t size = 500000;
	std::string buffer(size, '\0');
	YFS::Stream stream(*volume.Volume(), (off_t)fLayout.entries[path].id);
	// In and out: the size of the buffer goes in, and the number of bytes delivered comes back
	// even when the read fails.
	size_t length = size;
	EXPECT_EQ(stream.ReadAt(0, (uint8*)buffer.data(), &length), test.status);
	EXPECT_EQ(length, test.bytes);
	EXPECT_EQ(Log().find("yfs: invalid run(") != std::string::npos,
		test.invalidRun) << Log();

	// the file node answers the status of a failed read
	Node* node = volume.Find(test.file);
	ASSERT_NE(node, nullptr);
	// Unlike Stream::ReadAt(), the node has one return value for both, so after a failure the
	// status replaces the count of bytes that were read.
	EXPECT_EQ(node->ReadAt(nullptr, 0, buffer.data(), size),
		test.status < V_OK ? (ssize_t)test.status : (ssize_t)test.bytes);
	node->Release();
}

// The byte counts follow from where the damage lies. A bad second direct run leaves the first one,
// 2 * 1024 = 2048 bytes. Four runs hold 8192 bytes, so a larger size or range stops there. For
// "far", damage to the indirect run leaves the 24 KiB of the direct range; damage to the
// double-indirect run leaves 24 + 256 = 280 KiB, as one array block holds 1024 / 8 = 128 runs of 2
// KiB.
INSTANTIATE_TEST_SUITE_P(Streams, YfsStreamTest, ::testing::Values(
	StreamCase{ "intact", "direct", {}, V_OK, 8000, false },
	StreamCase{ "run beyond the groups", "direct",
		{ { kDirect + 0, 5, 4 } }, V_BAD_VALUE, 0, true },
	StreamCase{ "second run beyond its group", "direct",
		{ { kDirect + 8 + 4, 0xFFFF, 2 } }, V_BAD_VALUE, 2048, true },
	StreamCase{ "runs end before the range", "direct",
		{ { kMaxDirectRange, 20000, 8 }, { kSize, 20000, 8 } }, V_BAD_VALUE,
		8192, false },
	StreamCase{ "size beyond all ranges", "direct",
		{ { kSize, 100000, 8 } }, V_BAD_VALUE, 8192, false },
	StreamCase{ "intact far", "far", {}, V_OK, 400000, false },
	StreamCase{ "no indirect run", "far", { { kIndirect + 6, 0, 2 } },
		V_BAD_VALUE, 24 * 1024, false },
	StreamCase{ "indirect run beyond the volume", "far",
		{ { kIndirect, 0x7FFFFFFF, 4 } }, V_BAD_VALUE, 24 * 1024, false },
	StreamCase{ "no double-indirect run", "far",
		{ { kDoubleIndirect + 6, 0, 2 } }, V_BAD_VALUE, 280 * 1024, false },
	StreamCase{ "huge double-indirect run", "far",
		{ { kDoubleIndirect + 6, 0xFFFF, 2 } }, V_BAD_VALUE, 280 * 1024, true },
	StreamCase{ "negative indirect range", "far",
		{ { kMaxIndirectRange, 0x8000000000000000, 8 } }, V_BAD_VALUE,
		24 * 1024, false },
	StreamCase{ "huge ranges", "far",
		{ { kMaxDirectRange, 0x7FFFFFFFFFFFFF00, 8 },
		  { kSize, 0x7FFFFFFFFFFFFFFF, 8 } }, V_BAD_VALUE, 24 * 1024, false }),
	[](const ::testing::TestParamInfo<StreamCase>& info) {
		std::string name = info.param.name;
		for (char& c : name) {
			if (!boot_isalnum((unsigned char)c))
				c = '_';
		}
		return name;
	});


// All twelve direct runs used, but the direct range claims more.
TEST_F(YfsImageTest, ExhaustedDirectRunsFindNothingBeyond)
{
	// Twelve runs of one block fill all the direct slots: 12 * 1024 = 12288 bytes. The range is
	// then patched to 20000, so positions between the two count as direct but have no run.
	ASSERT_TRUE(MakeImage("file f 12288 1\n", "--block-size 1024 --fragment 1"));
	ASSERT_EQ(fLayout.RunsOf("/f").size(), 12u);
	ASSERT_TRUE(apply(Image(), fLayout.InodeOffset("/f"),
		{ { kMaxDirectRange, 20000, 8 }, { kSize, 20000, 8 } }));
	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	YFS::Stream stream(*volume.Volume(), (off_t)fLayout.entries["/f"].id);
	YFS::block_run run;
	off_t offset;
	EXPECT_EQ(stream.FindBlockRun(12287, run, offset), V_OK);
	// Byte 12287 is the last of the twelfth run, which starts at 11 * 1024 = 11264.
	EXPECT_EQ(offset, 11 * 1024);
	// The search has to stop after the twelfth slot. The bytes that follow it in the inode are
	// kMaxDirectRange and would be taken for a run.
	EXPECT_EQ(stream.FindBlockRun(12288, run, offset), V_ENTRY_NOT_FOUND);
	EXPECT_EQ(stream.FindBlockRun(19999, run, offset), V_ENTRY_NOT_FOUND);
}


TEST_F(YfsImageTest, DamagedDoubleIndirectArraysFailTheRead)
{
	ASSERT_TRUE(MakeImage("file far 400000 2\n", "--block-size 1024"
		" --fragment 1 --indirect-blocks 1 --double-indirect-blocks 2"));
	std::vector<YfsLayout::Array> first = fLayout.ArraysOf("/far", "double");
	std::vector<YfsLayout::Array> second = fLayout.ArraysOf("/far", "double2");
	ASSERT_EQ(first.size(), 2u);
	ASSERT_EQ(second.size(), 2u);
	// With runs of one block the direct range covers 12 KiB and the indirect array 128 KiB, so the
	// double-indirect range starts at byte 143360.
	const off_t doubleStart = 12 * 1024 + 128 * 1024;

	struct Case {
		const char*	name;
		// An offset of + 6 reaches the length field of the first run in a block, and + 8 + 6 that
		// of the second run.
		uint64_t	offset;		// in the image
		uint64_t	value;
		int			size;
		bool		invalidRun;
	} cases[] = {
		// the first-level slot names no array
		{ "empty slot", fLayout.BlockOffset(first[0].block), 0, 8, true },
		// the second-level array is shorter than the slot needs
		{ "short array", fLayout.BlockOffset(first[0].block) + 6, 1, 2, true },
		// a data run of one block where two are due
		{ "short run", fLayout.BlockOffset(second[0].block) + 8 + 6, 1, 2,
			true },
		{ "long run", fLayout.BlockOffset(second[0].block) + 8 + 6, 3, 2,
			true },
		{ "run beyond the groups", fLayout.BlockOffset(second[0].block) + 8,
			0x1000, 4, true },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		// Each case damages a fresh copy, so the changes of one case never add to those of the
		// next.
		std::string image = fScratch.Join("copy");
		ASSERT_EQ(host_shell("cp " + Image() + " " + image), 0);
		ASSERT_TRUE(host_poke(image, test.offset, &test.value, test.size));

		MountedYfs volume(image);
		ASSERT_EQ(volume.Status(), V_OK);
		Node* node = volume.Find("far");
		ASSERT_NE(node, nullptr);
		ClearLog();
		std::string buffer(400000, '\0');
		// The buffer covers the whole file, so this read has to cross the damaged range.
		EXPECT_EQ(node->ReadAt(nullptr, 0, buffer.data(), buffer.size()),
			V_BAD_VALUE);
		// what lies before the damage is still there
		std::string first(doubleStart, '\0');
		// Ends exactly where the double-indirect range begins, so it must succeed without touching
		// the damaged arrays.
		EXPECT_EQ(node->ReadAt(nullptr, 0, first.data(), first.size()),
			doubleStart);
		EXPECT_EQ(Log().find("yfs: invalid run(") != std::string::npos,
			test.invalidRun) << Log();
		node->Release();
	}
}


TEST_F(YfsImageTest, InlineLinkWithoutTerminatorIsRefused)
{
	ASSERT_TRUE(MakeImage("link short abc\n"));
	// 72 + 144 = 216, which is the end of the 8-byte size field at 208. The filler thus covers the
	// entire data stream area and leaves no zero byte in it to end the link's text.
	std::string filler(144, 'q');
	ASSERT_TRUE(host_poke(Image(), fLayout.InodeOffset("/short") + kDirect,
		filler.data(), filler.size()));
	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	Node* link = volume.Find("short");
	ASSERT_NE(link, nullptr);
	char buffer[300];
	// The buffer is larger than the 144 bytes of the inline area, so a lack of room cannot be the
	// reason for the refusal.
	EXPECT_EQ(link->ReadLink(buffer, sizeof(buffer)), V_BAD_DATA);
	link->Release();
}


// ---- trees -------------------------------------------------------------

struct TreeCase {
	// The damage function is a plain pointer, so the lambdas in the table cannot capture anything
	// and must find their nodes through the image and the layout they are given.
	const char*	name;
	// patches the image; gets the image and its layout
	void		(*damage)(const std::string& image, const YfsLayout& layout);
	// what a lookup of "name-00200" and a full listing end with
	status_code	lookup;
	status_code	listingEnd;
	const char*	message;		// expected in the log, or null
	// Can be true although the listing ends in an error: when the last leaf links back, all names
	// have already been read before the loop is noticed.
	bool		listsEverything;
};

void PrintTo(const TreeCase& test, std::ostream* out) { *out << test.name; }


class YfsTreeTest : public YfsImageTest,
	public ::testing::WithParamInterface<TreeCase> {
};


namespace {

YfsLayout::TreeNode node_of(const YfsLayout& layout, const char* kind,
	size_t index)
{
	std::vector<YfsLayout::TreeNode> nodes = layout.NodesOf("/dir", kind);
	// at() throws when the layout has no such node, so the test fails instead of damaging some
	// other place in the image.
	return nodes.at(index);
}


// the leaf that holds "name-00200"
YfsLayout::TreeNode leaf_with_key_200(const std::string& image,
	const YfsLayout& layout)
{
	for (const YfsLayout::TreeNode& node : layout.NodesOf("/dir", "leaf")) {
		NodeShape shape = shape_of(image, node.imageOffset);
		std::string keys(shape.keyBytes, '\0');
		host_peek(image, node.imageOffset + kKeys, keys.data(), keys.size());
		// The keys lie one after the other without separators, so the search runs over the joined
		// text of the whole leaf.
		if (keys.find("name-00200") != std::string::npos)
			return node;
	}
	// Without a match the first leaf is returned, so a caller gets a valid node in either case.
	return layout.NodesOf("/dir", "leaf").front();
}


void poke64(const std::string& image, uint64_t offset, int64_t value)
{
	host_poke_value<int64_t>(image, offset, value);
}


void poke16(const std::string& image, uint64_t offset, uint16_t value)
{
	host_poke_value<uint16_t>(image, offset, value);
}

}	// namespace


// "dir" holds 400 names in nodes of 256 bytes: about 40 leaves under two
// levels of inner nodes.
TEST_P(YfsTreeTest, DamagedTreesEndWithAStatus)
{
	const TreeCase& test = GetParam();
	ASSERT_TRUE(MakeImage("many dir 400 name- 1\n",
		"--block-size 1024 --node-size 256"));
	// Three inner nodes mean a root above at least two others, which the case with a cycle through
	// two inner nodes needs.
	ASSERT_GE(fLayout.NodesOf("/dir", "inner").size(), 3u);
	// The image is damaged before it is mounted, so the module never sees the intact tree.
	test.damage(Image(), fLayout);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	ClearLog();
	Node* node = volume.Find("dir");
	// a damaged tree does not make the directory invalid
	ASSERT_NE(node, nullptr);
	auto* directory = static_cast<YFS::Directory*>(node);

	off_t value;
	// The length 10 leaves out the terminator, which is not part of a key.
	EXPECT_EQ(directory->Tree().Find((const uint8*)"name-00200", 10, &value),
		test.lookup);
	status_code end = V_OK;
	std::vector<std::string> names = list_directory(directory, &end);
	EXPECT_EQ(end, test.listingEnd);
	if (test.listsEverything) {
		// The 400 names plus "." and "..", which are stored in the tree as ordinary keys.
		EXPECT_EQ(names.size(), 402u);
	}
	// the listing ends before it comes back to a name
	std::vector<std::string> sorted = names;
	std::sort(sorted.begin(), sorted.end());
	// After sorting, equal names are neighbours, so a pair found here means that the listing went
	// through a leaf twice.
	EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
	// and asking again answers the same
	if (end != V_ENTRY_NOT_FOUND) {
		void* cookie;
		ASSERT_EQ(directory->Open(&cookie, BOOT_O_RDONLY), V_OK);
		char name[YFS_MAX_KEY_LENGTH + 1];
		size_t count = 0;
		status_code status;
		// The second listing counts names until the first status that is not V_OK. One more call
		// must then return that same status, since the cookie may neither go on behind the damage
		// nor start again.
		while ((status = directory->GetNextEntry(cookie, name, sizeof(name)))
				== V_OK)
			count++;
		EXPECT_EQ(count, names.size());
		EXPECT_EQ(directory->GetNextEntry(cookie, name, sizeof(name)), status);
		directory->Close(cookie);
	}
	if (test.message != nullptr) {
		EXPECT_NE(Log().find(test.message), std::string::npos) << Log();
	}
	node->Release();
}

INSTANTIATE_TEST_SUITE_P(Trees, YfsTreeTest, ::testing::Values(
	TreeCase{ "intact", [](const std::string&, const YfsLayout&) {},
		V_OK, V_ENTRY_NOT_FOUND, nullptr, true },
	TreeCase{ "sibling link of 0",
		[](const std::string& image, const YfsLayout& layout) {
			// The looked-up key is in this very leaf and the lookup still fails, so a bad sibling
			// link makes the whole node invalid.
			poke64(image, leaf_with_key_200(image, layout).imageOffset + kRight,
				0);
		},
		V_ERROR, V_ERROR, "invalid node [", false },
	TreeCase{ "child offset equal to its node's",
		[](const std::string& image, const YfsLayout& layout) {
			// The root is the last inner node in the layout's list.
			YfsLayout::TreeNode root = layout.NodesOf("/dir", "inner").back();
			NodeShape shape = shape_of(image, root.imageOffset);
			for (uint16_t i = 0; i < shape.keyCount; i++) {
				poke64(image, root.imageOffset + shape.values + 8 * i,
					root.streamOffset);
			}
			// The overflow link leads to the keys behind the last one in an inner node. Without
			// this patch a descent for a large key would still leave the node.
			poke64(image, root.imageOffset + kOverflow, root.streamOffset);
		},
		V_ERROR, V_ERROR, "yfs: Goto fails", false },
	TreeCase{ "cycle through two inner nodes",
		[](const std::string& image, const YfsLayout& layout) {
			std::vector<YfsLayout::TreeNode> inner
				= layout.NodesOf("/dir", "inner");
			YfsLayout::TreeNode root = inner.back();
			// Every link of the root leads to this node and every link of this node leads back, so
			// a descent alternates between the two until it is cut off.
			YfsLayout::TreeNode child = inner.front();
			NodeShape rootShape = shape_of(image, root.imageOffset);
			NodeShape childShape = shape_of(image, child.imageOffset);
			for (uint16_t i = 0; i < rootShape.keyCount; i++) {
				poke64(image, root.imageOffset + rootShape.values + 8 * i,
					child.streamOffset);
			}
			poke64(image, root.imageOffset + kOverflow, child.streamOffset);
			for (uint16_t i = 0; i < childShape.keyCount; i++) {
				poke64(image, child.imageOffset + childShape.values + 8 * i,
					root.streamOffset);
			}
			poke64(image, child.imageOffset + kOverflow, root.streamOffset);
		},
		V_ERROR, V_ERROR, "yfs: Goto fails", false },
	TreeCase{ "leaves in a ring",
		[](const std::string& image, const YfsLayout& layout) {
			std::vector<YfsLayout::TreeNode> leaves
				= layout.NodesOf("/dir", "leaf");
			// A lookup comes down from the root and never follows this link, so it succeeds. The
			// listing follows it after the last name and finds a smaller key, which ends it with
			// all 402 names read.
			poke64(image, leaves.back().imageOffset + kRight,
				leaves.front().streamOffset);
		},
		V_OK, V_BAD_DATA, "are out of order", true },
	TreeCase{ "last leaf linking back to the middle",
		[](const std::string& image, const YfsLayout& layout) {
			std::vector<YfsLayout::TreeNode> leaves
				= layout.NodesOf("/dir", "leaf");
			poke64(image, leaves.back().imageOffset + kRight,
				leaves[leaves.size() / 2].streamOffset);
		},
		V_OK, V_BAD_DATA, "are out of order", true },
	TreeCase{ "leaf linking to itself",
		[](const std::string& image, const YfsLayout& layout) {
			YfsLayout::TreeNode leaf = leaf_with_key_200(image, layout);
			// The names of the leaves behind this one are never reached, so here the listing is
			// incomplete.
			poke64(image, leaf.imageOffset + kRight, leaf.streamOffset);
		},
		V_OK, V_BAD_DATA, "are out of order", false },
	TreeCase{ "key longer than its node",
		[](const std::string& image, const YfsLayout& layout) {
			// every key reaches past the node's end
			YfsLayout::TreeNode leaf = leaf_with_key_200(image, layout);
			NodeShape shape = shape_of(image, leaf.imageOffset);
			for (uint16_t i = 0; i < shape.keyCount; i++) {
				// Keys start at byte 28 of the node, so an end of 250 means byte 278 of a node of
				// 256 bytes. The first length, 250, is itself within the limit for keys; the
				// position alone is wrong.
				poke16(image, leaf.imageOffset + shape.keyEnds + 2 * i,
					250 + i);
			}
		},
		V_BAD_DATA, V_BAD_DATA, "yfs: _FindKey:", false },
	TreeCase{ "key ends going backwards",
		[](const std::string& image, const YfsLayout& layout) {
			// all keys but the first have negative lengths
			YfsLayout::TreeNode leaf = leaf_with_key_200(image, layout);
			NodeShape shape = shape_of(image, leaf.imageOffset);
			for (uint16_t i = 0; i < shape.keyCount; i++) {
				// The ends run 100, 99, 98 and so on, so each key after the first has a length of
				// -1.
				poke16(image, leaf.imageOffset + shape.keyEnds + 2 * i,
					100 - i);
			}
		},
		V_BAD_DATA, V_BAD_DATA, "error message unavailable", false },
	TreeCase{ "too many keys for the node",
		[](const std::string& image, const YfsLayout& layout) {
			// Forty keys would need 40 * 2 bytes for their ends and 40 * 8 for their values, 400
			// bytes in a node of 256.
			poke16(image, leaf_with_key_200(image, layout).imageOffset
				+ kKeyCount, 40);
		},
		V_ERROR, V_ERROR, "invalid node [", false },
	TreeCase{ "root linking beyond the stream",
		[](const std::string& image, const YfsLayout& layout) {
			YfsLayout::TreeNode root = layout.NodesOf("/dir", "inner").back();
			// 1 << 20 is a multiple of the node size, so the link is wrong solely because it lies
			// past the end of the stream.
			poke64(image, root.imageOffset + kOverflow, 1 << 20);
		},
		V_BAD_DATA, V_ERROR, "invalid node [", false },
	TreeCase{ "inner node linking beyond the stream",
		[](const std::string& image, const YfsLayout& layout) {
			for (const YfsLayout::TreeNode& inner
					: layout.NodesOf("/dir", "inner")) {
				if (inner.level == 1)
					poke64(image, inner.imageOffset + kLeft, 1 << 20);
			}
		},
		V_ERROR, V_ERROR, "b+tree node at ", false },
	TreeCase{ "header magic",
		[](const std::string& image, const YfsLayout& layout) {
			// The directory node is still made, since its inode is intact. The tree's own error
			// comes back from the lookup, while the listing answers a plain V_ERROR.
			host_poke_value<uint32_t>(image,
				node_of(layout, "header", 0).imageOffset + kTreeMagic, 1);
		},
		V_BAD_DATA, V_ERROR, "yfs: SetTo:", false },
	TreeCase{ "node size 0",
		[](const std::string& image, const YfsLayout& layout) {
			host_poke_value<uint32_t>(image,
				node_of(layout, "header", 0).imageOffset + kNodeSize, 0);
		},
		V_BAD_DATA, V_ERROR, nullptr, false },
	TreeCase{ "nodes larger than a block",
		[](const std::string& image, const YfsLayout& layout) {
			uint64_t header = node_of(layout, "header", 0).imageOffset;
			host_poke_value<uint32_t>(image, header + kNodeSize, 2048);
			// The root moves to a multiple of the new node size, so that the size, larger than a
			// block of 1024 bytes, is what gets refused.
			poke64(image, header + kRootNode, 2048);
		},
		V_BAD_DATA, V_ERROR, nullptr, false },
	TreeCase{ "root not at a node",
		[](const std::string& image, const YfsLayout& layout) {
			// 300 is not a multiple of the node size of 256, so no node can start there.
			poke64(image, node_of(layout, "header", 0).imageOffset + kRootNode,
				300);
		},
		V_BAD_DATA, V_ERROR, nullptr, false },
	TreeCase{ "unknown key type",
		[](const std::string& image, const YfsLayout& layout) {
			host_poke_value<uint32_t>(image,
				node_of(layout, "header", 0).imageOffset + kDataType, 9);
		},
		V_BAD_TYPE, V_ERROR, nullptr, false },
	TreeCase{ "stream size differs from the header's",
		[](const std::string& image, const YfsLayout& layout) {
			uint64_t header = node_of(layout, "header", 0).imageOffset;
			// One node more than the stream really holds. The difference is reported in the log,
			// but lookups and listings go on as usual.
			poke64(image, header + kMaxSize,
				host_peek_value<int64_t>(image, header + kMaxSize) + 256);
		},
		V_OK, V_ENTRY_NOT_FOUND, "B+tree header size ", true }),
	[](const ::testing::TestParamInfo<TreeCase>& info) {
		std::string name = info.param.name;
		for (char& c : name) {
			if (!boot_isalnum((unsigned char)c))
				c = '_';
		}
		return name;
	});


// A key of 257 bytes that lies inside its node is still refused: no key is
// longer than 256 bytes.
TEST_F(YfsImageTest, KeyOf257BytesIsCorrupt)
{
	// Two keys of 201 bytes plus "." and ".." take 405 bytes, so they share a single leaf of 1024
	// bytes.
	std::string name(200, 'n');
	ASSERT_TRUE(MakeImage("file dir/" + name + "1 1\nfile dir/" + name
		+ "2 1\n", "--node-size 1024"));
	std::vector<YfsLayout::TreeNode> leaves = fLayout.NodesOf("/dir", "leaf");
	ASSERT_EQ(leaves.size(), 1u);
	// keys ".", "..", and the two names: the first probe is key 1
	NodeShape shape = shape_of(Image(), leaves[0].imageOffset);
	ASSERT_EQ(shape.keyCount, 4);
	// The second key end belongs to key 1, which starts at 1 behind ".". An end of 1 + 257 = 258
	// makes it 257 bytes long, and 28 + 258 = 286 is still well inside the node, so the length
	// limit is what has to catch it.
	poke16(Image(), leaves[0].imageOffset + shape.keyEnds + 2, 1 + 257);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	YFS::Directory* directory = static_cast<YFS::Directory*>(
		volume.Find("dir"));
	ASSERT_NE(directory, nullptr);
	ClearLog();
	off_t value;
	std::string key = name + "1";
	EXPECT_EQ(directory->Tree().Find((const uint8*)key.data(),
		(uint16)key.size(), &value), V_BAD_DATA);
	EXPECT_NE(Log().find("yfs: _FindKey:"), std::string::npos) << Log();
	status_code end;
	// "." is intact and gets listed; the next key is the damaged one and ends the listing.
	EXPECT_EQ(list_directory(directory, &end),
		(std::vector<std::string>{ "." }));
	EXPECT_EQ(end, V_BAD_DATA);
	directory->Release();
}


// Duplicate containers whose counts or fragment indexes would reach past
// their node.
TEST_F(YfsImageTest, DamagedDuplicateContainersEndTheListing)
{
	std::string description = "index idx\nfile f 1\n";
	// Five values under one key are stored in a fragment, while the 300 below need a chain of
	// duplicate nodes of their own.
	for (int i = 0; i < 5; i++)
		description += "key idx few f\n";
	for (int i = 0; i < 300; i++)
		description += "key idx many f\n";
	ASSERT_TRUE(MakeImage(description));
	std::vector<YfsLayout::TreeNode> fragments = fLayout.NodesOf("/idx",
		"fragment");
	std::vector<YfsLayout::TreeNode> chain = fLayout.NodesOf("/idx",
		"duplicate");
	ASSERT_EQ(fragments.size(), 1u);
	ASSERT_EQ(chain.size(), 3u);		// 125, 125 and 50 values
	YfsLayout::TreeNode leaf = fLayout.NodesOf("/idx", "leaf").front();
	NodeShape shape = shape_of(Image(), leaf.imageOffset);
	// "few" sorts before "many", so the first value of the leaf is the link to the fragment.
	int64_t fewLink = host_peek_value<int64_t>(Image(), leaf.imageOffset
		+ shape.values);

	// Offset 0 stands for no damage, and a listed count of 0 means that the number of names is not
	// checked. In a duplicate node the link to the next node lies at 8 and the count at 16. A
	// count of 200 exceeds the 125 values a node holds: in the first node it leaves the 5 names of
	// "few", in the second one also the 125 names read before it.
	struct Case {
		const char*	name;
		uint64_t	offset;
		int64_t		value;
		status_code	end;
		size_t		listed;
	} cases[] = {
		{ "intact", 0, 0, V_ENTRY_NOT_FOUND, 305 },
		{ "fragment count of 8", (uint64_t)fragments[0].imageOffset, 8,
			V_BAD_DATA, 0 },
		{ "fragment past its node", leaf.imageOffset + shape.values,
			fewLink | 0x3FF, V_BAD_DATA, 0 },
		{ "duplicate node count of 200", (uint64_t)chain[0].imageOffset + 16,
			200, V_BAD_DATA, 5 },
		{ "next duplicate node count of 200",
			(uint64_t)chain[1].imageOffset + 16, 200, V_ENTRY_NOT_FOUND,
			5 + 125 },
		{ "duplicate nodes in a ring", (uint64_t)chain[2].imageOffset + 8,
			chain[0].streamOffset, V_ENTRY_NOT_FOUND, 0 },
		{ "duplicate node pointing at itself",
			(uint64_t)chain[0].imageOffset + 8, chain[0].streamOffset,
			V_ENTRY_NOT_FOUND, 0 },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		std::string image = fScratch.Join("copy");
		ASSERT_EQ(host_shell("cp " + Image() + " " + image), 0);
		if (test.offset != 0) {
			ASSERT_TRUE(host_poke(image, test.offset, &test.value, 8));
		}

		MountedYfs volume(image);
		ASSERT_EQ(volume.Status(), V_OK);
		YFS::Directory* index = static_cast<YFS::Directory*>(
			volume.Find("idx"));
		ASSERT_NE(index, nullptr);
		status_code end;
		std::vector<std::string> names = list_directory(index, &end);
		EXPECT_EQ(end, test.end);
		if (test.listed != 0) {
			EXPECT_EQ(names.size(), test.listed);
		}
		// a ring is walked at most once per node of the stream
		EXPECT_LT(names.size(), 100000u);
		index->Release();
	}
}


// ---- random damage -----------------------------------------------------

namespace {

// Visits everything reachable, reading every file and link; bounded in
// depth and entries, since a damaged tree may list anything.
void walk(::Directory* directory, int depth, int* visited)
{
	void* cookie;
	// The depth is tested first, so at the limit no cookie is opened that would have to be closed.
	if (depth > 6 || directory->Open(&cookie, 0) != V_OK)
		return;
	char name[257];
	// The counter is shared by all levels of the recursion, so 3000 entries is the limit for the
	// whole walk and not for a single directory.
	while (*visited < 3000
		&& directory->GetNextEntry(cookie, name, sizeof(name)) == V_OK) {
		(*visited)++;
		// Following these would lead back to the same directory or its parent.
		if (boot_strcmp(name, ".") == 0 || boot_strcmp(name, "..") == 0)
			continue;
		// Links are not resolved, so the node is the link itself and its text can be read below.
		Node* node = directory->LookupDontTraverse(name);
		if (node == nullptr)
			continue;
		char buffer[4096];
		// Called for every kind of node; the result is ignored, as what counts is that the call
		// returns.
		node->ReadLink(buffer, sizeof(buffer));
		// Damage can make the size huge, so reading stops at 1 MiB. The step of 4096 - 7 = 4089
		// bytes makes the reads overlap and start at positions off the block borders.
		for (off_t pos = 0; pos < node->Size() && pos < (1 << 20);
				pos += sizeof(buffer) - 7) {
			if (node->ReadAt(nullptr, pos, buffer, sizeof(buffer)) <= 0)
				break;
		}
		if ((node->Type() & BOOT_S_IFMT) == BOOT_S_IFDIR) {
			auto* child = static_cast<::Directory*>(node);
			child->IsEmpty();
			walk(child, depth + 1, visited);
		}
		// Released after the walk below it, which still uses the node as its directory.
		node->Release();
	}
	directory->Close(cookie);
}

}	// namespace


// Bytes of the metadata (inodes, tree nodes, run arrays) overwritten at
// random: whatever the result, the module answers and comes back. For a
// longer search set YFS_DAMAGE_SEED and YFS_DAMAGE_ROUNDS.
TEST_F(YfsImageTest, RandomDamageNeverCrashesOrHangs)
{
	// One image with each structure the damage should reach: a tree with many names, a file spread
	// over all three ranges, a link of 200 characters that does not fit the 144 inline bytes, a
	// short one that does, and an index.
	ASSERT_TRUE(MakeImage("many a/b 200 entry- 3000\nfile c/big 150000 1\n"
		"link c/long " + std::string(200, 'l') + "\nlink c/short ../a\n"
		"index idx\nkey idx k c/big\nkey idx k a/b/entry-00001\n",
		"--block-size 1024 --fragment 1 --indirect-blocks 1"
		" --double-indirect-blocks 2"));
	// Start offsets of the super block, the inodes, the tree nodes and the run arrays. File
	// contents are left out, as damage there would not change how the module finds its way.
	std::vector<uint64_t> metadata = { kSuperBlock };
	for (const auto& [path, entry] : fLayout.entries) {
		metadata.push_back(fLayout.BlockOffset(entry.id));
		if (entry.kind == "dir" || entry.kind == "index") {
			for (const YfsLayout::TreeNode& node : fLayout.NodesOf(path, ""))
				metadata.push_back(node.imageOffset);
		}
	}
	for (const YfsLayout::Array& array : fLayout.arrays)
		metadata.push_back(fLayout.BlockOffset(array.block));

	const char* seed = getenv("YFS_DAMAGE_SEED");
	const char* rounds = getenv("YFS_DAMAGE_ROUNDS");
	// With the fixed default seed each run of the test repeats the same damage; another seed comes
	// from the environment.
	std::mt19937 random(seed != nullptr ? boot_atoi(seed) : 1234);
	std::string original;
	ASSERT_TRUE(host_get_file(Image(), &original));
	const int roundCount = rounds != nullptr ? boot_atoi(rounds) : 40;
	for (int round = 0; round < roundCount; round++) {
		// Each round starts from the intact image, so a failure depends on the bytes of its own
		// round alone.
		std::string damaged = original;
		int bytes = 1 + random() % 24;
		for (int i = 0; i < bytes; i++) {
			uint64_t base = metadata[random() % metadata.size()];
			// Up to 255 bytes behind the start, enough to reach all of an inode's 232-byte header.
			uint64_t offset = base + random() % 256;
			// whole words make large values (links, counts, lengths) likely
			if (random() % 2 == 0 && offset + 8 <= damaged.size()) {
				uint64_t value = ((uint64_t)random() << 32) | random();
				boot_memcpy(&damaged[offset], &value, 8);
			} else if (offset < damaged.size()) {
				damaged[offset] = (char)random();
			}
		}
		std::string image = fScratch.Join("damaged");
		ASSERT_TRUE(host_put_file(image, damaged));

		MountedYfs volume(image);
		// Refusing to mount is a valid outcome for a round, and there is nothing to walk then.
		if (volume.Status() != V_OK)
			continue;
		int visited = 0;
		walk(volume.Root(), 0, &visited);
	}
}
