// File data read back through the loader's YFS module.
#include <boot/heap.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pattern.h"
#include "yfs_test_support.h"

namespace {

std::string pattern(uint64_t seed, uint64_t offset, size_t size)
{
	std::string bytes(size, '\0');
	mkyfs_pattern_fill(seed, offset, (uint8_t*)bytes.data(), size);
	return bytes;
}


struct PatternFile {
	std::string	name;
	uint64_t	size;
	uint64_t	seed;
};


std::string describe(const std::vector<PatternFile>& files)
{
	std::string description;
	for (const PatternFile& file : files) {
		description += "file " + file.name + " " + std::to_string(file.size)
			+ " " + std::to_string(file.seed) + "\n";
	}
	return description;
}


// Reads [pos, pos + length) through the node and compares with the pattern.
::testing::AssertionResult reads_like_pattern(Node* node, const PatternFile& file,
	off_t pos, size_t length)
{
	std::string buffer(length, '\x5a');
	ssize_t bytes = node->ReadAt(nullptr, pos, buffer.data(), length);
	size_t expected = pos >= (off_t)file.size ? 0
		: std::min<uint64_t>(length, file.size - pos);
	if (bytes != (ssize_t)expected) {
		return ::testing::AssertionFailure() << file.name << " at " << pos
			<< "+" << length << ": read " << bytes << ", expected " << expected;
	}
	if (buffer.compare(0, expected, pattern(file.seed, pos, expected)) != 0) {
		return ::testing::AssertionFailure() << file.name << " at " << pos
			<< "+" << length << ": wrong bytes";
	}
	return ::testing::AssertionSuccess();
}

}	// namespace


class YfsBlockSizeTest : public YfsImageTest,
	public ::testing::WithParamInterface<uint32_t> {
};


// With every run one block long, 12 blocks fill the direct runs, one block
// of runs the indirect array; the double-indirect runs are 2 blocks each and
// one second-level array (2 blocks of runs) covers `slot` bytes.
TEST_P(YfsBlockSizeTest, FilesInEveryRangeMatchTheirContent)
{
	const uint64_t blockSize = GetParam();
	const uint64_t runsPerBlock = blockSize / 8;
	const uint64_t direct = 12 * blockSize;
	const uint64_t indirect = direct + runsPerBlock * blockSize;
	const uint64_t slot = 2 * runsPerBlock * 2 * blockSize;
	const std::vector<PatternFile> files = {
		{ "empty", 0, 1 },
		{ "byte", 1, 2 },
		{ "block", blockSize, 3 },
		{ "block-and-one", blockSize + 1, 4 },
		{ "direct", direct - 100, 5 },
		{ "direct-full", direct, 6 },
		{ "indirect", direct + 7 * blockSize + 5, 7 },
		{ "indirect-full", indirect, 8 },
		{ "double", indirect + 2 * slot + 3 * blockSize + 17, 9 },
	};
	ASSERT_TRUE(MakeImage(describe(files), "--block-size "
		+ std::to_string(blockSize) + " --fragment 1 --indirect-blocks 1"
		" --double-indirect-blocks 2"));

	// the layout is what the file sizes promise
	EXPECT_TRUE(fLayout.ArraysOf("/direct-full", "indirect").empty());
	EXPECT_EQ(fLayout.ArraysOf("/indirect", "indirect").size(), 1u);
	EXPECT_TRUE(fLayout.ArraysOf("/indirect-full", "double").empty());
	EXPECT_EQ(fLayout.ArraysOf("/double", "double").size(), 2u);
	EXPECT_EQ(fLayout.ArraysOf("/double", "double2").size(), 3u * 2);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	std::mt19937_64 random(blockSize);
	for (const PatternFile& file : files) {
		SCOPED_TRACE(file.name);
		Node* node = volume.Find(file.name);
		ASSERT_NE(node, nullptr);
		EXPECT_EQ(node->Type(), BOOT_S_IFREG);
		EXPECT_EQ(node->Size(), (off_t)file.size);
		EXPECT_EQ(node->Inode(), fLayout.entries["/" + file.name].id);
		EXPECT_TRUE(reads_like_pattern(node, file, 0, file.size));

		// pieces that start and end anywhere, many inside blocks
		for (int i = 0; i < 40 && file.size > 0; i++) {
			off_t pos = (off_t)(random() % file.size);
			size_t length = (size_t)(random() % (3 * blockSize + 1));
			EXPECT_TRUE(reads_like_pattern(node, file, pos, length));
		}
		node->Release();
	}
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, YfsBlockSizeTest,
	::testing::Values(1024u, 2048u, 4096u));


