// mkyfs as the people who build Kavro disks use it: on disks made by sgdisk,
// sfdisk and mkfs.fat, it refuses what would destroy data, leaves the image
// byte for byte as it was whenever it fails, and writes into partitions
// without touching anything outside them. kavro-inspect (the loader's own
// code) reads the results back.
#include <fixture_commands.h>
#include <host_io.h>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kMkyfs = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/mkyfs/mkyfs";
const std::string kInspect = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/kavro-inspect/kavro-inspect";
const char* const kSystemType = "59465331-3BA3-10F1-802A-4B6176726F21";

const uint64_t kMiB = 1 << 20;

// the GPT disk of MakeGptDisk: 40 MiB, three partitions
struct Region {
	uint64_t	offset;
	uint64_t	size;
};
const Region kEsp = { 1 * kMiB, 8 * kMiB };			// 1 "EFI system"
const Region kSystem = { 9 * kMiB, 16 * kMiB };		// 2 "Kavro"
const Region kSpare = { 25 * kMiB, 8 * kMiB };		// 3 "Spare"

// the MBR disk of MakeMbrDisk: 32 MiB, a primary partition, an extended
// one holding two logical ones
const Region kPrimary = { 2048 * 512, 8192 * 512 };	// 1
const Region kLogical5 = { 12288 * 512, 4096 * 512 };	// 5
const Region kLogical6 = { 18432 * 512, 2048 * 512 };	// 6


struct Result {
	int			status;
	std::string	out;
	std::string	err;
};


std::string shell_word(const std::string& text)
{
	return "'" + text + "'";
}


class MkyfsCliTest : public ::testing::Test {
protected:
	MkyfsCliTest()
	{
		char* path = host_make_temp_dir("kavro-mkyfs");
		fDirectory = path != nullptr ? path : "";
		host_free(path);
	}

	~MkyfsCliTest() override
	{
		host_remove_tree(fDirectory.c_str());
	}

	std::string Path(const std::string& name) const
		{ return fDirectory + "/" + name; }

	// standard output and error apart, through files (they may hold any
	// byte)
	Result Shell(const std::string& command)
	{
		std::string out = Path(".out"), err = Path(".err");
		Result result;
		result.status = host_run((command + " >" + shell_word(out) + " 2>"
			+ shell_word(err)).c_str(), nullptr);
		result.out = Read(out);
		result.err = Read(err);
		unlink(out.c_str());
		unlink(err.c_str());
		return result;
	}

	void MustRun(const std::string& command)
	{
		Result result = Shell(command);
		ASSERT_EQ(result.status, 0) << command << "\n" << result.out
			<< result.err;
	}

	Result Mkyfs(const std::string& arguments)
		{ return Shell(shell_word(kMkyfs) + " " + arguments); }
	Result Inspect(const std::string& image, const std::string& arguments)
		{ return Shell(shell_word(kInspect) + " " + shell_word(image) + " "
			+ arguments); }

	static std::string Read(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		std::ostringstream content;
		content << file.rdbuf();
		return content.str();
	}

	static bool Exists(const std::string& path)
	{
		return access(path.c_str(), F_OK) == 0;
	}

	static void Write(const std::string& path, const std::string& content)
	{
		std::ofstream file(path, std::ios::binary | std::ios::trunc);
		file.write(content.data(), (std::streamsize)content.size());
		ASSERT_TRUE((bool)file) << path;
	}

	// Fills a region of an image with bytes nothing else writes.
	static void Scribble(const std::string& image, const Region& region,
		uint32_t seed)
	{
		std::mt19937 random(seed);
		std::string bytes(region.size, '\0');
		for (char& byte : bytes)
			byte = (char)(random() & 0xFF);
		std::fstream file(image, std::ios::binary | std::ios::in
			| std::ios::out);
		file.seekp((std::streamoff)region.offset);
		file.write(bytes.data(), (std::streamsize)bytes.size());
		ASSERT_TRUE((bool)file) << image;
	}

	// Files that mkyfs left beside the images: there must be none.
	std::vector<std::string> Leftovers() const
	{
		std::vector<std::string> names;
		DIR* directory = opendir(fDirectory.c_str());
		if (directory == nullptr)
			return names;
		while (struct dirent* entry = readdir(directory)) {
			if (std::string(entry->d_name).find(".mkyfs-") != std::string::npos)
				names.push_back(entry->d_name);
		}
		closedir(directory);
		return names;
	}

	// readme, system/kernel, system/lib/libfoo.so, empty/, link ->
	// system/kernel: 3 files, 4 directories with the root, 1 link
	std::string MakeTree(const std::string& name = "tree")
	{
		std::string root = Path(name);
		MustRun("mkdir -p " + shell_word(root + "/system/lib") + " "
			+ shell_word(root + "/empty"));
		Write(root + "/readme", "hello\n");
		Write(root + "/system/kernel", std::string(100000, 'k'));
		Write(root + "/system/lib/libfoo.so", std::string(5000, 'f'));
		MustRun("ln -s system/kernel " + shell_word(root + "/link"));
		return root;
	}

