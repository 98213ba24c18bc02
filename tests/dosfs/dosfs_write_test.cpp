// Files created and written through the loader's FAT code, read back by
// mtools and checked by fsck.fat.
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <string>
#include <vector>

#include "fat_fixture.h"

using fixture::quote;

namespace {

// what mtools reads of a file
::testing::AssertionResult
mtools_content(const std::string& image, const std::string& path,
	const std::string& scratch, std::string* content)
{
	// One scratch file serves each call; -o lets mcopy overwrite what the previous call left
	// there. The path must begin with a slash, since only "::" is put before it.
	std::string copy = scratch + "/mtools-copy";
	std::string output;
	if (mtools("mcopy -n -o -i " + quote(image) + " " + quote("::" + path)
			+ " " + quote(copy), &output) != 0)
		return ::testing::AssertionFailure() << "mcopy " << path << ": "
			<< output;
	if (!fixture::get_file(copy, content))
		return ::testing::AssertionFailure() << "cannot read " << copy;
	return ::testing::AssertionSuccess();
}


// the free bytes mdir reports
uint64
mtools_free_bytes(const std::string& image)
{
	std::string output;
	mtools("mdir -i " + quote(image) + " ::/", &output);
	// mdir prints the number in groups, as in "12 345 678 bytes free". So the search starts at the
	// end of the output, goes back to the start of that line and keeps just the digits: 12345678.
	size_t end = output.rfind(" bytes free");
	size_t start = output.rfind('\n', end) + 1;
	std::string digits;
	for (size_t i = start; i < end; i++) {
		if (output[i] >= '0' && output[i] <= '9')
			digits += output[i];
	}
	return digits.empty() ? 0 : std::stoull(digits);
}


// writes content through a descriptor in pieces of chunk bytes
::testing::AssertionResult
write_in_chunks(int fd, const std::string& content, size_t chunk)
{
	// The last piece is shorter: 1537 bytes in chunks of 777 are written as 777 and 760. Empty
	// content makes no write at all, so an empty file tests its creation alone. The chunk must not
	// be 0, or the loop would not advance.
	for (size_t done = 0; done < content.size(); done += chunk) {
		size_t size = std::min(chunk, content.size() - done);
		ssize_t written = boot_write(fd, content.data() + done, size);
		// A short write counts as a failure too; nothing is retried, so this helper suits only
		// volumes with enough room.
		if (written != (ssize_t)size)
			return ::testing::AssertionFailure() << "write at " << done
				<< ": " << written << " (" << boot_strerror(boot_errno) << ")";
	}
	return ::testing::AssertionSuccess();
}

}	// namespace


// Gives the write tests one image path that MakeVolume, the mtools helpers and the mounts share.
// The helpers use ASSERT macros, which return only from the helper itself: the calling test runs
// on with the failure recorded.
class FatWriteTest : public FatTest {
protected:
	// a fresh volume; Files and directories made by mtools
	void MakeVolume(uint32 sizeMiB, const std::string& options)
	{
		std::string output;
		ASSERT_EQ(make_fat32_image(Image(), sizeMiB, options, &output), 0)
			<< output;
	}

	void Mtools(const std::string& command)
	{
		std::string output;
		ASSERT_EQ(mtools(command, &output), 0) << command << ": " << output;
	}

	void MtoolsFile(const std::string& path, const std::string& content)
	{
		std::string source = Path("mtools-source");
		ASSERT_TRUE(fixture::put_file(source, content));
		// The -o replaces a file of the same name. The path needs its leading slash, as "::" is
		// all that is added.
		Mtools("mcopy -o -i " + quote(Image()) + " " + quote(source) + " "
			+ quote("::" + path));
	}

	std::string Image() const { return Path("volume.img"); }

	// The whole image as a string, for comparing a volume before and after an operation byte by
	// byte.
	std::string Bytes() const
	{
		std::string bytes;
		fixture::get_file(Image(), &bytes);
		return bytes;
	}
};


