// mkkpar and its writer library: what they write is checked byte for byte
// against the format by the tests' own small reader (kpar_check.h, with
// zlib), for trees from descriptions and from host directories, compressed
// and not; bad input fails with one line and leaves nothing behind.
#include <fixture_commands.h>
#include <host_scratch.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kpar_check.h"
#include "package.h"
#include "pattern.h"

namespace {

using kpar_check::Attr;

// Builds source trees from description text, from a host directory or by hand, writes them as
// packages and compares what the separate reader finds with the tree they came from. MkkparTest
// does this in-process: WriteAndCheck() writes, parses and checks types and nesting, after which
// expect_tree() compares entry by entry. MkkparCliTest runs the command through a shell instead
// and looks at exit status, output streams and files left behind. Both keep their files in the
// fixture's scratch directory, which belongs to one test.
const std::string kMkkpar = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/mkkpar/mkkpar";

// ids as the format numbers them, spelled out here on purpose rather than
// taken from the writer
enum {
	kDirEntry = 0, kFileType = 1, kPermissions = 2, kUser = 3, kGroup = 4,
	kAtime = 5, kMtime = 6, kCrtime = 7, kAtimeNanos = 8, kMtimeNanos = 9,
	kCrtimeNanos = 10, kFileAttribute = 11, kFileAttributeType = 12,
	kData = 13, kSymlinkPath = 14
};

// The result of the read is dropped, so a file that cannot be read is noticed only by what the
// caller then does with the content.
std::string read_file(const std::string& path)
{
	std::string content;
	fixture::get_file(path, &content);
	return content;
}

// attr points into the package's list of entries, so the package must live as long as these are
// used.
struct Found {
	const Attr*	attr;
	std::string	path;
};

// the TOC's entries in package order, depth first, with their paths
void walk(const std::vector<Attr>& list, const std::string& prefix,
	std::vector<Found>& found)
{
	for (const Attr& attr : list) {
		if (attr.id != kDirEntry)
			continue;
		// Top-level names get no leading slash: "etc", then "etc/motd". path_of() brings the
		// tree's paths to the same form.
		std::string path = prefix.empty() ? attr.text : prefix + "/" + attr.text;
		found.push_back({ &attr, path });
		walk(attr.children, path, found);
	}
}

// What the format asks of one TOC entry besides its values: a type, only
// ids that belong to an entry, its own attributes before its file
// attributes and child entries (a reader reports the entry at the first
// of those), children only for directories.
void check_entry_shape(const Attr& entry, const std::string& path)
{
	SCOPED_TRACE(path);
	EXPECT_EQ(entry.type, 3u);
	ASSERT_NE(entry.Child(kFileType), nullptr);
	// Set at the first file attribute or child entry and never reset. The ids 1, 6, 11, 0 pass,
	// while 1, 11, 6 fail at the 6.
	bool ownDone = false;
	for (const Attr& child : entry.children) {
		// The ids of an entry's children run from 0 to kSymlinkPath without a gap, so one upper
		// bound is enough.
		EXPECT_LE(child.id, (unsigned)kSymlinkPath) << child.id;
		bool own = child.id != kDirEntry && child.id != kFileAttribute;
		EXPECT_FALSE(own && ownDone) << "id " << child.id
			<< " after a file attribute or child entry";
		if (!own)
			ownDone = true;
		// File type 1 is a directory; a file or link with an entry below it fails here.
		if (child.id == kDirEntry) {
			EXPECT_EQ(entry.Child(kFileType)->number, 1u);
		}
		if (child.id == kFileAttribute) {
			ASSERT_NE(child.Child(kFileAttributeType), nullptr);
			ASSERT_NE(child.Child(kData), nullptr);
		}
	}
}

// Works out a file's bytes from the source entry alone, without looking at the package, so that
// the two can be compared.
std::string expected_content(const kpar::Entry& entry)
{
	switch (entry.content) {
		case kpar::ContentKind::None:
			return std::string();
		case kpar::ContentKind::Text:
			return entry.text;
		case kpar::ContentKind::Pattern:
		{
			// The generated bytes depend on the seed and the offset. The whole file is filled in
			// one call from offset 0, so the result does not depend on how a writer splits the
			// file into pieces.
			std::string bytes(entry.size, '\0');
			mkyfs_pattern_fill(entry.seed, 0, (uint8_t*)bytes.data(),
				bytes.size());
			return bytes;
		}
		case kpar::ContentKind::HostFile:
			// The host file is read again at this point, so it must not change between writing the
			// package and comparing it.
			return read_file(entry.hostPath);
	}
	// Reached only by a content value outside the four cases.
	return std::string();
}

std::string path_of(const kpar::Entry& entry)
{
	// Drops the leading character of the entry's path, which walk() does not produce. The root is
	// never passed here, as expect_tree() collects only what lies below it.
	return entry.Path().substr(1);
}

// Every entry of the tree is in the package, in the tree's order, with its
// type, mode, times, contents, link target and file attributes; nothing else
// is there.
void expect_tree(const kpar_check::Package& package, const kpar::SourceTree& tree)
{
	std::vector<Found> found;
	walk(package.toc, "", found);
	std::vector<const kpar::Entry*> entries;
	// A std::function rather than auto, because the lambda calls itself by name. It adds a
	// directory before its children, the same order as walk(), and leaves out the root, which has
	// no entry in the package.
	std::function<void(const kpar::Entry&)> collect
		= [&](const kpar::Entry& directory) {
			for (const kpar::Entry* child : directory.children) {
				entries.push_back(child);
				collect(*child);
			}
		};
	collect(*tree.Root());
	// Fatal, because the loop below uses one index for both lists.
	ASSERT_EQ(found.size(), entries.size());

	for (size_t i = 0; i < found.size(); i++) {
		const kpar::Entry& entry = *entries[i];
		const Attr& attr = *found[i].attr;
		SCOPED_TRACE(found[i].path);
		// Fatal too: with the lists out of step, each later comparison would be between two
		// unrelated entries.
		ASSERT_EQ(found[i].path, path_of(entry));
		check_entry_shape(attr, found[i].path);

		// The format's numbers for file, directory and link; the value also serves as the index
		// into defaults below.
		unsigned type = entry.type == kpar::EntryType::File ? 0
			: entry.type == kpar::EntryType::Directory ? 1 : 2;
		EXPECT_EQ(attr.Child(kFileType)->number, type);
		// A mode may be left out of the package, and then stands for the default of its type: 0644
		// for a file, 0755 for a directory, 0777 for a link. An entry with mode 0600 therefore has
		// to carry the attribute, or 0644 would be compared with it.
		uint32_t defaults[] = { 0644, 0755, 0777 };
		const Attr* permissions = attr.Child(kPermissions);
		uint32_t mode = permissions != nullptr ? (uint32_t)permissions->number
			: defaults[type];
		EXPECT_EQ(mode, entry.permissions);

		// Pairs each time's two ids with the tree's value. The member is a reference to the
		// entry's own time, which outlives this loop.
		struct { unsigned seconds, nanos; const kpar::Time& time; } times[] = {
			{ kAtime, kAtimeNanos, entry.accessTime },
			{ kMtime, kMtimeNanos, entry.modifiedTime },
			{ kCrtime, kCrtimeNanos, entry.creationTime },
		};
		for (const auto& time : times) {
			const Attr* seconds = attr.Child(time.seconds);
			const Attr* nanos = attr.Child(time.nanos);
			// Seconds are present exactly when the tree has the time set, so a time nobody gave
			// must not turn up in the package, not even as 0.
			EXPECT_EQ(seconds != nullptr, time.time.set) << time.seconds;
			if (seconds != nullptr) {
				EXPECT_EQ(seconds->number, time.time.seconds);
			}
			// Missing nanoseconds count as 0. A time of 1700000000.5 needs the attribute with
			// 500000000, while a time in whole seconds passes with or without it.
			EXPECT_EQ(nanos != nullptr ? nanos->number : 0, time.time.nanos);
		}

		const Attr* data = attr.Child(kData);
		const Attr* link = attr.Child(kSymlinkPath);
		if (type == 0) {
			ASSERT_NE(data, nullptr);
			std::string content = expected_content(entry);
			// Data in the heap has its size in the attribute; inline data is held as text, whose
			// length is the size.
			EXPECT_EQ(data->heap ? data->size : data->text.size(),
				content.size());
			EXPECT_TRUE(package.Data(*data) == content);
			// inline up to 8 bytes, which a reader needs no heap read for
			EXPECT_EQ(data->heap, content.size() > 8);
		} else {
			// Directories and links must have no data attribute at all, not just an empty one.
			EXPECT_EQ(data, nullptr);
		}
		EXPECT_EQ(link != nullptr, type == 2);
		if (link != nullptr) {
			EXPECT_EQ(link->text, entry.target);
		}

		std::vector<const Attr*> fileAttributes;
		for (const Attr& child : attr.children) {
			if (child.id == kFileAttribute)
				fileAttributes.push_back(&child);
		}
		// The file attributes are compared by position, so their order in the tree has to survive
		// as well.
		ASSERT_EQ(fileAttributes.size(), entry.attributes.size());
		for (size_t j = 0; j < fileAttributes.size(); j++) {
			EXPECT_EQ(fileAttributes[j]->text, entry.attributes[j].name);
			EXPECT_EQ(fileAttributes[j]->Child(kFileAttributeType)->number,
				entry.attributes[j].type);
			EXPECT_TRUE(package.Data(*fileAttributes[j]->Child(kData))
				== entry.attributes[j].data);
		}
	}
}

// The children each top-level package attribute may carry, and those of
// the versions below them: an attribute elsewhere fails a reader's parse.
const std::set<unsigned> kVersionChildren = { 23, 24, 36, 25 };
// The key is the id of a top-level attribute and the set names the children it may have. An id
// without a key, such as 23, may not stand at the top level: it belongs below a version.
const std::map<unsigned, std::set<unsigned>> kPackageChildren = {
	{ 15, {} }, { 16, {} }, { 17, {} }, { 18, {} }, { 19, {} }, { 21, {} },
	{ 22, kVersionChildren }, { 26, {} }, { 27, {} }, { 28, { 22, 37 } },
	{ 29, { 34, 22 } }, { 30, { 34, 22 } }, { 31, { 34, 22 } },
	{ 32, { 34, 22 } }, { 33, {} }, { 20, {} }, { 38, {} }, { 39, {} },
	{ 35, {} }, { 40, {} }, { 41, {} }, { 42, { 44, 53 } }, { 43, { 45, 53 } },
	{ 46, { 47, 48, 49, 50 } }, { 51, {} }, { 52, {} },
};
// Indexed by attribute id, in one numbering for entries and package attributes. The reader gives
// attributes of type 2 as a number and those of type 3 as text; the single 4 is at 13, kData,
// whose bytes may be in the heap.
const unsigned kTypes[] = { 3, 2, 2, 3, 3, 2, 2, 2, 2, 2, 2, 3, 2, 4, 3, 3, 3,
	3, 3, 3, 2, 2, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3,
	3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3 };

void check_types(const std::vector<Attr>& list)
{
	for (const Attr& attr : list) {
		// Has to be fatal, as the id is the index into kTypes on the next line.
		ASSERT_LT(attr.id, sizeof(kTypes) / sizeof(kTypes[0]));
		EXPECT_EQ(attr.type, kTypes[attr.id]) << "id " << attr.id;
		check_types(attr.children);
	}
}

void check_package_attributes(const std::vector<Attr>& list)
{
	check_types(list);
	for (const Attr& attr : list) {
		SCOPED_TRACE("package attribute " + std::to_string(attr.id));
		auto allowed = kPackageChildren.find(attr.id);
		// Fatal because the iterator is dereferenced for the children.
		ASSERT_NE(allowed, kPackageChildren.end());
		for (const Attr& child : attr.children) {
			// Nesting goes at most three deep here, as in 28, 22, 23 for the minor part of a
			// provided version. The allowed children are looked up for the top two levels, and the
			// loop below settles the third.
			EXPECT_EQ(allowed->second.count(child.id), 1u) << child.id;
			// versions below provides and expressions may carry version
			// parts, nothing else does
			for (const Attr& grandchild : child.children) {
				EXPECT_TRUE((child.id == 22 || child.id == 37)
					&& kVersionChildren.count(grandchild.id) == 1)
					<< child.id << "/" << grandchild.id;
			}
		}
		// Upper bounds only: each value must lie in the range of known codes, while the tests with
		// known input compare the exact numbers.
		if (attr.id == 21) {
			EXPECT_LE(attr.number, 7u);
		}
		if (attr.id >= 29 && attr.id <= 32 && attr.Child(34) != nullptr) {
			EXPECT_LE(attr.Child(34)->number, 5u);
		}
		if (attr.id == 42 && attr.Child(44) != nullptr) {
			EXPECT_LE(attr.Child(44)->number, 2u);
		}
	}
}

class MkkparTest : public ::testing::Test {
protected:
	std::string Path(const std::string& name) const
		{ return fScratch.Join(name); }