	std::string MakeGptDisk(const std::string& name = "gpt.img")
	{
		EXPECT_TRUE(host_have_tool("sgdisk")) << "sgdisk is not installed";
		std::string image = Path(name);
		MustRun("rm -f " + shell_word(image) + " && truncate -s 40M "
			+ shell_word(image));
		MustRun("sgdisk -o -n 1:2048:+8M -t 1:EF00 -c '1:EFI system'"
			" -n 2:0:+16M -t 2:" + std::string(kSystemType) + " -c 2:Kavro"
			" -n 3:0:+8M -c 3:Spare " + shell_word(image));
		Scribble(image, kEsp, 1);
		Scribble(image, kSpare, 3);
		return image;
	}

	std::string MakeMbrDisk(const std::string& name = "mbr.img")
	{
		EXPECT_TRUE(host_have_tool("sfdisk")) << "sfdisk is not installed";
		std::string image = Path(name);
		MustRun("rm -f " + shell_word(image) + " && truncate -s 32M "
			+ shell_word(image));
		MustRun("printf 'label: dos\\nstart=2048, size=8192, type=c\\n"
			"start=10240, size=20480, type=5\\nstart=12288, size=4096, "
			"type=83\\nstart=18432, size=2048, type=82\\n' | sfdisk --quiet "
			+ shell_word(image));
		return image;
	}

	std::string MakeFatImage(const std::string& name = "fat.img")
	{
		EXPECT_TRUE(host_have_tool("mkfs.fat")) << "mkfs.fat is not installed";
		std::string image = Path(name);
		MustRun("rm -f " + shell_word(image) + " && mkfs.fat -C "
			+ shell_word(image) + " 8192");
		return image;
	}

	// Makes a file unreadable to mkyfs; root reads everything, so mkyfs
	// then runs without the capabilities that bypass file permissions.
	std::string Unreadable(const std::string& path)
	{
		EXPECT_EQ(chmod(path.c_str(), 0), 0) << path;
		if (geteuid() != 0)
			return "";
		EXPECT_TRUE(host_have_tool("setpriv")) << "setpriv is not installed";
		return "setpriv --inh-caps=-dac_override,-dac_read_search"
			" --bounding-set=-dac_override,-dac_read_search ";
	}

	std::string	fDirectory;
};


// The "volume" line of a --map listing: block size, count, and the
// volume's offset in the image.
struct MapVolume {
	uint64_t	blockSize = 0;
	uint64_t	blockCount = 0;
	uint64_t	imageOffset = 0;
};

MapVolume read_map_volume(const std::string& map)
{
	std::istringstream lines(map);
	std::string word;
	MapVolume volume;
	uint64_t groupShift, groupCount;
	lines >> word >> volume.blockSize >> volume.blockCount >> groupShift
		>> groupCount >> volume.imageOffset;
	if (word != "volume")
		return MapVolume();
	return volume;
}

bool one_line(const std::string& text)
{
	return !text.empty() && text.back() == '\n'
		&& text.find('\n') == text.size() - 1;
}

}	// namespace