// With two-block double-indirect runs, 1024-byte blocks and 128 runs a
// block, each slot of the double-indirect array covers 512 KiB; a file of
// 130 slots needs the second block of that array.
TEST_F(YfsImageTest, DoubleIndirectArrayReachesItsSecondBlock)
{
	const uint64_t direct = 12 * 1024;
	const uint64_t indirect = direct + 128 * 1024;
	const uint64_t slot = 2 * 128 * 2 * 1024;
	const PatternFile file = { "large", indirect + 130 * slot + 99, 42 };
	ASSERT_TRUE(MakeImage(describe({ file }), "--block-size 1024 --fragment 1"
		" --indirect-blocks 1 --double-indirect-blocks 2"));
	EXPECT_EQ(fLayout.ArraysOf("/large", "double2").size(), 131u * 2);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	Node* node = volume.Find("large");
	ASSERT_NE(node, nullptr);
	EXPECT_TRUE(reads_like_pattern(node, file, 0, file.size));
	// around the first slot of the array's second block
	const off_t secondBlock = indirect + 128 * slot;
	EXPECT_TRUE(reads_like_pattern(node, file, secondBlock - 700, 1500));
	EXPECT_TRUE(reads_like_pattern(node, file, file.size - 10, 100));
	node->Release();
}


TEST_F(YfsImageTest, ReadsAreCutAtTheFileEnd)
{
	const PatternFile file = { "file", 5000, 3 };
	ASSERT_TRUE(MakeImage(describe({ file }), "--block-size 1024"));
	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	Node* node = volume.Find("file");
	ASSERT_NE(node, nullptr);

	struct Case {
		off_t		pos;
		size_t		length;
		ssize_t		result;
	} cases[] = {
		{ 0, 5000, 5000 },
		{ 4990, 100, 10 },			// cut at the end
		{ 5000, 100, 0 },			// at the end: nothing, no error
		{ 6000, 100, 0 },
		{ 1023, 2, 2 },				// across a block boundary
		{ 100, 0, 0 },
		{ 1, SIZE_MAX, 4999 },		// a huge request must not wrap around
		{ -1, 10, V_BAD_VALUE },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(testing::Message() << test.pos << "+" << test.length);
		std::string buffer(std::min<size_t>(test.length, 8192), '\0');
		ssize_t bytes = node->ReadAt(nullptr, test.pos, buffer.data(),
			test.length);
		EXPECT_EQ(bytes, test.result);
		if (bytes > 0) {
			EXPECT_EQ(buffer.substr(0, bytes),
				pattern(file.seed, test.pos, bytes));
		}
	}
	node->Release();
}


// A read takes one read of the partition per run it touches, straight into
// the caller's buffer, partial first and last blocks included (the block
// cache below reads whole blocks for those).
TEST_F(YfsImageTest, WholeBlocksTakeOneDeviceReadPerRun)
{
	const std::vector<PatternFile> files = {
		{ "contiguous", 20 * 2048, 1 },
	};
	ASSERT_TRUE(MakeImage(describe(files), "--block-size 2048"));
	ASSERT_EQ(fLayout.RunsOf("/contiguous").size(), 1u);

	std::string fragmentedImage = fScratch.Join("fragmented");
	ASSERT_EQ(host_mkyfs("--block-size 2048 --fragment 3 " + fragmentedImage
		+ " " + fScratch.Join("description")), 0);

	struct Case {
		const char*	image;
		off_t		pos;
		size_t		length;
		uint64		reads;
	} cases[] = {
		// partial blocks at either end are part of their extent's one read
		{ "image", 0, 20 * 2048, 1 },
		{ "image", 100, 2048 * 5, 1 },
		{ "image", 2048, 2048 * 4, 1 },
		{ "image", 10, 20, 1 },
		{ "image", 4096 - 10, 20, 1 },
		{ "fragmented", 0, 20 * 2048, 7 },	// runs of 3, 3, 3, 3, 3, 3, 2 blocks
		{ "fragmented", 2048 * 3, 2048 * 6, 2 },
		{ "fragmented", 1, 2048 * 6, 3 },	// rest of run, run, head of run
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(testing::Message() << test.image << " " << test.pos << "+"
			<< test.length);
		MountedYfs volume(fScratch.Join(test.image));
		ASSERT_EQ(volume.Status(), V_OK);
		Node* node = volume.Find("contiguous");
		ASSERT_NE(node, nullptr);
		std::string buffer(test.length, '\0');
		volume.ResetPartitionReads();
		EXPECT_EQ(node->ReadAt(nullptr, test.pos, buffer.data(), test.length),
			(ssize_t)test.length);
		EXPECT_EQ(volume.PartitionReads(), test.reads);
		EXPECT_EQ(buffer, pattern(1, test.pos, test.length));
		node->Release();
	}
}


