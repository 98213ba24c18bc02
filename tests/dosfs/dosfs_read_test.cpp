// FAT32 volumes made by mkfs.fat and filled by mtools, read back through the
// loader's module and compared with what mtools reports. (mtools takes a
// volume for FAT32 only from 65525 clusters on, which sets the sizes; the
// images are sparse.)
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "node_answers.h"
#include "fat_fixture.h"

using fixture::quote;

namespace {

struct VolumeConfig {
	const char*	what;
	uint32		sizeMiB;
	const char*	options;
};

const VolumeConfig kConfigs[] = {
	{ "512-byte clusters", 40, "-s 1" },
	{ "4 KiB clusters, one FAT, 12 reserved sectors", 300, "-s 8 -f 1 -R 12" },
	{ "1024-byte sectors", 80, "-S 1024 -s 1" },
	{ "2048-byte sectors, 8 KiB clusters", 600, "-S 2048 -s 4" },
	{ "32 KiB clusters", 2100, "-s 64" },
	// more than 4 GiB
	{ "64 KiB clusters, three FATs", 4200, "-s 128 -f 3" },
};


// What the test put on a volume, by the path mtools shows (long names).
class VolumeContent {
public:
	VolumeContent(const std::string& image, const std::string& scratch)
		: fImage(image), fScratch(scratch) {}

	::testing::AssertionResult Directory(const std::string& path)
	{
		std::string output;
		if (mtools("mmd -i " + quote(fImage) + " " + quote("::" + path),
				&output) != 0)
			return ::testing::AssertionFailure() << "mmd " << path << ": "
				<< output;
		return ::testing::AssertionSuccess();
	}

	::testing::AssertionResult File(const std::string& path, size_t size)
	{
		std::string content = fixture::pattern(fSeed++, size);
		std::string source = fScratch + "/source";
		if (!fixture::put_file(source, content))
			return ::testing::AssertionFailure() << "cannot write " << source;
		std::string output;
		if (mtools("mcopy -i " + quote(fImage) + " " + quote(source) + " "
				+ quote("::" + path), &output) != 0)
			return ::testing::AssertionFailure() << "mcopy " << path << ": "
				<< output;
		fFiles[path] = content;
		return ::testing::AssertionSuccess();
	}

	::testing::AssertionResult Delete(const std::string& path)
	{
		std::string output;
		if (mtools("mdel -i " + quote(fImage) + " " + quote("::" + path),
				&output) != 0)
			return ::testing::AssertionFailure() << "mdel " << path << ": "
				<< output;
		fFiles.erase(path);
		return ::testing::AssertionSuccess();
	}