	// Writes a package in-process and reads it back with the tests' reader.
	void WriteAndCheck(const kpar::SourceTree& tree, const kpar::PackageInfo& info,
		const kpar::HeapOptions& options, kpar_check::Package* package,
		const std::string& name = "test.kpar")
	{
		// Tests call this repeatedly under one name. Removing the last package first means that
		// the file read back can only come from this call.
		std::string path = Path(name);
		unlink(path.c_str());
		kpar::WriteSummary summary;
		std::string error;
		ASSERT_TRUE(kpar::write_package_file(path, false, tree, info, options,
			&summary, &error)) << error;
		std::string problem;
		std::string file = read_file(path);
		// The fatal checks leave this method only, not the test that called it. Callers therefore
		// ask HasFatalFailure() before they use the package, which may be incomplete after a
		// failure.
		ASSERT_TRUE(kpar_check::check(file, package, &problem)) << problem;
		// The writer's own account of the size must agree with the file on disk.
		EXPECT_EQ(summary.fileSize, file.size());
		EXPECT_EQ(package->header.compression, options.compress ? 1 : 0);
		check_package_attributes(package->attributes);
		check_types(package->toc);
	}

	void LoadDescription(kpar::SourceTree& tree, const std::string& text,
		kpar::PackageInfo* info = nullptr)
	{
		// Takes the package fields of a description when the caller has no use for them.
		kpar::PackageInfo unused;
		std::string path = Path("tree.desc");
		ASSERT_TRUE(fixture::put_file(path, text));
		std::string error;
		ASSERT_TRUE(tree.LoadDescription(path,
			info != nullptr ? info : &unused, &error)) << error;
	}