TEST_F(FatWriteTest, WrittenFilesReadBackByMtools)
{
	// The blockSize is what the loader's partition is given and is independent of the volume's
	// sector size. The third row has sectors larger than a block, the last one has blocks that
	// hold four 512-byte clusters each.
	const struct {
		const char*	what;
		uint32		sizeMiB;
		const char*	options;
		uint32		blockSize;
	} kConfigs[] = {
		{ "512-byte clusters", 40, "-s 1", 512 },
		{ "4 KiB clusters, one FAT", 300, "-s 8 -f 1", 512 },
		{ "2048-byte sectors", 160, "-S 2048 -s 1", 512 },
		{ "device blocks larger than the clusters", 40, "-s 1", 2048 },
	};
	for (const auto& config : kConfigs) {
		SCOPED_TRACE(config.what);
		MakeVolume(config.sizeMiB, config.options);
		Mtools("mmd -i " + quote(Image()) + " ::/Sub");
		// The file sizes below follow the cluster size, so the edge cases stay on cluster
		// boundaries in every configuration: EXACT.BIN has 1536 bytes with 512-byte clusters and
		// 12288 with 4 KiB ones.
		uint32 cluster = read_geometry(Image()).ClusterSize();

		// ODD.BIN needs a fourth cluster for a single byte, and its chunks of 777 never match a
		// cluster. BIG.BIN takes 400 clusters of 512 bytes; with 128 FAT entries to a 512-byte
		// sector, its chain needs entries from several FAT sectors.
		const struct {
			const char*	path;		// as the loader is asked for it
			const char*	stored;		// as mtools finds it
			size_t		size;
			size_t		chunk;
		} kFiles[] = {
			{ "EMPTY.TXT", "EMPTY.TXT", 0, 1 },
			{ "ONE.BIN", "ONE.BIN", 1, 1 },
			{ "EXACT.BIN", "EXACT.BIN", 3 * cluster, cluster },
			{ "ODD.BIN", "ODD.BIN", 3 * cluster + 1, 777 },
			{ "BIG.BIN", "BIG.BIN", 200 * 1024, 65536 },
			{ "NAME.", "NAME", 5, 5 },
			{ "A$%-_@~.!#&", "A$%-_@~.!#&", 10, 3 },
			{ "Sub/INNER.BIN", "Sub/INNER.BIN", 2 * cluster + 100, 1000 },
		};

		{
			// The inner block ends this mount before fsck.fat and mtools open the image.
			MountedFat mount(Image(), true, 0, -1, config.blockSize);
			ASSERT_EQ(mount.Status(), V_OK);
			ASSERT_EQ(gRoot->AddVolume(mount.Root(), &mount.Partition()), V_OK);
			// The seed counts along with kFiles, so each file has its own contents. The check
			// after the mount starts at 1 again and must walk the table in the same order.
			uint64 seed = 1;
			for (const auto& file : kFiles) {
				SCOPED_TRACE(file.path);
				std::string content = fixture::pattern(seed++, file.size);
				int fd = boot_open(("/UNKNOWN/" + std::string(file.path)).c_str(),
					BOOT_O_RDWR | BOOT_O_CREAT, 0644);
				ASSERT_GE(fd, 0) << boot_strerror(boot_errno);
				EXPECT_TRUE(write_in_chunks(fd, content, file.chunk));
				// read back through the node that wrote it
				std::string readBack(file.size, '\0');
				// For EMPTY.TXT this asks for 0 bytes and expects 0, not an error.
				EXPECT_EQ(boot_read_pos(fd, 0, readBack.data(), file.size),
					(ssize_t)file.size);
				EXPECT_TRUE(readBack == content);
				boot_close(fd);
			}
		}

		EXPECT_TRUE(fsck_clean(Image()));
		uint64 seed = 1;
		for (const auto& file : kFiles) {
			SCOPED_TRACE(file.stored);
			std::string content;
			ASSERT_TRUE(mtools_content(Image(), std::string("/") + file.stored,
				fScratch.Path(), &content));
			EXPECT_TRUE(content == fixture::pattern(seed++, file.size))
				<< "the contents differ";
		}

		// the loader sees what it wrote after a new mount
		fEnvironment.Restart();
		MountedFat mount(Image(), false, 0, -1, config.blockSize);
		// Found from the volume's own root, so the path has no /UNKNOWN in front, unlike those
		// given to boot_open.
		Node* node = mount.Find("/Sub/INNER.BIN");
		ASSERT_NE(node, nullptr);
		std::string content;
		EXPECT_TRUE(read_whole(node, &content));
		// INNER.BIN is the eighth row of kFiles and was written with seed 8; a row added before it
		// changes this number.
		EXPECT_TRUE(content == fixture::pattern(8, 2 * cluster + 100));
		node->Release();
	}
}


