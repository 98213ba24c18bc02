// Archives with headers GNU tar would not write, gzip headers with every
// optional field, and hostile archives.
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <string>
#include <vector>

#include "tar_fixture.h"

using fixture::quote;

namespace {

// The explicit length keeps the closing NUL, which is part of the 8-byte field.
const std::string kGnuMagic("ustar  \0", 8);

}	// namespace


TEST_F(TarTest, HeadersMakeTheTree)
{
	std::string data500 = fixture::pattern(3, 500);
	std::string data513 = fixture::pattern(4, 513);
	// The names cover several spellings of a path: a doubled slash, a leading "./" and a missing
	// parent. All of them must land in one tree, so "a" appears once in the listing with both "b"
	// and "c" below it.
	std::vector<TarRecord> records = {
		// no directory entries before it: "system" is made on the fly
		{ "system/kernel_x86_64", '0', "kernel" },
		{ "a/", '5' },
		{ "a//b/", '5' },
		{ "./a/c/", '5' },
		// a NUL type flag is a regular file too
		{ "a/c/plain", '\0', "plain" },
		{ "block plus one", '0', data513 },
		{ "five hundred", '0', data500 },
		{ "link", '2', "", std::string(100, 'x') },
		{ "old GNU", '0', "gnu", "", kGnuMagic },
	};
	std::string image = Path("partition.img");
	ASSERT_TRUE(make_partition(image, gzip_bytes(fScratch, make_tar(records))));

	MountedTar mount(image);
	ASSERT_EQ(mount.Status(), V_OK);
	// The listing follows the order in which entries first appear in the archive, not the
	// alphabet.
	EXPECT_EQ(list_directory(mount.Root()), (std::vector<std::string>{
		"system", "a", "block plus one", "five hundred", "link", "old GNU" }));
	Node* a = mount.Find("a");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(list_directory(static_cast<::Directory*>(a)),
		(std::vector<std::string>{ "b", "c" }));
	a->Release();

	// Type and content are checked together; content is compared for regular files only.
	const struct {
		const char*	path;
		int32		type;
		std::string	content;
	} kNodes[] = {
		{ "system/kernel_x86_64", BOOT_S_IFREG, "kernel" },
		{ "a/c/plain", BOOT_S_IFREG, "plain" },
		{ "a/c/../c/plain", BOOT_S_IFREG, "plain" },
		// the next header is three blocks behind a file of 513 bytes
		{ "block plus one", BOOT_S_IFREG, data513 },
		{ "five hundred", BOOT_S_IFREG, data500 },
		{ "old GNU", BOOT_S_IFREG, "gnu" },
		{ "a/b", BOOT_S_IFDIR, "" },
		{ "link", BOOT_S_IFLNK, "" },
	};
	for (const auto& expected : kNodes) {
		SCOPED_TRACE(expected.path);
		Node* node = mount.Find(expected.path);
		ASSERT_NE(node, nullptr);
		EXPECT_EQ(node->Type(), expected.type);
		if (expected.type == BOOT_S_IFREG) {
			std::string content;
			EXPECT_TRUE(read_whole(node, &content));
			EXPECT_EQ(content, expected.content);
		}
		// The reference from Find has to be given back while the mount still exists.
		node->Release();
	}

	// a link target that fills its field
	Node* link = mount.Find("link");
	ASSERT_NE(link, nullptr);
	// The target's 100 characters leave no room for a NUL in the header, but the reported size
	// counts one. A buffer of 101 bytes is therefore needed, and 100 is too small.
	EXPECT_EQ(link->Size(), 101);
	char target[128];
	EXPECT_EQ(link->ReadLink(target, sizeof(target)), V_OK);
	EXPECT_EQ(std::string(target), std::string(100, 'x'));
	EXPECT_EQ(link->ReadLink(target, 100), V_BUFFER_OVERFLOW);
	link->Release();

	Node* file = mount.Find("five hundred");
	ASSERT_NE(file, nullptr);
	char buffer[200];
	// Reads are cut at the end of the file: 100 bytes from 450 give 500 - 450 = 50. Starting at or
	// behind the end gives 0, and a negative position is an error.
	const struct {
		off_t	pos;
		size_t	size;
		ssize_t	result;
	} kReads[] = {
		{ 450, 100, 50 },
		{ 500, 100, 0 },
		{ 9999, 100, 0 },
		{ 0, 0, 0 },
		{ -1, 10, V_BAD_VALUE },
	};
	for (const auto& read : kReads) {
		SCOPED_TRACE(std::to_string(read.pos) + "+"
			+ std::to_string(read.size));
		EXPECT_EQ(file->ReadAt(nullptr, read.pos, buffer, read.size),
			read.result);
	}
	// Only the first read delivered data, so its 50 bytes must still be in the buffer after the
	// others.
	EXPECT_EQ(std::string(buffer, 50), data500.substr(450));
	EXPECT_EQ(file->ReadAt(nullptr, 0, nullptr, 10), V_BAD_VALUE);

	// a buffer one byte too small for the name
	char name[16];
	// The size passed is 12: eleven characters and the NUL fit, so the name loses its last letter
	// but stays terminated.
	EXPECT_EQ(file->GetName(name, sizeof("five hundred") - 1),
		V_BUFFER_OVERFLOW);
	EXPECT_STREQ(name, "five hundre");
	EXPECT_EQ(file->GetName(name, sizeof("five hundred")), V_OK);
	file->Release();
}