	// googletest makes a new fixture object for each test, so no test sees the files of another.
	fixture::Scratch fScratch{"kavro-mkkpar"};
};

// A tree of every kind of entry and of file sizes around the chunk size,
// in each heap form.
const char* const kMixedTree =
	"dir etc 0700\n"
	"text etc/motd Welcome to Kavro\n"
	"file empty 0\n"
	"file one 1 1\n"
	"file eight 8 2 0600\n"
	"file nine 9 3 0755\n"
	"file chunk 65536 4\n"
	"file chunk-and-one 65537 5\n"
	"file large 300000 6\n"
	"text compressible aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
	"dir a/b/c/d/e/f/g/h\n"
	"text a/b/c/d/e/f/g/h/deep at the bottom\n"
	"link a/up ../etc/motd\n"
	"link dangling /nowhere\n"
	"many lib 40 lib 100\n"
	"attr etc/motd MAIL:subject 0x43535452 hello\n"
	"attr etc/motd long 0x52415754 more than eight bytes of data\n"
	"attr a empty 7\n"
	"time etc/motd 1700000000.5 1600000000 1500000000.000000001\n"
	"time a/up 4294967295.999999999\n"
	"owner etc/motd root wheel\n";

TEST_F(MkkparTest, TreesRoundTripInEveryHeapForm)
{
	// Level 0 still selects the compressed format, but no chunk shrinks. It covers a package
	// marked as compressed in which each chunk is stored as it is.
	struct Case {
		const char*	name;
		bool		compress;
		int			level;
	} cases[] = {
		{ "zlib level 9", true, 9 },
		{ "zlib level 1", true, 1 },
		{ "zlib level 0 (nothing gets smaller)", true, 0 },
		{ "uncompressed", false, 0 },
	};
	// The same tree serves for all the cases, so a difference between them can only come from the
	// heap options.
	kpar::SourceTree tree;
	LoadDescription(tree, kMixedTree);
	kpar::PackageInfo info;
	info.name = "kavro";
	info.version.major = "1";
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		kpar::HeapOptions options;
		options.compress = test.compress;
		options.level = test.level;
		kpar_check::Package package;
		WriteAndCheck(tree, info, options, &package);
		if (HasFatalFailure())
			return;
		expect_tree(package, tree);

		size_t chunks = package.storedSizes.size();
		// The files chunk, chunk-and-one and large hold 65536 + 65537 + 300000 = 431073 bytes,
		// which already need seven chunks.
		ASSERT_GE(chunks, 6u);
		size_t raw = 0;
		for (size_t i = 0; i < chunks; i++) {
			// The uncompressed size of chunk i: 65536, or what remains for the last. In a heap of
			// 431073 bytes, chunk 6 would have 431073 - 393216 = 37857. A stored size equal to
			// this means that the chunk was kept uncompressed, and the comparison adds 1 to raw.
			uint64_t size = std::min<uint64_t>(65536,
				package.header.heapUncompressed - i * 65536);
			raw += package.storedSizes[i] == size;
		}
		// generated content does not compress, text does
		if (!test.compress || test.level == 0)
			EXPECT_EQ(raw, chunks);
		else
			EXPECT_LT(raw, chunks);
	}
}