// Follows a one-byte file to each place on the volume that it must change: the directory entry,
// both FATs, the FSInfo sector and the data cluster.
TEST_F(FatWriteTest, OneByteTakesOneClusterInEveryFat)
{
	MakeVolume(40, "-s 1 -f 2");
	FatGeometry geometry = read_geometry(Image());
	// FSInfo keeps the count of free clusters at byte 488 and the hint for the next free one at
	// 492. A count of 0xFFFFFFFF means unknown, and then there would be nothing to compare with.
	uint32 freeBefore = fixture::peek_value<uint32>(Image(),
		geometry.FSInfoOffset() + 488);
	ASSERT_NE(freeBefore, 0xFFFFFFFFu);

	{
		MountedFat mount(Image(), true);
		Node* node = nullptr;
		ASSERT_EQ(mount.Root()->CreateFile("SYSLOG00.TXT", 0644, &node), V_OK);
		ASSERT_NE(node, nullptr);
		EXPECT_EQ(node->Size(), 0);
		EXPECT_EQ(node->WriteAt(nullptr, 0, "x", 1), 1);
		node->Release();
	}

	// the entry is the first in the root
	uint64 entry = geometry.ClusterOffset(geometry.rootCluster);
	uint8 bytes[32];
	ASSERT_TRUE(fixture::peek(Image(), entry, bytes, sizeof(bytes)));
	EXPECT_EQ(std::string((char*)bytes, 11), "SYSLOG00TXT");
	// The entry splits the first cluster: the high 16 bits are at bytes 20 and 21, the low ones at
	// 26 and 27, both little-endian.
	uint32 cluster = (uint32)(bytes[21] << 24 | bytes[20] << 16
		| bytes[27] << 8 | bytes[26]);
	uint32 size = bytes[28] | bytes[29] << 8 | bytes[30] << 16
		| (uint32)bytes[31] << 24;
	EXPECT_EQ(size, 1u);
	// the latest time stamps the format holds: 2107-12-31 23:59:59.99
	EXPECT_EQ(bytes[11], 0);
	// 0xC7 is 199 hundredths of a second, added to a time that counts in steps of two seconds: 58
	// s + 1.99 s = 59.99 s.
	EXPECT_EQ(bytes[13], 0xC7);
	// The time packs hours, minutes and double seconds: 23 << 11 | 59 << 5 | 29 = 0xBF7D.
	EXPECT_EQ(bytes[14] | bytes[15] << 8, 0xBF7D);
	// The date packs years since 1980, month and day: 127 << 9 | 12 << 5 | 31 = 0xFF9F.
	EXPECT_EQ(bytes[16] | bytes[17] << 8, 0xFF9F);
	EXPECT_EQ(bytes[22] | bytes[23] << 8, 0xBF7D);
	EXPECT_EQ(bytes[24] | bytes[25] << 8, 0xFF9F);

	// Data clusters are numbered from 2; a 0 here would mean that the file has no cluster.
	ASSERT_GE(cluster, 2u);
	for (uint32 copy = 0; copy < geometry.fatCount; copy++) {
		SCOPED_TRACE("FAT " + std::to_string(copy));
		// The file's first cluster is also its last, so its entry is an end mark in each copy of
		// the FAT. The value is compared unmasked, which includes the four upper bits.
		EXPECT_EQ(fixture::peek_value<uint32>(Image(),
			geometry.EntryOffset(cluster, copy)), 0x0FFFFFF8u);
	}
	EXPECT_EQ(fixture::peek_value<uint32>(Image(),
		geometry.FSInfoOffset() + 488), freeBefore - 1);
	EXPECT_EQ(fixture::peek_value<uint32>(Image(),
		geometry.FSInfoOffset() + 492), cluster);
	EXPECT_EQ(fixture::peek_value<uint8>(Image(),
		geometry.ClusterOffset(cluster)), 'x');
	EXPECT_TRUE(fsck_clean(Image()));
}