	const std::map<std::string, std::string>& Files() const { return fFiles; }

private:
	std::string							fImage;
	std::string							fScratch;
	uint64								fSeed = 1;
	std::map<std::string, std::string>	fFiles;
};


const char* const kDeepPath
	= "/Deep/level 2/L3/level four/L5/l6/Level 7/lvl8";


// Short and long names, sizes around the cluster size, a deep path, a
// directory of many long names and files whose clusters are scattered:
// some files are deleted and the free-cluster hint is reset, so that mtools
// fills the holes they left.
::testing::AssertionResult
fill_volume(const std::string& image, VolumeContent& content)
{
	FatGeometry geometry = read_geometry(image);
	size_t cluster = geometry.ClusterSize();

	const char* const directories[] = { "/EFI", "/EFI/BOOT", "/Many", "/Deep",
		"/Deep/level 2", "/Deep/level 2/L3", "/Deep/level 2/L3/level four",
		"/Deep/level 2/L3/level four/L5", "/Deep/level 2/L3/level four/L5/l6",
		"/Deep/level 2/L3/level four/L5/l6/Level 7", kDeepPath };
	for (const char* directory : directories) {
		::testing::AssertionResult result = content.Directory(directory);
		if (!result)
			return result;
	}

	std::string snowmen;
	for (int i = 0; i < 60; i++)
		snowmen += "\xE2\x98\x83";
	const std::vector<std::pair<std::string, size_t>> files = {
		{ "/readme.txt", 100 },
		{ "/UPPER.TXT", 2 },
		{ "/A long name with spaces.text", 3000 },
		{ "/Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83.txt", 17 },
		// three UTF-8 bytes for each UTF-16 unit
		{ "/" + snowmen + ".txt", 5 },
		{ "/" + std::string(200, 'x') + ".bin", 33 },
		{ "/empty", 0 },
		{ "/one", 1 },
		{ "/cluster minus one", cluster - 1 },
		{ "/CLUSTER", cluster },
		{ "/cluster plus one", cluster + 1 },
		{ "/three clusters and a bit", 3 * cluster + 17 },
		{ "/big.bin", 300 * 1024 },
		{ "/EFI/BOOT/BOOTX64.EFI", 40 * 1024 },
		{ std::string(kDeepPath) + "/bottom file.dat", 5000 },
		{ "/f1", 2 * cluster }, { "/f2", 2 * cluster + 5 },
		{ "/f3", 3 * cluster }, { "/f4", 1 * cluster },
		{ "/f5", 2 * cluster },
	};
	for (const auto& file : files) {
		::testing::AssertionResult result = content.File(file.first,
			file.second);
		if (!result)
			return result;
	}
	for (int i = 0; i < 30; i++) {
		::testing::AssertionResult result = content.File("/Many/entry "
			+ std::to_string(i) + " with a long name.txt", 40 + i);
		if (!result)
			return result;
	}

	for (const char* hole : { "/f2", "/f4" }) {
		::testing::AssertionResult result = content.Delete(hole);
		if (!result)
			return result;
	}
	fixture::poke_value<uint32>(image, geometry.FSInfoOffset() + 492,
		0xFFFFFFFF);
	return content.File("/scattered.bin", 6 * cluster + 100);
}


class FatReadTest : public FatTest {
protected:
	// Compares the directory at path (as mtools names it) and everything
	// below it; sourcePath is the same directory by the names the test
	// gave its entries.
	void CompareTree(MountedFat& mount, const std::string& image,
		const std::string& path, const std::string& sourcePath,
		const VolumeContent& content, int* files)
	{
		SCOPED_TRACE("directory " + path);
		Node* node = mount.Find(path);
		ASSERT_NE(node, nullptr);
		ASSERT_EQ(node->Type(), BOOT_S_IFDIR);
		::Directory* directory = static_cast<::Directory*>(node);

		std::vector<MtoolsEntry> expected;
		ASSERT_TRUE(mtools_list(image, path, &expected));
		std::vector<std::string> expectedNames;
		for (const MtoolsEntry& entry : expected)
			expectedNames.push_back(entry.LoaderName());
		status_code end;
		EXPECT_EQ(list_directory(directory, &end), expectedNames);
		EXPECT_EQ(end, V_ENTRY_NOT_FOUND);

		for (const MtoolsEntry& entry : expected) {
			std::string name = entry.LoaderName();
			if (name == "." || name == "..")
				continue;
			std::string shown = !entry.longName.empty() ? entry.longName
				: entry.shortName + (entry.shortExtension.empty() ? ""
					: "." + entry.shortExtension);
			std::string childPath = (path == "/" ? "" : path) + "/" + name;
			std::string childSource = (sourcePath == "/" ? "" : sourcePath)
				+ "/" + shown;

			if (entry.directory) {
				CompareTree(mount, image, childPath, childSource, content,
					files);
				continue;
			}
			CompareFile(mount, image, childPath, childSource, entry.size,
				content);
			(*files)++;
		}
		node->Release();
	}

	void CompareFile(MountedFat& mount, const std::string& image,
		const std::string& path, const std::string& sourcePath, uint64 size,
		const VolumeContent& content)
	{
		SCOPED_TRACE("file " + path);
		// mtools' own reading of the file, by the loader's name
		std::string copy = Path("copy");
		std::string output;
		ASSERT_EQ(mtools("mcopy -n -o -i " + quote(image) + " "
			+ quote("::" + path) + " " + quote(copy), &output), 0) << output;
		std::string bytes;
		ASSERT_TRUE(fixture::get_file(copy, &bytes));
		ASSERT_EQ(size, bytes.size());
		// and what the test put there
		auto source = content.Files().find(sourcePath);
		ASSERT_NE(source, content.Files().end()) << sourcePath;
		EXPECT_TRUE(source->second == bytes);

		Node* node = mount.Find(path);
		ASSERT_NE(node, nullptr);
		EXPECT_EQ(node->Type(), BOOT_S_IFREG);
		EXPECT_EQ((uint64)node->Size(), size);
		std::string read;
		EXPECT_TRUE(read_whole(node, &read));
		EXPECT_TRUE(read == bytes) << "the contents differ";

		// pieces at odd places, across blocks and clusters
		std::mt19937 random(bytes.size());
		for (int i = 0; i < 8 && !bytes.empty(); i++) {
			off_t pos = random() % bytes.size();
			size_t length = 1 + random() % (bytes.size() - pos + 600);
			std::string piece(length, '\0');
			ssize_t got = node->ReadAt(nullptr, pos, piece.data(), length);
			size_t want = std::min<size_t>(length, bytes.size() - pos);
			ASSERT_EQ(got, (ssize_t)want) << pos << "+" << length;
			EXPECT_TRUE(piece.compare(0, want, bytes, pos, want) == 0)
				<< pos << "+" << length;
		}

		// the clusters, as mshowfat sees them (the map counts in device
		// blocks, which need to hold whole clusters)
		uint32 blockSize = mount.Volume()->BlockSize();
		FatGeometry geometry = read_geometry(image);
		if (blockSize > geometry.ClusterSize()) {
			node->Release();
			return;
		}
		std::vector<std::pair<uint32, uint32>> runs;
		ASSERT_TRUE(mtools_clusters(image, path, &runs));
		file_map_run map[64];
		int32 count = 64;
		ASSERT_EQ(node->GetFileMap(map, &count), V_OK);
		std::vector<std::pair<uint32, uint32>> loaderRuns;
		for (int32 i = 0; i < count; i++) {
			uint64 first = (map[i].block * blockSize
				- geometry.ClusterOffset(2))
				/ geometry.ClusterSize() + 2;
			loaderRuns.push_back({ (uint32)first, (uint32)(first
				+ map[i].len / geometry.ClusterSize() - 1) });
		}
		EXPECT_EQ(loaderRuns, runs);
		if (path == "/scattered.bin") {
			EXPECT_GT(count, 1) << "the file was meant to be scattered";
		}
		node->Release();
	}
};

}	// namespace