// Heaps that end exactly at, or one byte after, a chunk boundary: the chunk
// count, the chunk-size table and the last chunk's stored size come out
// right, for data that compresses and data that does not.
TEST_F(MkkparTest, HeapsAtChunkBoundaries)
{
	// One full chunk, one byte more, one byte less than two chunks, two full chunks, and three
	// chunks and a byte: the places where rounding to chunks goes wrong by one.
	for (uint64_t target : { 65536ull, 65537ull, 131071ull, 131072ull,
			196609ull }) {
		for (bool random : { false, true }) {
			SCOPED_TRACE("heap of " + std::to_string(target) + " bytes, "
				+ (random ? "generated" : "text") + " content");
			// the sections' size hardly depends on the file's: adjust the
			// file until the heap has the size wanted
			uint64_t fileSize = target - 100;
			kpar_check::Package package;
			// A new file size may change the length of the sections slightly, so one correction
			// need not be enough; the assertion after the loop settles whether the target was met.
			for (int attempt = 0; attempt < 4; attempt++) {
				kpar::SourceTree tree;
				std::string error;
				kpar::Entry* file = tree.Add("data", kpar::EntryType::File,
					&error);
				ASSERT_NE(file, nullptr) << error;
				file->size = fileSize;
				if (random) {
					file->content = kpar::ContentKind::Pattern;
				} else {
					file->content = kpar::ContentKind::Text;
					file->text = std::string(fileSize, 'x');
				}
				package = kpar_check::Package();
				WriteAndCheck(tree, kpar::PackageInfo(), kpar::HeapOptions(),
					&package);
				ASSERT_FALSE(HasFatalFailure());
				uint64_t heap = package.header.heapUncompressed;
				if (heap == target)
					break;
				// Unsigned arithmetic that also works downwards. If the target is 65536 and the
				// heap came out at 65600, the difference wraps around, and adding it takes 64 off
				// the file size.
				fileSize += target - heap;
			}
			// Without this the checks below could run on a heap beside the boundary and prove
			// nothing about it.
			ASSERT_EQ(package.header.heapUncompressed, target);
			// Rounds up: 65536 gives 1 and 65537 gives 2.
			uint64_t chunks = (target + 65535) / 65536;
			ASSERT_EQ(package.storedSizes.size(), chunks);
			uint64_t stored = 0;
			for (uint32_t size : package.storedSizes)
				stored += size;
			// the chunk-size table: two bytes for every chunk but the last
			EXPECT_EQ(package.header.heapCompressed, stored + 2 * (chunks - 1));
			// What the last chunk holds before compression: 1 byte for a target of 65537, a full
			// 65536 for 131072. Its stored size may be smaller but never larger.
			uint64_t last = target - (chunks - 1) * 65536;
			EXPECT_LE(package.storedSizes.back(), last);
			// Full chunks of generated content must be stored as they are. The last chunk is left
			// out, since only the upper bound above is asked of it.
			if (random) {
				for (uint64_t i = 0; i + 1 < chunks; i++)
					EXPECT_EQ(package.storedSizes[i], 65536u) << i;
			}
		}
	}
}

// The table-of-contents strings that occur more than once go into the
// string table, the others stay inline; the tags come out as the format's
// own examples say.
TEST_F(MkkparTest, StringTableAndTags)
{
	// LEB128 puts the low seven bits first: 81 1B is 1 + 27 * 128 = 3457, made of id 0 plus one,
	// type 3 times 128, and 3072 for the children flag and the encoding. Likewise 97 03 is 23 + 3
	// * 128 = 407, from id 22 plus one and type 3, with no children and encoding 0.
	std::string tag;
	kpar::append_leb128(tag, kpar::attribute_tag(0, 3, true, 1));
	EXPECT_EQ(tag, "\x81\x1B");
	// append_leb128() adds to the string, so the first tag has to go.
	tag.clear();
	kpar::append_leb128(tag, kpar::attribute_tag(22, 3, false, 0));
	EXPECT_EQ(tag, "\x97\x03");

	// "readme" occurs as the name of three files and as the target of two links, "l" as the name
	// of two links. The names x, y, z and other occur once each and so must stay out of the table.
	kpar::SourceTree tree;
	LoadDescription(tree,
		"text x/readme one\ntext y/readme two\ntext z/readme three\n"
		"text y/other four\nlink x/l readme\nlink y/l readme\n");
	kpar_check::Package package;
	WriteAndCheck(tree, kpar::PackageInfo(), kpar::HeapOptions(), &package);
	ASSERT_FALSE(HasFatalFailure());
	// "readme" (5 times) first, then "l" (twice)
	EXPECT_EQ(package.tocStrings, (std::vector<std::string>{ "readme", "l" }));
	std::vector<Found> found;
	walk(package.toc, "", found);
	for (const Found& entry : found) {
		SCOPED_TRACE(entry.path);
		bool shared = entry.attr->text == "readme" || entry.attr->text == "l";
		EXPECT_EQ(entry.attr->fromTable, shared);
	}
	// a section without shared strings: count 0, the lone terminator
	EXPECT_EQ(package.header.attributesStringsCount, 0u);
	EXPECT_EQ(package.header.attributesStringsLength, 1u);
}