// Every refusal and every failure exits non-zero with one line on standard
// error and leaves the image byte for byte as it was (or, for a new image,
// absent), with no temporary file beside it.
TEST_F(MkyfsCliTest, RefusalsLeaveTheImageAsItWas)
{
	const std::string tree = MakeTree();
	const std::string gpt = MakeGptDisk();
	const std::string mbr = MakeMbrDisk();
	const std::string fat = MakeFatImage();
	const std::string yfs = Path("yfs.img");
	MustRun(shell_word(kMkyfs) + " -q " + shell_word(yfs) + " " + shell_word(tree));
	// a disk whose FAT partition and YFS partition are in use
	const std::string used = MakeGptDisk("used.img");
	MustRun("dd if=" + shell_word(fat) + " of=" + shell_word(used) + " bs=1M seek=1"
		" conv=notrunc status=none");
	MustRun(shell_word(kMkyfs) + " -q -p 2 " + shell_word(used) + " " + shell_word(tree));

	const std::string unreadableTree = MakeTree("unreadable-tree");
	const std::string privileges = Unreadable(unreadableTree
		+ "/system/kernel");
	const std::string unreadableFile = Path("secret");
	Write(unreadableFile, "secret\n");
	Unreadable(unreadableFile);

	auto description = [&](const std::string& name, const std::string& text) {
		std::string path = Path(name);
		Write(path, text);
		return path;
	};
	const std::string fresh = Path("new.img");
	const std::string offset = std::to_string(kSystem.offset);
	// files that are no images, one of them not writable
	const std::string notes = Path("notes.txt");
	Write(notes, "notes\n");
	const std::string readOnly = Path("read-only.img");
	Write(readOnly, "");
	ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);

	const struct {
		std::string	arguments;
		std::string	image;
		std::string	message;
		std::string	prefix = "";
	} kCases[] = {
		// what is already there
		{ "", gpt, "holds a GPT partition table" },
		{ "", mbr, "holds an MBR partition table" },
		{ "", yfs, "already holds a YFS file system" },
		{ "", fat, "already holds a FAT file system" },
		{ "-p 1", used, "partition 1 \"EFI system\" already holds a FAT" },
		{ "-p Kavro", used, "partition 2 \"Kavro\" already holds a YFS" },
		{ "--offset " + offset, used, "already holds a YFS file system" },
		// where the volume would go
		{ "--offset 100", gpt, "--offset 100 is not a multiple of 512" },
		{ "--offset 512", gpt, "offset 512 is not inside a partition" },
		{ "--offset 40M", gpt, "offset 41943040 is outside" },
		{ "--offset 1G", yfs, "offset 1073741824 is outside" },
		{ "--offset " + offset + " --size 17M", gpt,
			"does not fit into partition 2 \"Kavro\"" },
		{ "--offset 1M", fresh, "does not exist" },
		{ "-p 2", fresh, "does not exist" },
		{ "-p 4", gpt, "has no partition 4" },
		{ "-p Nothing", gpt, "no partition of " + gpt + " is named "
			"\"Nothing\"" },
		{ "-p 2 --size 17M", gpt, "does not fit into partition 2" },
		{ "-p Kavro", mbr, "has an MBR partition table, whose partitions "
			"have no names" },
		{ "-p 2", mbr, "partition 2 of " + mbr + " is an extended partition" },
		{ "-p 1", yfs, "holds no partition table" },
		{ "-p 1 --offset 1M", gpt, "exclude each other" },
		// sources that cannot be read: nothing is written
		{ "-p 2", gpt, "cannot read " + unreadableTree + "/system/kernel",
			privileges },
		{ "", fresh, "cannot read " + unreadableTree + "/system/kernel",
			privileges },
		{ "", fresh, "cannot read " + unreadableFile, privileges },
		{ "-p 2", gpt, "cannot read " + unreadableFile, privileges },
		// names, each refused with its reason
		{ "-L ''", fresh, "bad volume name \"\" (--name): it is empty" },
		{ "-L a/b", fresh, "bad volume name \"a/b\" (--name): it contains '/'" },
		{ "-L ..", fresh, "bad volume name \"..\" (--name): \".\" and \"..\" "
			"are reserved" },
		{ "--name " + std::string(32, 'v'), fresh,
			"it has 32 bytes; at most 31 bytes are allowed" },
		{ "", fresh, "(the description's name line): it has 40 bytes" },
		{ "", fresh, "it has 256 bytes; at most 255 bytes are allowed" },
		{ "", fresh, "bad name \"..\": \".\" and \"..\" are reserved" },
		{ "", fresh, "bad name \"a\\x00b\": it contains a NUL byte" },
		{ "", fresh, "bad key" },
		{ "--frobnicate", fresh, "unknown option --frobnicate" },
		// files that are no images, or not the user's to write
		{ "", notes, "notes.txt exists and is no image" },
		{ "-f", readOnly, "cannot write " + readOnly + ": Permission denied",
			privileges },
		// sizes a file cannot have, and volumes too small for their contents
		{ "", fresh, "bad size \"18446744073709551615\": a file has at most "
			"2^63 - 1 bytes" },
		{ "", fresh, "bad size \"9223372036854775808\"" },
		{ "--size 512K", fresh, "the volume is full: it has 524288 bytes "
			"(0.5 MiB), the contents need" },
		{ "-p 2", gpt, "the volume is full: it has 16777216 bytes (16.0 MiB), "
			"the contents need" },
	};
	// the sources of the cases above, in order
	const std::vector<std::string> kSources = {
		tree, tree, tree, tree, tree, tree, tree,
		tree, tree, tree, tree, tree, tree, tree, tree, tree, tree, tree, tree,
		tree, tree,
		unreadableTree, unreadableTree,
		description("copy.desc", "copy secret " + unreadableFile + "\n"),
		description("copy2.desc", "copy secret " + unreadableFile + "\n"),
		tree, tree, tree, tree,
		description("name.desc", "name " + std::string(40, 'n') + "\n"),
		description("long.desc", "file dir/" + std::string(256, 'x') + " 1\n"),
		description("dots.desc", "file a/../b 1\n"),
		description("nul.desc", "file a\\x00b 1\n"),
		description("key.desc", "file a 1\nindex i\nkey i "
			+ std::string(256, 'k') + " a\n"),
		tree,
		tree, tree,
		description("huge.desc", "file x 18446744073709551615 1\n"),
		description("huge2.desc", "many d 2 x 9223372036854775808\n"),
		description("big.desc", "file big 1M 1\n"),
		description("bigger.desc", "file big 16M 1\n"),
	};
	ASSERT_EQ(kSources.size(), std::size(kCases));

	for (size_t i = 0; i < kSources.size(); i++) {
		const auto& test = kCases[i];
		SCOPED_TRACE(test.arguments + " " + test.image + " " + kSources[i]);
		bool existed = Exists(test.image);
		std::string before = Read(test.image);

		Result result = Shell(test.prefix + shell_word(kMkyfs) + " "
			+ test.arguments + " " + shell_word(test.image) + " "
			+ shell_word(kSources[i]));
		EXPECT_NE(result.status, 0);
		EXPECT_TRUE(one_line(result.err)) << result.err;
		EXPECT_EQ(result.err.rfind("mkyfs: ", 0), 0u) << result.err;
		EXPECT_NE(result.err.find(test.message), std::string::npos)
			<< result.err;
		EXPECT_EQ(result.out, "");

		EXPECT_EQ(Exists(test.image), existed);
		EXPECT_TRUE(Read(test.image) == before) << "the image changed";
		EXPECT_EQ(Leftovers(), std::vector<std::string>());
	}
}