TEST_F(FatReadTest, ListingsAndContentsMatchMtools)
{
	for (const VolumeConfig& config : kConfigs) {
		SCOPED_TRACE(config.what);
		std::string image = Path("volume.img");
		std::string output;
		ASSERT_EQ(make_fat32_image(image, config.sizeMiB, config.options,
			&output), 0) << output;
		VolumeContent content(image, fScratch.Path());
		ASSERT_TRUE(fill_volume(image, content));

		// device blocks larger than the clusters do not begin where the
		// clusters do
		std::vector<uint32> blockSizes = { 512 };
		if (read_geometry(image).ClusterSize() == 512)
			blockSizes.push_back(2048);
		for (uint32 blockSize : blockSizes) {
			SCOPED_TRACE("device blocks of " + std::to_string(blockSize));
			MountedFat mount(image, false, 0, -1, blockSize);
			ASSERT_EQ(mount.Status(), V_OK);
			EXPECT_EQ(mount.Identify(), 0.8f);
			int files = 0;
			CompareTree(mount, image, "/", "/", content, &files);
			EXPECT_EQ(files, (int)content.Files().size());
		}
	}
}


TEST_F(FatReadTest, NamesAndLookups)
{
	std::string image = Path("volume.img");
	std::string output;
	ASSERT_EQ(make_fat32_image(image, 40, "-s 1 -n KAVRO", &output), 0)
		<< output;
	VolumeContent content(image, fScratch.Path());
	ASSERT_TRUE(content.File("/SYSLOG00.TXT", 10));
	ASSERT_TRUE(content.File("/gone.txt", 10));
	ASSERT_TRUE(content.Directory("/Sub"));
	ASSERT_TRUE(content.File("/Sub/Mixed.Case", 3));
	ASSERT_TRUE(content.Delete("/gone.txt"));

	MountedFat mount(image);
	ASSERT_EQ(mount.Status(), V_OK);

	// the volume label and the deleted entry are not listed
	EXPECT_EQ(list_directory(mount.Root()),
		(std::vector<std::string>{ "SYSLOG00.TXT", "Sub" }));
	Node* sub = mount.Find("/sub");
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(list_directory(static_cast<::Directory*>(sub)),
		(std::vector<std::string>{ ".", "..", "Mixed.Case" }));
	expect_node_answers(sub);
	sub->Release();
	expect_node_answers(mount.Root());
	Node* file = mount.Find("/Sub/Mixed.Case");
	ASSERT_NE(file, nullptr);
	expect_node_answers(file, true);
	file->Release();

	const struct {
		const char*	path;
		const char*	name;
	} kLookups[] = {
		{ "/syslog00.txt", "syslog00.txt" },
		{ "/SUB/mixed.case", "mixed.case" },
		// ".." of a directory in the root names the root
		{ "/Sub/../SYSLOG00.TXT", "SYSLOG00.TXT" },
		{ "/Sub/./Mixed.Case", "Mixed.Case" },
		{ "/gone.txt", nullptr },
		{ "/GONE.TXT", nullptr },
	};
	for (const auto& lookup : kLookups) {
		SCOPED_TRACE(lookup.path);
		Node* node = mount.Find(lookup.path);
		if (lookup.name == nullptr) {
			EXPECT_EQ(node, nullptr);
			continue;
		}
		ASSERT_NE(node, nullptr);
		char name[64];
		EXPECT_EQ(node->GetName(name, sizeof(name)), V_OK);
		// nodes are named by the name they were looked up with
		EXPECT_STREQ(name, lookup.name);
		node->Release();
	}

	char name[64];
	EXPECT_EQ(mount.Root()->GetName(name, sizeof(name)), V_OK);
	EXPECT_STREQ(name, "UNKNOWN");
	EXPECT_FALSE(mount.Root()->IsEmpty());
}