// Every field of the package description lands where readers take it.
TEST_F(MkkparTest, PackageDescriptionFields)
{
	kpar::PackageInfo info;
	std::string error;
	const std::pair<const char*, const char*> fields[] = {
		{ "name", "kavro" }, { "package-version", "1.2.3.4~beta1-7" },
		{ "summary", "The system" }, { "description", "All of it" },
		{ "vendor", "Kavro project" }, { "packager", "builder <b@example.org>" },
		{ "architecture", "x86_64" }, { "flags", "3" },
		{ "copyright", "2026 Kavro project" }, { "copyright", "2025 others" },
		{ "license", "MIT" }, { "provides", "kavro=1.2 compat>=1.0" },
		{ "provides", "cmd:sh" }, { "requires", "lib>=2.1-1" },
		{ "requires", "other" }, { "supplements", "x<1" },
		{ "conflicts", "old!=0.9" }, { "freshens", "y==1" },
		{ "replaces", "ancient" }, { "url", "https://example.org" },
		{ "source-url", "https://example.org/src" }, { "checksum", "abc123" },
		{ "install-path", "/boot/system" }, { "base-package", "kavro" },
		{ "global-writable-file", "settings/network update=2" },
		{ "global-writable-file", "var/log directory" },
		{ "user-settings-file", "settings/shell template=data/shell" },
		{ "user", "daemon:Daemon user:/var/daemon:/bin/sh:a,b,c" },
		{ "user", "plain" }, { "group", "wheel" },
		{ "post-install-script", "boot/post-install/setup" },
	};
	for (const auto& field : fields)
		ASSERT_TRUE(info.Set(field.first, field.second, &error)) << error;

	kpar::SourceTree tree;
	kpar_check::Package package;
	// The tree is empty, so this also covers a package without a single entry.
	WriteAndCheck(tree, info, kpar::HeapOptions(), &package);
	ASSERT_FALSE(HasFatalFailure());
	EXPECT_TRUE(package.toc.empty());

	std::vector<unsigned> ids;
	for (const Attr& attr : package.attributes)
		ids.push_back(attr.id);
	EXPECT_EQ(ids, (std::vector<unsigned>{ 15, 16, 17, 18, 19, 21, 22, 26, 26,
		27, 28, 28, 29, 29, 30, 31, 32, 33, 20, 38, 39, 35, 40, 41, 42, 42, 43,
		46, 46, 51, 52 }));

	// Returns a reference, so it cannot use the fatal assertions, which return nothing. A missing
	// id is recorded as a failure and yields an empty attribute, static so that the reference
	// stays valid.
	auto first = [&](unsigned id) -> const Attr& {
		for (const Attr& attr : package.attributes) {
			if (attr.id == id)
				return attr;
		}
		static Attr none;
		ADD_FAILURE() << "no attribute " << id;
		return none;
	};
	const Attr& version = first(22);
	EXPECT_EQ(version.text, "1");
	ASSERT_NE(version.Child(23), nullptr);
	EXPECT_EQ(version.Child(23)->text, "2");
	ASSERT_NE(version.Child(24), nullptr);
	EXPECT_EQ(version.Child(24)->text, "3.4");
	ASSERT_NE(version.Child(36), nullptr);
	EXPECT_EQ(version.Child(36)->text, "beta1");
	ASSERT_NE(version.Child(25), nullptr);
	EXPECT_EQ(version.Child(25)->number, 7u);
	EXPECT_EQ(first(21).number, 2u);

	// From "kavro=1.2 compat>=1.0": id 22 holds the provided version and 37 the compatible one,
	// each with its minor part as a child of its own.
	const Attr& provides = first(28);
	ASSERT_NE(provides.Child(22), nullptr);
	EXPECT_EQ(provides.Child(22)->text, "1");
	EXPECT_EQ(provides.Child(22)->Child(23)->text, "2");
	ASSERT_NE(provides.Child(37), nullptr);
	EXPECT_EQ(provides.Child(37)->Child(23)->text, "0");

	const Attr& dependency = first(29);
	EXPECT_EQ(dependency.text, "lib");
	// Code 4 stands for ">=" here, from "lib>=2.1-1", and the revision 1 sits below the version.
	// The conflict "old!=0.9" gives code 3.
	EXPECT_EQ(dependency.Child(34)->number, 4u);
	EXPECT_EQ(dependency.Child(22)->Child(25)->number, 1u);
	EXPECT_EQ(first(31).Child(34)->number, 3u);
	EXPECT_EQ(first(42).Child(44)->number, 2u);
	EXPECT_EQ(first(43).Child(45)->text, "data/shell");

	const Attr& user = first(46);
	EXPECT_EQ(user.Child(47)->text, "Daemon user");
	EXPECT_EQ(user.Child(48)->text, "/var/daemon");
	EXPECT_EQ(user.Child(49)->text, "/bin/sh");
	// The list "a,b,c" has to become three attributes, one for each group, not one attribute with
	// commas.
	size_t groups = 0;
	for (const Attr& child : user.children)
		groups += child.id == 50;
	EXPECT_EQ(groups, 3u);
}

TEST_F(MkkparTest, BadPackageFieldsAreRefused)
{
	const std::pair<const char*, const char*> cases[] = {
		{ "architecture", "8" }, { "architecture", "vax" },
		{ "flags", "256" }, { "package-version", "" },
		{ "package-version", "1..2" }, { "package-version", "1.2-0" },
		{ "package-version", "1.2-x" }, { "package-version", "1 2" },
		{ "package-version", "1~" }, { "package-version", "1-2-3" },
		{ "package-version", "1.2." }, { "package-version", "a/b" },
		{ "package-version", "1:2" }, { "package-version", "1.2~rc~1" },
		{ "package-version", "1.2~rc..1" }, { "package-version", "1.\xC3\xA9" },
		{ "package-version", "-3" }, { "requires", "lib =< 1" },
		{ "requires", "lib >=" }, { "provides", "a b" },
		{ "provides", "x compat>=1" }, { "name", "a/b" },
		{ "global-writable-file", "f update=3" },
		{ "user-settings-file", "f update=1" }, { "user", ":x" },
		{ "no-such-field", "1" },
	};
	for (const auto& test : cases) {
		SCOPED_TRACE(std::string(test.first) + " " + test.second);
		// A new object for each case, so that a field refused earlier cannot influence the next. A
		// refusal must also come with a message.
		kpar::PackageInfo info;
		std::string error;
		EXPECT_FALSE(info.Set(test.first, test.second, &error));
		EXPECT_FALSE(error.empty());
	}
	// the forms --help gives
	for (const char* version : { "1", "1.0", "2_1.x.y~rc.1-3", "R5~b-1" }) {
		SCOPED_TRACE(version);
		kpar::PackageInfo info;
		std::string error;
		EXPECT_TRUE(info.Set("package-version", version, &error)) << error;
	}
}