// A write that fails half-way (here: beyond a file size limit) leaves the
// image as it was: a replaced image is never renamed into place, and a
// partition gets its original bytes back.
TEST_F(MkyfsCliTest, FailedWritesLeaveTheImageAsItWas)
{
	ASSERT_TRUE(host_have_tool("prlimit")) << "prlimit is not installed";
	const std::string tree = MakeTree();
	Write(tree + "/big", std::string(6 * kMiB, 'b'));
	const std::string gpt = MakeGptDisk();
	Scribble(gpt, kSystem, 2);
	const std::string yfs = Path("yfs.img");
	MustRun(shell_word(kMkyfs) + " -q " + shell_word(yfs) + " " + shell_word(tree
		+ "/system"));

	const struct {
		std::string	arguments;
		std::string	image;
		uint64_t	limit;			// bytes a file may reach
		const char*	message;
	} kCases[] = {
		// the new volume does not fit under the limit
		{ "-f", yfs, 1 * kMiB, "File too large" },
		// the volume (16 MiB) is complete, the copy into the partition
		// breaks off 8 MiB and a bit into it
		{ "-p 2", gpt, kSystem.offset + 8 * kMiB + 512,
			"its original bytes were put back" },
	};
	for (const auto& test : kCases) {
		SCOPED_TRACE(test.arguments + " " + test.image);
		std::string before = Read(test.image);
		// mkyfs ignores SIGXFSZ itself: the limit is EFBIG from the writes
		Result result = Shell("prlimit --fsize="
			+ std::to_string(test.limit) + " " + shell_word(kMkyfs) + " "
			+ test.arguments + " " + shell_word(test.image) + " " + shell_word(tree));
		EXPECT_NE(result.status, 0);
		EXPECT_TRUE(one_line(result.err)) << result.err;
		EXPECT_NE(result.err.find(test.message), std::string::npos)
			<< result.err;
		EXPECT_TRUE(Read(test.image) == before) << "the image changed";
		EXPECT_EQ(Leftovers(), std::vector<std::string>());
	}
}


// --partition by number or name (GPT) or number (MBR, logical ones from 5)
// writes a volume that fills the partition, and nothing outside it: the
// partition table still checks out, and the loader finds the volume.
TEST_F(MkyfsCliTest, PartitionWritesStayInsideThePartition)
{
	const std::string tree = MakeTree();
	const struct {
		std::string	partition;
		bool		gpt;
		Region		region;
	} kCases[] = {
		{ "2", true, kSystem },
		{ "Kavro", true, kSystem },
		{ "Spare", true, kSpare },
		{ "1", false, kPrimary },
		{ "5", false, kLogical5 },
		{ "6", false, kLogical6 },
	};
	for (const auto& test : kCases) {
		SCOPED_TRACE(test.partition + (test.gpt ? " (GPT)" : " (MBR)"));
		std::string image = test.gpt ? MakeGptDisk() : MakeMbrDisk();
		if (!test.gpt) {
			Scribble(image, { 0x100000 - 512 * 1024, 512 * 1024 }, 4);
			Scribble(image, kLogical5, 5);
			Scribble(image, kLogical6, 6);
			Scribble(image, kPrimary, 7);
		}
		Scribble(image, test.region, 8);
		std::string before = Read(image);
		std::string map = Path("map");

		Result result = Mkyfs("-L Written -p " + shell_word(test.partition)
			+ " --map " + shell_word(map) + " " + shell_word(image) + " "
			+ shell_word(tree));
		ASSERT_EQ(result.status, 0) << result.err;

		// the volume fills the partition
		MapVolume volume = read_map_volume(Read(map));
		EXPECT_EQ(volume.imageOffset, test.region.offset);
		EXPECT_EQ(volume.blockSize * volume.blockCount, test.region.size);

		std::string after = Read(image);
		ASSERT_EQ(after.size(), before.size());
		EXPECT_TRUE(after.compare(0, test.region.offset, before, 0,
			test.region.offset) == 0) << "bytes before the partition changed";
		uint64_t end = test.region.offset + test.region.size;
		EXPECT_TRUE(after.compare(end, std::string::npos, before, end,
			std::string::npos) == 0) << "bytes after the partition changed";

		if (test.gpt) {
			Result check = Shell("sgdisk -v " + shell_word(image));
			EXPECT_EQ(check.status, 0);
			EXPECT_NE(check.out.find("No problems found"), std::string::npos)
				<< check.out;
		} else {
			Result check = Shell("sfdisk -V " + shell_word(image));
			EXPECT_EQ(check.status, 0) << check.out << check.err;
		}

		Result partitions = Inspect(image, "partitions");
		EXPECT_EQ(partitions.status, 0) << partitions.err;
		EXPECT_NE(partitions.out.find("offset="
			+ std::to_string(test.region.offset) + " size="
			+ std::to_string(test.region.size) + " content=YFS"),
			std::string::npos) << partitions.out;
		Result listing = Inspect(image, "ls /Written");
		EXPECT_EQ(listing.status, 0) << listing.err;
		EXPECT_EQ(listing.out, ".\n..\nempty\nlink\nreadme\nsystem\n");
		Result library = Inspect(image, "cat /Written/system/lib/libfoo.so");
		EXPECT_TRUE(library.out == std::string(5000, 'f'));
	}
}