TEST_F(FatReadTest, ReadsEndAtTheSize)
{
	std::string image = Path("volume.img");
	std::string output;
	ASSERT_EQ(make_fat32_image(image, 40, "-s 1", &output), 0) << output;
	VolumeContent content(image, fScratch.Path());
	ASSERT_TRUE(content.File("/FILE.BIN", 1000));
	const std::string& bytes = content.Files().at("/FILE.BIN");

	MountedFat mount(image);
	Node* node = mount.Find("/FILE.BIN");
	ASSERT_NE(node, nullptr);
	char buffer[2000];
	const struct {
		off_t	pos;
		size_t	length;
		ssize_t	result;
	} kReads[] = {
		{ 1000, 10, 0 },
		{ 5000, 10, 0 },
		{ 990, 100, 10 },
		{ 0, 2000, 1000 },
		{ -1, 10, V_BAD_VALUE },
	};
	for (const auto& read : kReads) {
		SCOPED_TRACE(std::to_string(read.pos) + "+"
			+ std::to_string(read.length));
		EXPECT_EQ(node->ReadAt(nullptr, read.pos, buffer, read.length),
			read.result);
		if (read.result > 0) {
			EXPECT_EQ(std::string(buffer, read.result),
				bytes.substr(read.pos, read.result));
		}
	}
	node->Release();
}


namespace {

// Rewrites the UTF-16 units of the long name that mtools gave the entries in
// the first cluster of the root: units[i] replaces unit i of the name.
void
patch_long_name(const std::string& image, const std::u16string& oldName,
	const std::u16string& units)
{
	FatGeometry geometry = read_geometry(image);
	uint64 cluster = geometry.ClusterOffset(geometry.rootCluster);
	const int kOffsets[13] = { 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30 };
	for (uint32 slot = 0; slot < geometry.ClusterSize() / 32; slot++) {
		uint64 entry = cluster + slot * 32;
		if (fixture::peek_value<uint8>(image, entry + 11) != 0x0F)
			continue;
		uint32 sequence = fixture::peek_value<uint8>(image, entry) & 0x1F;
		// only the pieces of the name to patch (past its end a piece holds
		// a 0 unit and then 0xFFFF units)
		uint32 first = (sequence - 1) * 13;
		bool same = first < oldName.size();
		for (uint32 i = 0; i < 13 && same; i++) {
			uint16 expected = first + i < oldName.size() ? oldName[first + i]
				: first + i == oldName.size() ? 0 : 0xFFFF;
			same = fixture::peek_value<uint16>(image, entry + kOffsets[i])
				== expected;
		}
		if (!same)
			continue;
		for (uint32 i = 0; i < 13 && first + i < units.size(); i++) {
			fixture::poke_value<uint16>(image, entry + kOffsets[i],
				units[first + i]);
		}
	}
}

}	// namespace


TEST_F(FatReadTest, LongNamesThatCannotBeConverted)
{
	std::string image = Path("volume.img");
	std::string output;
	ASSERT_EQ(make_fat32_image(image, 40, "-s 1", &output), 0) << output;
	VolumeContent content(image, fScratch.Path());
	std::string longAscii = std::string(91, 'a') + ".txt";
	ASSERT_TRUE(content.File("/" + longAscii, 1));
	ASSERT_TRUE(content.File("/ab cd.txt", 2));
	ASSERT_TRUE(content.File("/ef gh.txt", 3));

	// 91 snowmen and ".txt": 277 bytes of UTF-8, more than a name may have
	std::u16string snowmen(91, u'\u2603');
	patch_long_name(image, std::u16string(longAscii.begin(), longAscii.end()),
		snowmen + u".txt");
	// a smiley (a surrogate pair), and a high surrogate alone
	patch_long_name(image, u"ab cd.txt", u"\xD83D\xDE00 cd.txt");
	patch_long_name(image, u"ef gh.txt", u"\xD83D" u"f gh.txt");

	std::vector<MtoolsEntry> entries;
	ASSERT_TRUE(mtools_list(image, "/", &entries));
	ASSERT_EQ(entries.size(), 3u);

	MountedFat mount(image);
	ASSERT_EQ(mount.Status(), V_OK);
	EXPECT_EQ(list_directory(mount.Root()), (std::vector<std::string>{
		entries[0].shortName + "." + entries[0].shortExtension,
		"\xF0\x9F\x98\x80 cd.txt",
		entries[2].shortName + "." + entries[2].shortExtension }));
}