// Host trees: permissions, nanosecond times, links, "user." attributes.
TEST_F(MkkparTest, HostDirectoryThroughTheCommand)
{
	std::string root = Path("tree");
	ASSERT_EQ(fixture::shell("mkdir -p " + fixture::quote(root + "/sys/lib")
		+ " " + fixture::quote(root + "/empty")), 0);
	ASSERT_TRUE(fixture::put_file(root + "/readme", "hello\n"));
	ASSERT_TRUE(fixture::put_file(root + "/sys/kernel",
		fixture::pattern(7, 200000)));
	ASSERT_TRUE(fixture::put_file(root + "/sys/lib/empty.so", ""));
	ASSERT_EQ(symlink("sys/kernel", (root + "/link").c_str()), 0);
	// The modes are set after creation, because the umask takes part in the modes that new files
	// and directories get.
	ASSERT_EQ(chmod((root + "/sys/kernel").c_str(), 0750), 0);
	ASSERT_EQ(chmod((root + "/empty").c_str(), 0700), 0);
	// The first time is the last access, the second the last modification. They are set after the
	// contents, as writing the file would move the modification time again.
	struct timespec times[2] = { { 1600000000, 250 }, { 1700000000, 123456789 } };
	ASSERT_EQ(utimensat(AT_FDCWD, (root + "/readme").c_str(), times, 0), 0);
	// Not every file system takes "user." attributes. The outcome is remembered, and the test
	// later expects one attribute or none. The value's 31 bytes are more than fit inline.
	bool attributes = setxattr((root + "/readme").c_str(), "user.note",
		"a note of more than eight bytes", 31, 0) == 0;

	std::string package = Path("out.kpar");
	std::string output;
	ASSERT_EQ(fixture::shell(fixture::quote(kMkkpar) + " --summary Test "
		+ fixture::quote(package) + " " + fixture::quote(root), &output), 0)
		<< output;
	// No name was given, so the command has to derive "out" from out.kpar.
	EXPECT_NE(output.find("package \"out\""), std::string::npos) << output;

	kpar::SourceTree tree;
	std::string error;
	// The directory is loaded a second time, in-process, as the tree to compare the command's
	// package with. Since the loader is then on both sides, the checks that follow hold it against
	// the values set above.
	ASSERT_TRUE(tree.LoadHostDirectory(root, &error)) << error;
	const kpar::Entry* readme = tree.Root()->Child("readme");
	ASSERT_NE(readme, nullptr);
	EXPECT_EQ(readme->modifiedTime.seconds, 1700000000u);
	EXPECT_EQ(readme->modifiedTime.nanos, 123456789u);
	// access times change as the tree is read; they stay out
	EXPECT_FALSE(readme->accessTime.set);
	EXPECT_EQ(readme->attributes.size(), attributes ? 1u : 0u);
	EXPECT_EQ(tree.Root()->Child("empty")->permissions, 0700u);

	kpar_check::Package parsed;
	std::string problem;
	ASSERT_TRUE(kpar_check::check(read_file(package), &parsed, &problem))
		<< problem;
	expect_tree(parsed, tree);
	check_package_attributes(parsed.attributes);
	// the defaults: a name from the file, version 1, x86_64
	ASSERT_GE(parsed.attributes.size(), 4u);
	EXPECT_EQ(parsed.attributes[0].text, "out");
	EXPECT_EQ(parsed.attributes[1].text, "Test");
}

struct CliResult {
	int			status;
	std::string	out;
	std::string	err;
};

class MkkparCliTest : public MkkparTest {
protected:
	// The arguments go to the shell as they are, so callers quote their paths. The prefix stands
	// before the command and can run it under another program, such as prlimit. Both streams are
	// caught in files, which are removed again once read.
	CliResult Run(const std::string& arguments, const std::string& prefix = "")
	{
		std::string out = Path(".out"), err = Path(".err");
		CliResult result;
		result.status = fixture::shell(prefix + fixture::quote(kMkkpar) + " "
			+ arguments + " >" + fixture::quote(out) + " 2>"
			+ fixture::quote(err));
		result.out = read_file(out);
		result.err = read_file(err);
		unlink(out.c_str());
		unlink(err.c_str());
		return result;
	}

	std::vector<std::string> Leftovers() const
	{
		std::vector<std::string> names;
		DIR* directory = opendir(fScratch.Path().c_str());
		while (struct dirent* entry = readdir(directory)) {
			std::string name = entry->d_name;
			// Matches names that continue after the extension, such as "out.kpar.x", but neither
			// "out.kpar" nor "existing.kpar".
			if (name.find(".kpar.") != std::string::npos)
				names.push_back(name);
		}
		closedir(directory);
		return names;
	}
};