// A large read of a fragmented file reads its blocks and not the gaps between
// them: its short extents go straight into the buffer, without cache lines.
TEST_F(YfsImageTest, ALargeFragmentedReadReadsOnlyItsBlocks)
{
	const size_t kSize = 40 * 2048;
	ASSERT_TRUE(MakeImage(describe({ { "pieces", kSize, 3 } }),
		"--block-size 2048 --fragment 1"));
	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	Node* node = volume.Find("pieces");
	ASSERT_NE(node, nullptr);

	for (size_t length : { kSize, (size_t)32768 }) {
		SCOPED_TRACE(length);
		// the stream's array blocks, read once for the stream
		char byte;
		ASSERT_EQ(node->ReadAt(nullptr, kSize - 1, &byte, 1), 1);
		volume.Disk().ResetCounts();
		std::string buffer(length, '\0');
		EXPECT_EQ(node->ReadAt(nullptr, 0, buffer.data(), length),
			(ssize_t)length);
		EXPECT_EQ(buffer, pattern(3, 0, length));
		EXPECT_LE(volume.Disk().BytesRead(), length);
	}
	node->Release();
}


// One block per data run and 1024-byte blocks of 128 runs: 12 direct runs,
// 128 runs per block of the indirect array, then runs of two blocks through
// the double-indirect array, 256 of them (512 KiB) per second-level array of
// two blocks. Array blocks that hold no run of the file are never read.
TEST_F(YfsImageTest, ArrayBlocksAreReadOncePerStream)
{
	struct Layout {
		const char*	what;
		uint32		indirectBlocks;
		uint32		secondLevelSlots;	// used in the double-indirect range
		uint64		arrayBlocks;		// that hold runs of the file
	} layouts[] = {
		// three second-level arrays full, six slots of a fourth: the second
		// block of the double-indirect array and of the fourth array unused
		{ "two indirect blocks", 2, 3 * 256 + 6, 2 + 1 + 3 * 2 + 1 },
		// more indirect blocks than a stream keeps
		{ "six indirect blocks", 6, 3, 6 + 1 + 1 },
	};
	for (const Layout& layout : layouts) {
		SCOPED_TRACE(layout.what);
		const uint64_t doubleStart = (12 + layout.indirectBlocks * 128) * 1024;
		const PatternFile file = { "far", doubleStart
			+ (layout.secondLevelSlots - 1) * 2048 + 100, 11 };
		ASSERT_TRUE(MakeImage(describe({ file }), "--block-size 1024"
			" --fragment 1 --double-indirect-blocks 2 --indirect-blocks "
			+ std::to_string(layout.indirectBlocks)));
		const uint64 runs = fLayout.RunsOf("/far").size();
		ASSERT_EQ(runs, 12 + layout.indirectBlocks * 128
			+ layout.secondLevelSlots);
		const uint64 blocks = (file.size + 1023) / 1024;
		// pieces of 3000 bytes: a partial block at either end of each
		const uint64 pieces = (file.size + 2999) / 3000;

		MountedYfs volume(Image());
		ASSERT_EQ(volume.Status(), V_OK);
		struct Case {
			const char*	what;
			size_t		piece;
			uint64		maxReads;
		} cases[] = {
			{ "in one read", (size_t)file.size, runs + layout.arrayBlocks },
			{ "block by block", 1024, blocks + layout.arrayBlocks },
			{ "in pieces across runs", 3000,
				blocks + 2 * pieces + layout.arrayBlocks },
		};
		for (const Case& test : cases) {
			SCOPED_TRACE(test.what);
			const uint32 heapBefore = heap_available();
			Node* node = volume.Find("far");
			ASSERT_NE(node, nullptr);
			const uint32 heapOpen = heap_available();
			volume.ResetPartitionReads();
			for (uint64_t pos = 0; pos < file.size; pos += test.piece) {
				ASSERT_TRUE(reads_like_pattern(node, file, pos, test.piece))
					<< pos;
			}
			EXPECT_LE(volume.PartitionReads(), test.maxReads);

			// the node holds a few array blocks, not all it read
			EXPECT_LE(heapOpen - heap_available(),
				(uint32)YFS::ArrayBlockCache::kBlocks * (1024 + 64));
			node->Release();
			EXPECT_EQ(heap_available(), heapBefore);
		}
	}
}