TEST_F(FatWriteTest, NamesOfNewFiles)
{
	MakeVolume(40, "-s 1");
	MtoolsFile("/readme.txt", "read me");
	MtoolsFile("/A long name with spaces.text", "long");
	std::vector<MtoolsEntry> before;
	ASSERT_TRUE(mtools_list(Image(), "/", &before));
	ASSERT_EQ(before.size(), 2u);
	// mtools makes up the short name of the long-named file, so it is taken from the listing. That
	// file was copied second and is entry 1.
	std::string alias = before[1].shortName + "." + before[1].shortExtension;

	// The order of the rows matters: "new.txt" exists only because "NEW.TXT" was created by an
	// earlier row. "12345678.123" fills both fields of a short name, and 0xE5 as the first byte
	// would mark an entry as deleted.
	const struct {
		std::string	name;
		status_code	status;
	} kCases[] = {
		{ "NEW.TXT", V_OK },
		{ "NAME.", V_OK },
		{ "NOEXT", V_OK },
		{ "12345678.123", V_OK },
		// lower case is not converted
		{ "syslog00.txt", V_NOT_SUPPORTED },
		{ ".TXT", V_NOT_SUPPORTED },
		{ "NINECHARS.TXT", V_NOT_SUPPORTED },
		{ "A.TEXT", V_NOT_SUPPORTED },
		{ "A.B.C", V_NOT_SUPPORTED },
		{ "A+B.TXT", V_NOT_SUPPORTED },
		{ " LEAD.TXT", V_NOT_SUPPORTED },
		{ "\xE5XX.TXT", V_NOT_SUPPORTED },
		// what exists, in any letter case, also as a short name
		{ "README.TXT", V_FILE_EXISTS },
		{ "ReadMe.Txt", V_FILE_EXISTS },
		{ "new.txt", V_FILE_EXISTS },
		{ alias, V_FILE_EXISTS },
	};
	{
		MountedFat mount(Image(), true);
		for (const auto& testCase : kCases) {
			SCOPED_TRACE(testCase.name);
			Node* node = nullptr;
			EXPECT_EQ(mount.Root()->CreateFile(testCase.name.c_str(), 0644,
				&node), testCase.status);
			if (node != nullptr)
				node->Release();
		}
	}

	EXPECT_TRUE(fsck_clean(Image()));
	std::vector<MtoolsEntry> after;
	ASSERT_TRUE(mtools_list(Image(), "/", &after));
	std::vector<std::string> names;
	for (const MtoolsEntry& entry : after)
		names.push_back(entry.LoaderName());
	// The two files of mtools and the four accepted names, in creation order. A refused name must
	// not leave an entry; "NAME." is stored without its dot.
	EXPECT_EQ(names, (std::vector<std::string>{ "readme.txt",
		"A long name with spaces.text", "NEW.TXT", "NAME", "NOEXT",
		"12345678.123" }));
}


TEST_F(FatWriteTest, WritesIntoAFileOfMtools)
{
	MakeVolume(40, "-s 1");
	std::string original = fixture::pattern(1, 3000);
	MtoolsFile("/DATA.BIN", original);
	std::string patch = fixture::pattern(2, 100);
	std::string tail = fixture::pattern(3, 2000);

	{
		MountedFat mount(Image(), true);
		Node* node = mount.Find("/DATA.BIN");
		ASSERT_NE(node, nullptr);
		// Bytes 1000 to 1099 lie on both sides of the cluster boundary at 1024, and the size stays
		// the same.
		EXPECT_EQ(node->WriteAt(nullptr, 1000, patch.data(), patch.size()),
			(ssize_t)patch.size());
		// The tail replaces the last 500 bytes and adds 1500. The file grows from 3000 to 4500
		// bytes, from six clusters to nine, so its existing chain has to be extended.
		EXPECT_EQ(node->WriteAt(nullptr, 2500, tail.data(), tail.size()),
			(ssize_t)tail.size());
		EXPECT_EQ(node->Size(), 4500);
		node->Release();
	}

	std::string expected = original;
	expected.replace(1000, patch.size(), patch);
	// Drops the 500 bytes that the tail overwrites; 2500 + 2000 gives the 4500 expected above.
	expected.resize(2500);
	expected += tail;
	std::string content;
	ASSERT_TRUE(mtools_content(Image(), "/DATA.BIN", fScratch.Path(), &content));
	EXPECT_TRUE(content == expected);
	EXPECT_TRUE(fsck_clean(Image()));
}