// Every refusal exits non-zero with one line on standard error and leaves
// no package and no temporary file; an existing package stays as it was.
TEST_F(MkkparCliTest, BadInputFailsWithOneLineAndWritesNothing)
{
	std::string tree = Path("tree");
	ASSERT_EQ(fixture::shell("mkdir -p " + fixture::quote(tree + "/d")), 0);
	ASSERT_TRUE(fixture::put_file(tree + "/d/file", "content\n"));
	ASSERT_TRUE(fixture::put_file(Path("existing.kpar"), "old bytes"));
	ASSERT_EQ(fixture::shell("mkdir " + fixture::quote(Path("fifo-tree"))
		+ " && mkfifo " + fixture::quote(Path("fifo-tree/fifo"))), 0);
	ASSERT_EQ(fixture::shell("mkdir -p " + fixture::quote(Path("locked"))
		+ " && cp -r " + fixture::quote(tree) + " " + fixture::quote(
		Path("locked/tree")) + " && chmod 0 " + fixture::quote(
		Path("locked/tree/d/file"))), 0);
	// root reads everything; without these capabilities it cannot
	std::string noOverride = geteuid() == 0 ? "setpriv --inh-caps=-dac_override,"
		"-dac_read_search --bounding-set=-dac_override,-dac_read_search " : "";
	// Writes a description and returns its quoted path, so that a case can have its own input file
	// in the middle of its arguments. The names d1, d2 and so on differ because all the files
	// exist before the first case runs.
	auto description = [&](const std::string& name, const std::string& text) {
		std::string path = Path(name);
		EXPECT_TRUE(fixture::put_file(path, text));
		return fixture::quote(path);
	};
	std::string out = fixture::quote(Path("out.kpar"));

	// Status 2 is for a wrong command line, 1 for input or output that fails. The prefix comes
	// last and is empty where a case leaves it out. The file size limit case expects status 1 and
	// a message, so the command has to survive the signal that the system sends at the limit.
	struct Case {
		std::string	what;
		std::string	arguments;
		int			status;
		std::string	message;			// part of the one line
		std::string	prefix;
	} cases[] = {
		{ "no arguments", "", 2, "expected PACKAGE_FILE and SOURCE" },
		{ "one argument", out, 2, "got 1 argument" },
		{ "unknown option", "--frobnicate " + out + " " + tree, 2,
			"unknown option --frobnicate" },
		{ "option without value", out + " " + tree + " --level", 2,
			"needs a value" },
		{ "level too high", "-l 10 " + out + " " + tree, 2, "--level" },
		{ "level and uncompressed", "-l 3 -u " + out + " " + tree, 2,
			"exclude each other" },
		{ "bad architecture", "-a 9 " + out + " " + tree, 2, "architecture" },
		{ "bad version", "--package-version 1..2 " + out + " " + tree, 2,
			"bad version" },
		{ "missing source", out + " " + fixture::quote(Path("none")), 1,
			"cannot use" },
		{ "existing package", fixture::quote(Path("existing.kpar")) + " "
			+ tree, 1, "exists (--force replaces it)" },
		{ "package is a directory", "-f " + fixture::quote(Path("tree"))
			+ " " + description("d1", "text a b\n"), 1, "is a directory" },
		{ "directory that does not exist", fixture::quote(Path("no/such.kpar"))
			+ " " + tree, 1, "cannot create a file in" },
		{ "special file in the tree", out + " " + fixture::quote(
			Path("fifo-tree")), 1, "not a file, directory or symbolic link" },
		{ "unreadable file", out + " " + fixture::quote(Path("locked/tree")),
			1, "cannot read", noOverride },
		{ "unknown description line", out + " "
			+ description("d2", "dir a\nfrob b\n"), 1, "d2:2: unknown command" },
		{ "name with a slash", out + " " + description("d3", "many d 1 a/b\n"),
			1, "contains '/'" },
		{ "name of 256 bytes", out + " " + description("d4",
			"text " + std::string(256, 'n') + " x\n"), 1, "at most 255" },
		{ "dot name", out + " " + description("d5", "text a/.. x\n"), 1,
			"reserved" },
		{ "entry twice", out + " " + description("d6", "text a x\ntext a y\n"),
			1, "entry exists" },
		{ "entry below a file", out + " "
			+ description("d7", "text a x\ntext a/b y\n"), 1, "not a directory" },
		{ "bad package line", out + " "
			+ description("d8", "package flags 300\n"), 1, "0 to 255" },
		{ "attribute of a missing entry", out + " "
			+ description("d9", "attr nothing n 1 x\n"), 1, "no such entry" },
		{ "time beyond 32 bits", out + " "
			+ description("d10", "text a x\ntime a 4294967296\n"), 1,
			"bad time" },
		{ "size of 2^63 bytes", out + " "
			+ description("d11", "file a 9223372036854775808\n"), 1,
			"bad size" },
		{ "file size limit", "-u " + out + " "
			+ description("d12", "file a 1M 1\n"), 1, "File too large",
			"prlimit --fsize=65536 " },
	};
	std::string existing = read_file(Path("existing.kpar"));
	for (const Case& test : cases) {
		SCOPED_TRACE(test.what);
		CliResult result = Run(test.arguments, test.prefix);
		EXPECT_EQ(result.status, test.status) << result.err;
		EXPECT_TRUE(result.out.empty()) << result.out;
		EXPECT_NE(result.err.find(test.message), std::string::npos)
			<< result.err;
		// One newline and the command's name at the start together rule out usage text, a second
		// message or the output of another program.
		EXPECT_EQ(result.err.compare(0, 8, "mkkpar: "), 0) << result.err;
		EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
			<< result.err;
		EXPECT_NE(access(Path("out.kpar").c_str(), F_OK), 0);
		// If a case did leave a package, it must not make the following cases fail because the
		// package exists.
		unlink(Path("out.kpar").c_str());
		EXPECT_TRUE(Leftovers().empty());
		EXPECT_EQ(read_file(Path("existing.kpar")), existing);
	}
}