// --size makes a smaller volume at the partition's start; --offset without
// --size fills the partition from the offset on, or the rest of an image
// without a partition table, and the summary says so.
TEST_F(MkyfsCliTest, OffsetAndSizeChooseTheVolumesExtent)
{
	const std::string tree = MakeTree();

	const struct {
		std::string	arguments;
		bool		gpt;
		uint64_t	offset;
		uint64_t	size;
		std::string	where;
	} kCases[] = {
		{ "-p 2 --size 4M", true, kSystem.offset, 4 * kMiB,
			", partition 2 \"Kavro\": volume" },
		{ "--offset " + std::to_string(kSystem.offset), true, kSystem.offset,
			kSystem.size, " at offset 9437184 (in partition 2 \"Kavro\"), "
			"filling the partition from there: volume" },
		{ "--offset " + std::to_string(kSystem.offset + kMiB), true,
			kSystem.offset + kMiB, kSystem.size - kMiB,
			" at offset 10485760 (in partition 2 \"Kavro\"), filling the "
			"partition from there: volume" },
		{ "--offset 1M", false, kMiB, 15 * kMiB,
			" at offset 1048576, filling the rest of the image: volume" },
		{ "--offset 1M --size 3M", false, kMiB, 3 * kMiB,
			" at offset 1048576: volume" },
	};
	for (const auto& test : kCases) {
		SCOPED_TRACE(test.arguments);
		std::string image = Path("blank.img");
		if (test.gpt)
			image = MakeGptDisk();
		else
			MustRun("rm -f " + shell_word(image) + " && truncate -s 16M "
				+ shell_word(image));
		std::string map = Path("map");
		Result result = Mkyfs(test.arguments + " --map " + shell_word(map) + " "
			+ shell_word(image) + " " + shell_word(tree));
		ASSERT_EQ(result.status, 0) << result.err;
		MapVolume volume = read_map_volume(Read(map));
		EXPECT_EQ(volume.imageOffset, test.offset);
		EXPECT_EQ(volume.blockSize * volume.blockCount, test.size);
		EXPECT_TRUE(one_line(result.out)) << result.out;
		EXPECT_NE(result.out.find(image + test.where), std::string::npos)
			<< result.out;
		if (test.gpt) {
			Result check = Shell("sgdisk -v " + shell_word(image));
			EXPECT_NE(check.out.find("No problems found"), std::string::npos);
		}
	}
}


// The closing line counts what went onto the volume; --quiet drops it.
TEST_F(MkyfsCliTest, SummaryLineCountsTheVolume)
{
	const std::string tree = MakeTree();
	const std::string image = Path("summary.img");
	const std::string map = Path("map");
	Result result = Mkyfs("-b 1024 -L Counted --map " + shell_word(map) + " "
		+ shell_word(image) + " " + shell_word(tree));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.err, "");

	// used blocks as the super block records them
	int64_t usedBlocks = 0;
	{
		std::ifstream file(image, std::ios::binary);
		file.seekg(512 + 56);
		file.read(reinterpret_cast<char*>(&usedBlocks), sizeof(usedBlocks));
	}
	MapVolume volume = read_map_volume(Read(map));
	ASSERT_EQ(volume.blockSize, 1024u);
	char expected[256];
	snprintf(expected, sizeof(expected), "mkyfs: %s: volume \"Counted\" of "
		"%llu KiB (%llu blocks of 1024 bytes), %lld blocks used (%lld KiB): "
		"3 files, 4 directories, 1 link\n", image.c_str(),
		(unsigned long long)volume.blockCount,
		(unsigned long long)volume.blockCount, (long long)usedBlocks,
		(long long)usedBlocks);
	EXPECT_EQ(result.out, expected);

	result = Mkyfs("-q -f " + shell_word(image) + " " + shell_word(tree));
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, "");
}