// Offsets that go backwards and jump about find their runs as a walk from
// the start would, also when the indirect array has more blocks than a
// stream keeps.
TEST_F(YfsImageTest, ReadsInAnyOrderMatchTheContent)
{
	const uint64_t blockSize = 1024;
	const PatternFile file = { "far", (12 + 6 * 128) * blockSize
		+ 300 * 2048 + 77, 12 };
	ASSERT_TRUE(MakeImage(describe({ file }), "--block-size 1024"
		" --fragment 1 --indirect-blocks 6 --double-indirect-blocks 2"));
	ASSERT_GT((int)fLayout.ArraysOf("/far", "indirect").size(),
		YFS::ArrayBlockCache::kBlocks);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	Node* node = volume.Find("far");
	ASSERT_NE(node, nullptr);
	// backwards, piece by piece
	for (uint64_t end = file.size; end > 0;) {
		uint64_t pos = end > 1500 ? end - 1500 : 0;
		ASSERT_TRUE(reads_like_pattern(node, file, pos, end - pos));
		end = pos;
	}
	// forwards and back again, across array blocks and ranges
	std::mt19937_64 random(7);
	for (int i = 0; i < 300; i++) {
		off_t pos = (off_t)(random() % file.size);
		size_t length = (size_t)(random() % (5 * blockSize + 1));
		ASSERT_TRUE(reads_like_pattern(node, file, pos, length));
	}
	node->Release();
}


// A host directory tree comes back with the same names, kinds, contents and
// link targets.
TEST_F(YfsImageTest, HostTreeComesBackUnchanged)
{
	std::string source = fScratch.Join("tree");
	std::mt19937 random(7);
	ASSERT_TRUE(host_put_directory(source + "/system/lib"));
	ASSERT_TRUE(host_put_directory(source + "/home/empty"));
	std::vector<std::pair<std::string, std::string>> files;
	for (int i = 0; i < 30; i++) {
		std::string content(random() % 70000, '\0');
		for (char& c : content)
			c = (char)random();
		std::string path = (i % 3 == 0 ? "system/lib/" : i % 3 == 1
			? "home/" : "") + std::string("file ") + std::to_string(i);
		files.push_back({ path, content });
		ASSERT_TRUE(host_put_file(source + "/" + path, content));
	}
	ASSERT_TRUE(host_put_symlink("../system/lib", source + "/home/lib"));
	ASSERT_TRUE(host_put_symlink(std::string(300, 'x'), source + "/long"));

	std::string output;
	ASSERT_EQ(host_mkyfs("--block-size 1024 --fragment 2 --name Host "
		+ Image() + " " + source, &output), 0) << output;
	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);

	for (const auto& [path, content] : files) {
		SCOPED_TRACE(path);
		Node* node = volume.Find(path);
		ASSERT_NE(node, nullptr);
		std::string readText;
		EXPECT_TRUE(read_whole(node, &readText));
		EXPECT_TRUE(readText == content);
		node->Release();
	}

	EXPECT_EQ(list_directory(volume.Root()), (std::vector<std::string>{
		".", "..", "file 11", "file 14", "file 17", "file 2", "file 20",
		"file 23", "file 26", "file 29", "file 5", "file 8", "home", "long",
		"system" }));
	Node* empty = volume.Find("home/empty");
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty->Type(), BOOT_S_IFDIR);
	EXPECT_TRUE(static_cast<::Directory*>(empty)->IsEmpty());
	empty->Release();

	struct { const char* path; std::string target; } links[] = {
		{ "home/lib", "../system/lib" },
		{ "long", std::string(300, 'x') },
	};
	for (const auto& link : links) {
		Node* node = volume.Find(link.path);
		ASSERT_NE(node, nullptr);
		EXPECT_EQ(node->Type(), BOOT_S_IFLNK);
		char target[1024];
		EXPECT_EQ(node->ReadLink(target, sizeof(target)), V_OK);
		EXPECT_EQ(std::string(target), link.target);
		node->Release();
	}
}