// The description words mkyfs and mkkpar share are taken or refused by
// both alike, with the same message.
TEST_F(MkkparCliTest, SharedWordsAsMkyfsTakesThem)
{
	// Both programs get the same description, and their exit status and message are compared.
	const std::string mkyfs = std::string(KAVRO_TEST_BINARY_DIR)
		+ "/tools/mkyfs/mkyfs";
	// The last description copies this file by its bare name. The commands do not run in the
	// scratch directory, so the name has to be looked up beside the description.
	ASSERT_TRUE(fixture::put_file(Path("host-file"), "copied\n"));
	const char* const kRefused[] = {
		"frob a\n", "dir\n", "file a\n", "file a x\n", "file a 1 2 3 4\n",
		"file a 18446744073709551615\n", "many d 1 f 9223372036854775808\n",
		"text a/../b x\n", "many d 2 a/b\n", "text a x\ntext a y\n",
		"text a x\ntext a/b y\n", "copy a no-such-file\n", "link a\n",
		"many d x f\n", "text a \\\n", "text a \\xZZ\n", "dir /\n",
		"dir a/\\x00\n", "link x y\nmany x 1 f\n",
	};
	for (const char* text : kRefused) {
		SCOPED_TRACE(text);
		std::string desc = Path("words.desc");
		ASSERT_TRUE(fixture::put_file(desc, text));
		CliResult ours = Run(fixture::quote(Path("out.kpar")) + " "
			+ fixture::quote(desc));
		std::string err = Path(".err");
		int status = fixture::shell(fixture::quote(mkyfs) + " -q "
			+ fixture::quote(Path("out.img")) + " " + fixture::quote(desc)
			+ " 2>" + fixture::quote(err));
		std::string theirs = read_file(err);
		EXPECT_EQ(ours.status, 1) << ours.err;
		EXPECT_EQ(status, 1) << theirs;
		// Cuts both messages at the first colon, which drops the program's name. The rest must be
		// identical.
		EXPECT_EQ(ours.err.substr(ours.err.find(':')),
			theirs.substr(theirs.find(':')));
	}

	std::string desc = Path("words.desc");
	// Words both programs must accept. The last line names directory a again, which is allowed,
	// whereas a second "text a" in the list above is refused.
	ASSERT_TRUE(fixture::put_file(desc, "dir a 0700\nfile a/f 100 1 0600\n"
		"text t hello world\nlink l t\nmany m 3 x 4\ncopy c host-file\n"
		"dir a\n"));
	CliResult ours = Run("-q " + fixture::quote(Path("out.kpar")) + " "
		+ fixture::quote(desc));
	EXPECT_EQ(ours.status, 0) << ours.err;
	EXPECT_EQ(fixture::shell(fixture::quote(mkyfs) + " -q "
		+ fixture::quote(Path("out.img")) + " " + fixture::quote(desc)), 0);
}

// A description 10,000 levels deep and one of 20,000 entries (the
// benchmark times them).
TEST_F(MkkparCliTest, DeepAndWideDescriptions)
{
	// Starts at one level and adds 9999, which gives the 10000 directories that the summary has to
	// count.
	std::string path = "d";
	for (int level = 1; level < 10000; level++)
		path += "/d";
	std::string deep = Path("deep.desc");
	ASSERT_TRUE(fixture::put_file(deep, "dir " + path + "\nfile " + path
		+ "/kernel 1000 1\n"));
	CliResult result = Run(fixture::quote(Path("deep.kpar")) + " "
		+ fixture::quote(deep));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("1 file of 1000 bytes, 10000 directories"),
		std::string::npos) << result.out;

	std::string wide = Path("wide.desc");
	ASSERT_TRUE(fixture::put_file(wide, "many d 20000 f 16\n"));
	result = Run(fixture::quote(Path("wide.kpar")) + " "
		+ fixture::quote(wide));
	ASSERT_EQ(result.status, 0) << result.err;
	// 20000 files of 16 bytes are 320000 bytes. The summary also has to use the singular for the
	// one directory.
	EXPECT_NE(result.out.find("20000 files of 320000 bytes, 1 directory"),
		std::string::npos) << result.out;
	kpar_check::Package parsed;
	std::string problem;
	EXPECT_TRUE(kpar_check::check(read_file(Path("wide.kpar")), &parsed,
		&problem)) << problem;
}

TEST_F(MkkparCliTest, ForceReplacesAndHelpIsComplete)
{
	std::string desc = Path("d.desc");
	ASSERT_TRUE(fixture::put_file(desc, "text a hello\npackage name kavro\n"));
	std::string package = Path("kavro.kpar");
	ASSERT_TRUE(fixture::put_file(package, "old bytes"));
	// With -f the old file is replaced, and parsing the result shows that none of its bytes remain
	// in the way; -q must leave standard output empty.
	CliResult result = Run("-f -q " + fixture::quote(package) + " "
		+ fixture::quote(desc));
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_TRUE(result.out.empty());
	kpar_check::Package parsed;
	std::string problem;
	ASSERT_TRUE(kpar_check::check(read_file(package), &parsed, &problem))
		<< problem;
	EXPECT_EQ(parsed.attributes[0].text, "kavro");
	struct stat status;
	ASSERT_EQ(stat(package.c_str(), &status), 0);
	// At least one of the read bits for group and others has to be set; a file left with mode 0600
	// would fail.
	EXPECT_NE(status.st_mode & 0044, 0u) << "readable like a created file";

	result = Run("--help");
	EXPECT_EQ(result.status, 0);
	// Goes through the table of package fields up to its null key, so a field added there without
	// a line in the help fails. The space after the key keeps a longer option that begins alike
	// from counting.
	for (const kpar::PackageKey* key = kpar::kPackageKeys; key->key != nullptr;
			key++) {
		EXPECT_NE(result.out.find(std::string("--") + key->key + " "),
			std::string::npos) << key->key;
	}
	for (const char* option : { "--level", "--uncompressed", "--force",
			"--quiet", "--attribute-type", "--version", "attr PATH",
			"time PATH", "owner PATH", "many DIR", "Exit status" }) {
		EXPECT_NE(result.out.find(option), std::string::npos) << option;
	}
	result = Run("--version");
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out.compare(0, 7, "mkkpar "), 0);
}

}	// namespace