// --force replaces whatever the image held, the whole of a disk or one
// partition's file system.
TEST_F(MkyfsCliTest, ForceOverwrites)
{
	const std::string tree = MakeTree();
	const std::string other = Path("other");
	MustRun("mkdir " + shell_word(other));
	Write(other + "/replacement", "new\n");

	// a partitioned disk becomes a bare volume
	std::string disk = MakeGptDisk();
	Result result = Mkyfs("-f -L Whole " + shell_word(disk) + " " + shell_word(other));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_LT(Read(disk).size(), kMiB);
	EXPECT_EQ(Inspect(disk, "cat /Whole/replacement").out, "new\n");

	// a volume in a partition is replaced by another
	disk = MakeGptDisk("second.img");
	ASSERT_EQ(Mkyfs("-q -L First -p 2 " + shell_word(disk) + " " + shell_word(tree))
		.status, 0);
	ASSERT_NE(Mkyfs("-q -L Second -p 2 " + shell_word(disk) + " " + shell_word(other))
		.status, 0);
	EXPECT_EQ(Inspect(disk, "cat /First/readme").out, "hello\n");
	result = Mkyfs("-q --force -L Second -p 2 " + shell_word(disk) + " "
		+ shell_word(other));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(Inspect(disk, "ls /Second").out, ".\n..\nreplacement\n");
	EXPECT_NE(Inspect(disk, "ls /First").status, 0);

	// a YFS image is replaced, and keeps its permissions
	std::string image = Path("volume.img");
	ASSERT_EQ(Mkyfs("-q " + shell_word(image) + " " + shell_word(tree)).status, 0);
	ASSERT_EQ(chmod(image.c_str(), 0600), 0);
	ASSERT_EQ(Mkyfs("-q -f -L Again " + shell_word(image) + " " + shell_word(other))
		.status, 0);
	EXPECT_EQ(Inspect(image, "cat /Again/replacement").out, "new\n");
	struct stat status;
	ASSERT_EQ(stat(image.c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 07777, 0600u);
	EXPECT_EQ(Leftovers(), std::vector<std::string>());
}


// The short options are the long ones; --version and --help answer on
// standard output, and --help names every option and every --map column.
TEST_F(MkyfsCliTest, CommandLineExplainsItself)
{
	const std::string tree = MakeTree();
	const std::string image = Path("short.img");
	const std::string map = Path("map");
	Result result = Mkyfs("-q -b 4096 -L Short --map " + shell_word(map) + " "
		+ shell_word(image) + " " + shell_word(tree));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(read_map_volume(Read(map)).blockSize, 4096u);
	EXPECT_EQ(Inspect(image, "cat /Short/readme").out, "hello\n");

	result = Mkyfs("--version");
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out.rfind("mkyfs ", 0), 0u) << result.out;
	EXPECT_TRUE(one_line(result.out)) << result.out;
	EXPECT_EQ(Mkyfs("-V").out, result.out);

	result = Mkyfs("--help");
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(Mkyfs("-h").out, result.out);
	const char* const kOptions[] = {
		"-b, --block-size N", "-L, --name NAME", "-f, --force",
		"-q, --quiet", "-p, --partition N|NAME", "-h, --help",
		"-V, --version", "--size BYTES", "--offset BYTES", "--group-blocks N",
		"--node-size N", "--fragment N", "--indirect-blocks N",
		"--double-indirect-blocks N", "--duplicates-per-node N",
		"--long-names", "--map FILE",
		// the --map columns
		"volume BLOCK_SIZE BLOCK_COUNT GROUP_SHIFT GROUP_COUNT IMAGE_OFFSET",
		"inode PATH INODE KIND SIZE", "run PATH FILE_OFFSET BLOCK BLOCKS",
		"array PATH KIND BLOCK",
		"node PATH STREAM_OFFSET IMAGE_OFFSET KIND LEVEL COUNT",
	};
	for (const char* option : kOptions)
		EXPECT_NE(result.out.find(option), std::string::npos) << option;

	// bad command lines: exit status 2, one line
	const char* const kBad[] = {
		"", "only-one", "a b c", "--map", "-b 3000 a b", "--size 1Q a b",
		"--partition '' a b", "-Z a b",
	};
	for (const char* arguments : kBad) {
		SCOPED_TRACE(arguments);
		result = Mkyfs(arguments);
		EXPECT_EQ(result.status, 2);
		EXPECT_TRUE(one_line(result.err)) << result.err;
	}
}


// A blank or empty file is replaced as an image; a file of another user is
// not replaced by someone else (the replacement would change its owner),
// and root's replacement keeps the owner.
TEST_F(MkyfsCliTest, ReplacesOnlyImagesTheUserMayReplace)
{
	const std::string tree = MakeTree();
	for (const char* size : { "0", "1M" }) {
		SCOPED_TRACE(size);
		std::string image = Path("blank.img");
		MustRun("rm -f " + shell_word(image) + " && truncate -s " + size + " "
			+ shell_word(image));
		Result result = Mkyfs("-q -L Blank " + shell_word(image) + " "
			+ shell_word(tree));
		ASSERT_EQ(result.status, 0) << result.err;
		EXPECT_EQ(Inspect(image, "cat /Blank/readme").out, "hello\n");
	}

	if (geteuid() != 0)
		GTEST_SKIP() << "files of another user need root to set up";
	ASSERT_TRUE(host_have_tool("setpriv")) << "setpriv is not installed";
	ASSERT_EQ(chmod(fDirectory.c_str(), 0777), 0);
	const std::string theirs = Path("theirs.img");
	Write(theirs, "");
	ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
	ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
	const std::string before = Read(theirs);
	Result result = Shell("setpriv --reuid 4243 --regid 4243 --clear-groups "
		+ shell_word(kMkyfs) + " -f " + shell_word(theirs) + " "
		+ shell_word(tree));
	EXPECT_EQ(result.status, 1);
	EXPECT_TRUE(one_line(result.err)) << result.err;
	EXPECT_NE(result.err.find("cannot replace " + theirs + ": it belongs to "
		"another user"), std::string::npos) << result.err;
	EXPECT_TRUE(Read(theirs) == before);
	EXPECT_EQ(Leftovers(), std::vector<std::string>());

	result = Mkyfs("-q -L Theirs " + shell_word(theirs) + " " + shell_word(tree));
	ASSERT_EQ(result.status, 0) << result.err;
	struct stat status;
	ASSERT_EQ(stat(theirs.c_str(), &status), 0);
	EXPECT_EQ(status.st_uid, 4242u);
	EXPECT_EQ(status.st_gid, 4242u);
	EXPECT_EQ(status.st_mode & 07777, 0666u);
}