TEST_F(TarTest, GzipHeaders)
{
	std::string tar = make_tar({ { "file", '0', "content" } });
	// gzip's own member, without a name: its header is the fixed 10 bytes
	std::string plain = gzip_bytes(fScratch, tar);
	// A flag byte of 0 means no optional fields, so the compressed data starts right at byte 10.
	// The member lambda depends on that to insert fields of its own.
	ASSERT_EQ(plain[3], 0);
	std::string deflated = plain.substr(10);

	// Keeps gzip's header apart from the flag byte and puts the given fields between it and the
	// compressed data.
	auto member = [&](uint8 flags, const std::string& fields) {
		std::string header = plain.substr(0, 10);
		header[3] = flags;
		return header + fields + deflated;
	};
	// The length comes first as two bytes, low byte first: 05 00 announces the five bytes of
	// "extra".
	std::string extra = std::string("\x05\x00", 2) + "extra";
	std::string longName(3000, 'n');
	// Gzip fixes the order of the fields as extra, name, comment, header checksum, whatever the
	// flags. In the oversized case FF 7F announces 32767 bytes although only 100 follow.
	const struct {
		const char*	what;
		std::string	archive;
		bool		mounts;
	} kCases[] = {
		{ "no optional field", plain, true },
		{ "every optional field", member(0x1E, extra + "name"
			+ std::string(1, '\0') + "comment" + std::string(1, '\0')
			+ "\x12\x34"), true },
		{ "a comment and a name", member(0x18, std::string("name\0comment\0",
			13)), true },
		{ "a name that does not end in the first 2048 bytes",
			member(0x08, longName + std::string(1, '\0')), false },
		{ "an extra field longer than the block", member(0x04,
			std::string("\xFF\x7F", 2) + std::string(100, 'e')), false },
		{ "no gzip member", tar, false },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		std::string image = Path("partition.img");
		// At 700 KiB the image also reaches past 327680, the other place an archive may start.
		// Only zeros lie there in these cases.
		ASSERT_TRUE(make_partition(image, testCase.archive, 0, 700 * 1024));
		MountedTar mount(image);
		EXPECT_EQ(mount.Status(), testCase.mounts ? V_OK : V_ERROR);
		if (testCase.mounts) {
			Node* node = mount.Find("file");
			ASSERT_NE(node, nullptr);
			std::string content;
			EXPECT_TRUE(read_whole(node, &content));
			EXPECT_EQ(content, "content");
			node->Release();
		}
	}

	// found only at its second place
	std::string image = Path("partition.img");
	// The filler repeats the first byte of the gzip magic without the second, so the start of the
	// partition looks only half right and must be passed over.
	ASSERT_TRUE(make_partition(image, plain, 327680, 700 * 1024,
		std::string(327680, '\x1F')));
	MountedTar mount(image);
	EXPECT_EQ(mount.Status(), V_OK);
}