TEST_F(FatWriteTest, AFileThatFillsTheVolume)
{
	MakeVolume(40, "-s 1");
	// most of the volume taken by mtools, the rest by the loader
	MtoolsFile("/TAKEN.BIN", std::string(38 * 1024 * 1024, 't'));
	uint64 free = mtools_free_bytes(Image());
	// Leaves room for more than eight chunks, so the file grows over several writes before the
	// volume is full.
	ASSERT_GT(free, 512 * 1024u);

	std::string written;
	{
		MountedFat mount(Image(), true);
		ASSERT_EQ(gRoot->AddVolume(mount.Root(), &mount.Partition()), V_OK);
		int fd = boot_open("/UNKNOWN/FILL.BIN", BOOT_O_WRONLY | BOOT_O_CREAT,
			0644);
		ASSERT_GE(fd, 0);
		const size_t kChunk = 65536;
		ssize_t result;
		uint64 seed = 1;
		while (true) {
			std::string chunk = fixture::pattern(seed++, kChunk);
			result = boot_write(fd, chunk.data(), kChunk);
			if (result <= 0)
				break;
			// The last write that succeeds may be a short one when the free space is no multiple
			// of 64 KiB; only the bytes reported as written count.
			written += chunk.substr(0, result);
			ASSERT_LT(written.size(), 2 * free) << "the volume never fills";
		}
		// The descriptor functions return -1 and put the reason in boot_errno, while WriteAt() on
		// a node returns the error itself.
		EXPECT_EQ(result, -1);
		EXPECT_EQ(boot_errno, V_DEVICE_FULL);
		// a write that does not fit leaves no trace
		EXPECT_EQ(boot_write(fd, "x", 1), -1);
		EXPECT_EQ(boot_errno, V_DEVICE_FULL);
		boot_close(fd);
	}

	// The file must get the free space to the last byte; its directory entry fits in the root's
	// existing cluster.
	EXPECT_EQ(written.size(), free);
	EXPECT_EQ(mtools_free_bytes(Image()), 0u);
	EXPECT_TRUE(fsck_clean(Image()));
	std::string content;
	ASSERT_TRUE(mtools_content(Image(), "/FILL.BIN", fScratch.Path(), &content));
	EXPECT_TRUE(content == written);
}