// Made again in a partition, a volume keeps its name unless -L or the
// description's name line gives another.
TEST_F(MkyfsCliTest, RemadeVolumeKeepsItsName)
{
	const std::string tree = MakeTree();
	const std::string disk = MakeGptDisk();
	const std::string named = Path("named.desc");
	Write(named, "name Described\ntext readme hello\n");
	ASSERT_EQ(Mkyfs("-q -L Data -p 2 " + shell_word(disk) + " "
		+ shell_word(tree)).status, 0);

	const struct {
		std::string	arguments;
		std::string	source;
		std::string	name;
		std::string	readme = "hello\n";
	} kCases[] = {
		{ "-p 2", tree, "Data" },
		{ "--offset " + std::to_string(kSystem.offset), tree, "Data" },
		{ "-L Other -p 2", tree, "Other" },
		{ "-p 2", tree, "Other" },
		{ "-p 2", named, "Described", "hello" },
	};
	for (const auto& test : kCases) {
		SCOPED_TRACE(test.arguments + " " + test.source);
		Result result = Mkyfs("-f " + test.arguments + " " + shell_word(disk)
			+ " " + shell_word(test.source));
		ASSERT_EQ(result.status, 0) << result.err;
		EXPECT_NE(result.out.find(": volume \"" + test.name + "\" of "),
			std::string::npos) << result.out;
		EXPECT_EQ(Inspect(disk, "cat /" + test.name + "/readme").out,
			test.readme);
	}
}


// Holes of a host file are not written: the image keeps no blocks for them,
// and the file reads back the same.
TEST_F(MkyfsCliTest, SparseHostFilesStaySparse)
{
	const std::string tree = Path("sparse");
	MustRun("mkdir " + shell_word(tree) + " && truncate -s 48M "
		+ shell_word(tree + "/holes"));
	std::string data(8192, 'd');
	{
		std::fstream file(tree + "/holes", std::ios::binary | std::ios::in
			| std::ios::out);
		file.seekp(20 * kMiB);
		file.write(data.data(), (std::streamsize)data.size());
		ASSERT_TRUE((bool)file);
	}
	const std::string image = Path("sparse.img");
	Result result = Mkyfs("-q -b 4096 -L Sparse " + shell_word(image) + " "
		+ shell_word(tree));
	ASSERT_EQ(result.status, 0) << result.err;
	struct stat status;
	ASSERT_EQ(stat(image.c_str(), &status), 0);
	EXPECT_GT((uint64_t)status.st_size, 48 * kMiB);
	EXPECT_LT((uint64_t)status.st_blocks * 512, 1 * kMiB);
	Result content = Inspect(image, "cat /Sparse/holes");
	EXPECT_TRUE(content.out == Read(tree + "/holes"));
}