TEST_F(TarTest, HostileArchives)
{
	std::string file = fixture::pattern(5, 3000);
	// In blocks of 512 bytes, "one" takes 0 and 1, "two" takes 2 and 3, and the header of "three"
	// is block 4. Its 3000 bytes fill six more blocks.
	std::vector<TarRecord> good = {
		{ "one", '0', "1" },
		{ "two", '0', "22" },
		{ "three", '0', file },
	};

	std::vector<TarRecord> badFirst = good;
	badFirst[0].magic = std::string(8, '\0');
	badFirst[0].magic[0] = 'x';
	std::vector<TarRecord> badLater = good;
	// Seven characters with no NUL after "ustar", so neither the POSIX nor the old GNU form
	// matches. The third header is block 4, as the expected message says.
	badLater[2].magic = "ustar00";
	std::vector<TarRecord> hardLink = good;
	hardLink.push_back({ "hard", '1', "", "one" });
	std::vector<TarRecord> longName = good;
	longName.push_back({ "././@LongLink", 'L', "a long name" });

	// the size says more than the archive holds
	std::string sizePastTheEnd = make_tar(good);
	// Drops the two zero blocks and four of the six data blocks of "three", leaving 7 blocks or
	// 3584 bytes.
	sizePastTheEnd.resize(sizePastTheEnd.size() - 1024 - 2048);
	// Octal 77777 is 32767 bytes, far more than the 1024 that remain behind this header.
	memcpy(&sizePastTheEnd[4 * 512 + 124], "00000077777", 11);

	std::string compressed = gzip_bytes(fScratch, make_tar(good));
	std::string big(9 * 1024 * 1024, 'z');
	// A null message means that only the status is compared. The text for the oversized archive
	// stops before its variable part.
	const struct {
		const char*	what;
		std::string	archive;
		status_code	status;
		const char*	message;
	} kCases[] = {
		{ "no magic in the first header",
			gzip_bytes(fScratch, make_tar(badFirst)), V_ERROR,
			"Bad tar header magic in block 0.\n" },
		{ "another magic in a later header",
			gzip_bytes(fScratch, make_tar(badLater)), V_ERROR,
			"Bad tar header magic in block 4.\n" },
		{ "a hard link", gzip_bytes(fScratch, make_tar(hardLink)), V_ERROR,
			"tarfs: unsupported file type: 49 ('1')\n" },
		{ "a GNU long name", gzip_bytes(fScratch, make_tar(longName)), V_ERROR,
			"tarfs: unsupported file type: 76 ('L')\n" },
		{ "truncated gzip", compressed.substr(0, compressed.size() / 2),
			V_ERROR, nullptr },
		{ "more than 8 MiB inflated",
			gzip_bytes(fScratch, make_tar({ { "big", '0', big } })), V_ERROR,
			"tarfs: didn't read whole block: " },
		{ "a size past the end", gzip_bytes(fScratch, sizePastTheEnd), V_OK,
			nullptr },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		// Without this a message logged by an earlier case could satisfy the search below.
		ClearLog();
		std::string image = Path("partition.img");
		ASSERT_TRUE(make_partition(image, testCase.archive, 0, 1024 * 1024));
		MountedTar mount(image);
		EXPECT_EQ(mount.Status(), testCase.status);
		if (testCase.message != nullptr) {
			EXPECT_NE(Log().find(testCase.message), std::string::npos) << Log();
		}
	}

	// what is left of a file whose size runs past the archive
	std::string image = Path("partition.img");
	ASSERT_TRUE(make_partition(image, gzip_bytes(fScratch, sizePastTheEnd)));
	MountedTar mount(image);
	ASSERT_EQ(mount.Status(), V_OK);
	Node* node = mount.Find("three");
	ASSERT_NE(node, nullptr);
	// Five blocks come before the data: four for the first two files and one for this header. That
	// leaves 3584 - 2560 = 1024 bytes, and the node must report this size instead of the 32767 in
	// its header.
	size_t left = sizePastTheEnd.size() - 5 * 512;
	EXPECT_EQ(node->Size(), (off_t)left);
	std::string content;
	EXPECT_TRUE(read_whole(node, &content));
	EXPECT_TRUE(content == file.substr(0, left));
	node->Release();
}