// The size field of an entry is 32 bits wide: a write that would take a
// file past 4 GiB - 1 bytes is refused, and nothing on the volume changes.
TEST_F(FatWriteTest, WritesPastTheLargestSizeAreRefused)
{
	// few clusters, so that they are soon all taken (too few for mtools)
	MakeVolume(40, "-s 8");
	{
		MountedFat mount(Image(), true);
		Node* node = nullptr;
		ASSERT_EQ(mount.Root()->CreateFile("FILE.BIN", 0644, &node), V_OK);
		EXPECT_EQ(node->WriteAt(nullptr, 0, "content", 7), 7);
		node->Release();
	}
	// Taken after the block above has ended the mount, so that it is the state each case starts
	// from.
	std::string before = Bytes();
	FatGeometry geometry = read_geometry(Image());

	// The end of the write decides: 0xFFFFFF00 + 512 is 0x100000100 and too large, while
	// 0xFFFFFFFE + 1 is 0xFFFFFFFF, the largest size that the field holds.
	const struct {
		const char*	what;
		off_t		pos;
		size_t		size;
		ssize_t		result;
	} kCases[] = {
		{ "one byte at 4 GiB - 1", 0xFFFFFFFF, 1, V_FILE_TOO_LARGE },
		{ "512 bytes across 4 GiB - 1", 0xFFFFFF00, 512, V_FILE_TOO_LARGE },
		{ "one byte at 4 GiB", 0x100000000, 1, V_FILE_TOO_LARGE },
		// up to the largest size the write is taken; it does not fit
		{ "one byte ending at 4 GiB - 1", 0xFFFFFFFE, 1, V_DEVICE_FULL },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		{
			// Each case mounts anew, so the node's size and the free clusters come from the
			// volume, not from what the previous case left in memory.
			MountedFat mount(Image(), true);
			Node* node = mount.Find("/FILE.BIN");
			ASSERT_NE(node, nullptr);
			std::string data(testCase.size, 'w');
			EXPECT_EQ(node->WriteAt(nullptr, testCase.pos, data.data(),
				testCase.size), testCase.result);
			EXPECT_EQ(node->Size(), 7);
			node->Release();
		}
		// the free-cluster hint may have moved; nothing else
		std::string after = Bytes();
		uint64 hint = geometry.FSInfoOffset() + 492;
		// Puts the old four bytes of the hint into the copy, so that the comparison covers
		// everything else, including the FATs and the count of free clusters.
		after.replace(hint, 4, before, hint, 4);
		EXPECT_TRUE(after == before) << "the volume was changed";
		EXPECT_TRUE(fsck_clean(Image()));
	}
}


TEST_F(FatWriteTest, TheRootGrowsIntoAClearedCluster)
{
	// 16 entries to a cluster; the label and the deleted entry of OLD.BIN
	// take the first two
	MakeVolume(40, "-s 1 -n KAVRO");
	// clusters full of old bytes, free again
	MtoolsFile("/OLD.BIN", std::string(40 * 512, '\xFF'));
	// Deleting frees the clusters but leaves their 0xFF bytes. If the root grew into one without
	// clearing it, those bytes would be read as entries after F20.TXT.
	Mtools("mdel -i " + quote(Image()) + " ::/OLD.BIN");
	FatGeometry geometry = read_geometry(Image());

	// Each call has a mount of its own that ends on return, so the image can be examined between
	// the calls.
	auto create = [&](int first, int last) {
		MountedFat mount(Image(), true);
		ASSERT_EQ(mount.Status(), V_OK);
		for (int i = first; i <= last; i++) {
			char name[16];
			snprintf(name, sizeof(name), "F%02d.TXT", i);
			Node* node = nullptr;
			ASSERT_EQ(mount.Root()->CreateFile(name, 0644, &node), V_OK)
				<< name;
			node->Release();
		}
	};
	auto rootClusters = [&]() {
		std::vector<std::pair<uint32, uint32>> runs;
		uint32 count = 0;
		uint32 cluster = geometry.rootCluster;
		// the root's chain, followed by the test
		while (cluster >= 2 && cluster < 0x0FFFFFF8 && count < 100) {
			count++;
			// An entry has 28 bits that count; the upper four are masked off before the comparison
			// with the end marks.
			cluster = fixture::peek_value<uint32>(Image(),
				geometry.EntryOffset(cluster)) & 0x0FFFFFFF;
		}
		return count;
	};

	// the fourteenth file ends the cluster: no end mark, no new cluster
	create(1, 14);
	EXPECT_EQ(rootClusters(), 1u);
	EXPECT_TRUE(fsck_clean(Image()));

	// a new mount counts the full root by its chain and grows it
	create(15, 20);
	// The 20 files and the two earlier entries make 22: 16 in the first cluster and 6 in the
	// second.
	EXPECT_EQ(rootClusters(), 2u);
	EXPECT_TRUE(fsck_clean(Image()));

	std::vector<MtoolsEntry> entries;
	ASSERT_TRUE(mtools_list(Image(), "/", &entries));
	ASSERT_EQ(entries.size(), 20u);
	EXPECT_EQ(entries.back().LoaderName(), "F20.TXT");

	// The loader's own listing must agree with that of mtools, and stop after the sixth entry of
	// the new cluster.
	MountedFat mount(Image());
	EXPECT_EQ(list_directory(mount.Root()).size(), 20u);
}