// SIGKILL at every write and every sync of a volume made again in a
// partition: the partition holds the old volume as it was, the new one
// complete, or no volume at all; then the one file mkyfs leaves holds the
// original bytes, and the next run names it.
TEST_F(MkyfsCliTest, KillPointsNeverMixTwoVolumes)
{
	ASSERT_TRUE(host_have_tool("strace")) << "strace is not installed";
	const std::string tree = MakeTree();
	const std::string other = Path("other");
	MustRun("mkdir -p " + shell_word(other + "/system"));
	Write(other + "/system/kernel", std::string(3 * kMiB, 'n'));
	Write(other + "/replacement", "new\n");

	const std::string disk = MakeGptDisk();
	Scribble(disk, kSystem, 9);
	ASSERT_EQ(Mkyfs("-q -L Old -p 2 " + shell_word(disk) + " "
		+ shell_word(tree)).status, 0);
	const std::string before = Read(disk);
	const std::string oldRegion = before.substr(kSystem.offset, kSystem.size);

	// leak checking does not work under ptrace
	const std::string command = shell_word(kMkyfs) + " -q -f -L New -p 2 "
		+ shell_word(disk) + " " + shell_word(other);
	const std::string traced = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq ";
	const std::string trace = Path("trace");
	MustRun(traced + "-o " + shell_word(trace)
		+ " -e trace=pwrite64,fsync " + command);
	std::string log = Read(trace);
	const std::string newRegion = Read(disk).substr(kSystem.offset,
		kSystem.size);
	ASSERT_NE(Inspect(disk, "cat /New/replacement").out, "");
	auto count = [&](const std::string& call) {
		size_t calls = 0;
		for (size_t at = log.find(call); at != std::string::npos;
				at = log.find(call, at + 1)) {
			calls++;
		}
		return calls;
	};

	int withoutVolume = 0, withSavedFile = 0;
	for (const char* call : { "pwrite64", "fsync" }) {
		size_t calls = count(std::string(call) + "(");
		ASSERT_GT(calls, 3u) << call;
		for (size_t when = 1; when <= calls; when++) {
			SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
			Write(disk, before);
			Result result = Shell(traced + "-o /dev/null -e trace=pwrite64,"
				"fsync -e inject=" + call + ":signal=KILL:when="
				+ std::to_string(when) + " " + command);
			EXPECT_NE(result.status, 0);

			std::string after = Read(disk);
			ASSERT_EQ(after.size(), before.size());
			EXPECT_TRUE(after.compare(0, kSystem.offset, before, 0,
				kSystem.offset) == 0) << "bytes before the partition changed";
			uint64_t end = kSystem.offset + kSystem.size;
			EXPECT_TRUE(after.compare(end, std::string::npos, before, end,
				std::string::npos) == 0) << "bytes after it changed";
			std::string region = after.substr(kSystem.offset, kSystem.size);
			bool mounts = Inspect(disk, "partitions").out.find("content=YFS")
				!= std::string::npos;
			if (mounts) {
				EXPECT_TRUE(region == oldRegion || region == newRegion)
					<< "a volume that is neither the old nor the new one";
			}

			std::vector<std::string> left = Leftovers();
			std::string saved;
			for (const std::string& name : left) {
				EXPECT_NE(name.find("-original-at-9437184.mkyfs-"),
					std::string::npos) << name;
				saved = Path(name);
			}
			EXPECT_LE(left.size(), 1u);
			if (region != oldRegion) {
				ASSERT_EQ(left.size(), 1u) << "no file with the original bytes";
				EXPECT_TRUE(Read(saved) == oldRegion);
			}
			if (!saved.empty()) {
				withSavedFile++;
				Result next = Mkyfs("-q -p 2 " + shell_word(disk) + " "
					+ shell_word(other));
				EXPECT_EQ(next.status, 1);
				EXPECT_TRUE(one_line(next.err)) << next.err;
				EXPECT_NE(next.err.find(saved + " holds the original bytes "
					"from offset 9437184"), std::string::npos) << next.err;
				unlink(saved.c_str());
			}
			withoutVolume += !mounts;
		}
	}
	// the kill points reach the writes into the partition
	EXPECT_GT(withoutVolume, 3);
	EXPECT_GT(withSavedFile, 3);

	// an image replaced as a whole stays as it was, and its replacement has
	// no name before it is complete
	const std::string image = Path("whole.img");
	ASSERT_EQ(Mkyfs("-q " + shell_word(image) + " " + shell_word(tree)).status,
		0);
	const std::string whole = Read(image);
	const std::string replace = shell_word(kMkyfs) + " -q -f "
		+ shell_word(image) + " " + shell_word(other);
	MustRun(traced + "-o " + shell_word(trace) + " -e trace=pwrite64 "
		+ replace);
	log = Read(trace);
	size_t writes = count("pwrite64(");
	ASSERT_GT(writes, 3u);
	for (size_t when = 1; when <= writes; when++) {
		SCOPED_TRACE("replacing, pwrite64 " + std::to_string(when));
		Write(image, whole);
		Result result = Shell(traced + "-o /dev/null -e trace=pwrite64 "
			"-e inject=pwrite64:signal=KILL:when=" + std::to_string(when) + " "
			+ replace);
		EXPECT_NE(result.status, 0);
		EXPECT_TRUE(Read(image) == whole);
		EXPECT_EQ(Leftovers(), std::vector<std::string>());
	}
}


// Descriptions 10,000 levels deep or 20,000 entries wide are built (the
// benchmark times them).
TEST_F(MkyfsCliTest, DeepAndWideDescriptions)
{
	std::string path = "d";
	for (int level = 1; level < 10000; level++)
		path += "/d";
	const std::string deep = Path("deep.desc");
	Write(deep, "dir " + path + "\nfile " + path + "/kernel 1000 1\n");
	const std::string wide = Path("wide.desc");
	Write(wide, "many d 20000 f 16\n");

	Result result = Mkyfs(shell_word(Path("deep.img")) + " " + shell_word(deep));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("1 file, 10001 directories, 0 links"),
		std::string::npos) << result.out;
	result = Mkyfs(shell_word(Path("wide.img")) + " " + shell_word(wide));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("20000 files, 2 directories"), std::string::npos)
		<< result.out;
	EXPECT_EQ(Inspect(Path("wide.img"), "cat /Kavro/d/f19999").out.size(), 16u);
}
