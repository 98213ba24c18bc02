/*
 * The package reader on packages made by the test writer: what it reports
 * of sound packages, and the status and message of every kind of damage.
 */
#include <gtest/gtest.h>

#include <package_reader/PackageReaderImpl.h>
#include <support/MemoryIO.h>

#include <functional>

#include "kpar_builder.h"
#include "package_test_support.h"
#include "test_environment.h"

using namespace kpar_test;
using namespace VPackageKit::VKPAR;
using VPackageKit::VKPAR::VPrivate::PackageReaderImpl;

namespace {

// Outcome of one run of the reader, kept so that a test can compare statuses, message text and
// callbacks after the reader is gone. parseStatus keeps V_NO_INIT when Init fails, so a check of
// parseStatus alone also catches a failed Init.
struct ReadResult {
	status_code					initStatus = V_NO_INIT;
	status_code					parseStatus = V_NO_INIT;
	std::string					errors;
	std::vector<std::string>	events;
	bool						errorOccurred = false;
};

// Runs Init and, only if that succeeds, ParseContent on the bytes of a package file. Errors and
// callbacks go into recorders, whose contents are copied into the result.
ReadResult
read_package(const Bytes& file)
{
	// The recorders are declared outside the inner block because the reader holds a pointer to the
	// error output and must be destroyed before it.
	ReadResult result;
	RecordingErrorOutput errorOutput;
	RecordingContentHandler handler;
	{
		PackageReaderImpl reader(&errorOutput);
		// The io reads from the caller's string, which outlives the reader here. The test itself
		// never deletes the io; it goes to Init together with true.
		VMemoryIO* io = new VMemoryIO((const void*)file.data(), file.size());
		result.initStatus = reader.Init(io, true, 0);
		if (result.initStatus == V_OK)
			result.parseStatus = reader.ParseContent(&handler);
	}
	// Copied after the inner block, so that anything printed while the reader is torn down is
	// included.
	result.errors = errorOutput.fText;
	result.events = handler.fEvents;
	result.errorOccurred = handler.fErrorOccurred;
	return result;
}

// varied, half compressible content
Bytes
sample_bytes(size_t size, uint32_t seed)
{
	Bytes bytes(size, '\0');
	// The content depends only on size and seed, so repeated calls build identical packages and a
	// failure can be reproduced.
	uint32_t state = seed;
	for (size_t i = 0; i < size; i++) {
		// The unsigned product wraps modulo 2^32, which is well defined. The state advances for
		// the letter blocks too, not only where its value is used.
		state = state * 1103515245 + 12345;
		// Blocks of 64 bytes alternate between one repeated letter and noise: bytes 0 to 63 are
		// 'a', 64 to 127 come from the top byte of the state, 128 to 191 are 'c'. Only even block
		// numbers pick a letter, so every second letter of the alphabet appears.
		bytes[i] = (i / 64) % 2 == 0 ? 'a' + (i / 64) % 26 : (char)(state >> 24);
	}
	return bytes;
}

// The sizes are chosen by the code paths they reach. 150000 bytes of kernel need three chunks of
// 65536, which gives the chunk-size table two entries; the 8 bytes of tiny are the most that stays
// out of the heap, and the 16 bytes of README go into it. Changing the tree shifts what the damage
// cases below rely on.
std::vector<Entry>
sample_tree()
{
	return {
		Entry::Directory("boot", {
			Entry::File("kernel", sample_bytes(150000, 1)),
			Entry::File("tiny", "12345678"),
			Entry::File("empty", ""),
			Entry::Link("link", "kernel"),
		}),
		Entry::File("README", "packaged system\n"),
	};
}


class PackageReaderTest : public testing::Test {
protected:
	TestEnvironment	fEnvironment;
};


// The same package is read once compressed and once stored, and both must give the same callbacks:
// how the heap is stored must not show in what is reported.
TEST_F(PackageReaderTest, ReportsEntriesDepthFirstWithPackageAttributes)
{
	Package package = make_package(sample_tree());
	for (int level : { 9, -1 }) {
		SCOPED_TRACE(level);
		// Level -1 makes assemble store the heap raw, while 9 compresses it with zlib.
		ReadResult result = read_package(assemble(package, level));
		ASSERT_EQ(V_OK, result.initStatus) << result.errors;
		ASSERT_EQ(V_OK, result.parseStatus) << result.errors;
		EXPECT_EQ("", result.errors);
		// Package attributes come before the entries, although the TOC precedes them in the heap.
		// A directory is done only after its last child. The modes are octal with the file type
		// bits included, so 40755, 100644 and 120777 are the defaults for a directory, a file and
		// a link whose permissions were left at -1.
		std::vector<std::string> expected = {
			"package 0 kavro",
			"package 6 1.0.-",
			"package 5 1",
			"entry boot 40755",
			"entry boot/kernel 100644",
			"done boot/kernel",
			"entry boot/tiny 100644",
			"done boot/tiny",
			"entry boot/empty 100644",
			"done boot/empty",
			"entry boot/link 120777",
			"done boot/link",
			"done boot",
			"entry README 100644",
			"done README",
		};
		EXPECT_EQ(expected, result.events);
	}
}


TEST_F(PackageReaderTest, EntryModesAndAttributes)
{
	// "file:permissions" after the type replaces the low bits; before it
	// the type's default wins
	Bytes list;
	// The lists are encoded by hand because the order of the attributes matters here, and the
	// Entry tree offers no way to choose it.
	list += inline_string_attribute(0, "after", true);
	// Type 1 makes a directory. 0700 is 448 in decimal and does not fit in one byte, hence
	// encoding 1, which takes two.
	list += uint_attribute(1, 1, 0) + uint_attribute(2, 0700, 1);
	list += end_of_list();
	list += inline_string_attribute(0, "before", true);
	// The same two attributes in reverse order: the type arrives last and sets the mode back to
	// 40755.
	list += uint_attribute(2, 0700, 1) + uint_attribute(1, 1, 0);
	list += inline_string_attribute(11, "attr", true);
	// The size of 5 uses encoding 2, a four-byte value. The recorded event carries only the entry
	// and attribute names, so neither the size nor the data is checked here.
	list += uint_attribute(12, 5, 2) + inline_data_attribute("xy");
	list += end_of_list();
	// An attribute without children still gets its callback, unlike the entry without children
	// further down.
	list += inline_string_attribute(11, "bare");
	// Closes the children of "before"; the childless "bare" has no list of its own to close.
	list += end_of_list();
	// no children: no callbacks at all
	list += inline_string_attribute(0, "skipped");
	// Closes the top level of the TOC. "skipped" has no children flag, so no list end belongs to
	// it.
	list += end_of_list();

	// The string table is only its closing zero byte, which agrees with the defaults of Package:
	// length 1 and count 0.
	Package package;
	package.toc = Bytes(1, '\0') + list;
	package.attributes = standard_package_attributes();
	ReadResult result = read_package(assemble(package));
	ASSERT_EQ(V_OK, result.parseStatus) << result.errors;
	std::vector<std::string> expected = {
		"package 0 kavro", "package 6 1.0.-", "package 5 1",
		"entry after 40700", "done after",
		"entry before 40755", "attribute before attr",
		"attribute before bare", "done before",
	};
	EXPECT_EQ(expected, result.events);
}


// Runs single package attributes through the reader with an empty tree, so that the events come
// from the attributes section alone. Limits are tested from both sides: operator 5 and
// architecture 7 pass, 6 and 8 are refused.
TEST_F(PackageReaderTest, PackageAttributeDeliveries)
{
	struct Case {
		const char*					name;
		// Only the attributes themselves; the loop puts the empty string table in front and the
		// end of the list behind.
		Bytes						list;
		status_code					status;
		// Events before a failure. The closing "error" event of a failing case is added by the
		// loop and must not be listed here.
		std::vector<std::string>	events;
		// Compared with the complete error text, so an empty string means that nothing may be
		// printed.
		const char*					message;
	};
	// Three levels deep: 28 holds 22, which holds 23. The first end of list closes the version,
	// the second closes the outer attribute, and the result is a single event with "v2.5".
	Bytes provides = inline_string_attribute(28, "lib", true)
		+ inline_string_attribute(22, "2", true)
		+ inline_string_attribute(23, "5") + end_of_list() + end_of_list();
	// Attribute 50 is repeated on purpose: the three values must be gathered, in order, into one
	// event instead of the last one replacing the others.
	Bytes user = inline_string_attribute(46, "admin", true)
		+ inline_string_attribute(50, "a") + inline_string_attribute(50, "b")
		+ inline_string_attribute(50, "c") + end_of_list();
	// Parts of a version that are absent show as dashes, so "3" alone gives "3.-.-". For the
	// global writable file, the event ends in 3 although the list holds no attribute 44, whereas
	// an attribute 44 with the value 3 is refused.
	Case cases[] = {
		{ "name then version without children",
			inline_string_attribute(15, "x") + inline_string_attribute(22, "3"),
			V_OK, { "package 0 x", "package 6 3.-.-" }, "" },
		{ "provides with a nested version", provides, V_OK,
			{ "package 9 lib v2.5" }, "" },
		{ "requires with operator 5",
			inline_string_attribute(29, "dep", true) + uint_attribute(34, 5, 0)
				+ end_of_list(),
			V_OK, { "package 10 dep op 5" }, "" },
		{ "requires with operator 6",
			inline_string_attribute(29, "dep", true) + uint_attribute(34, 6, 0)
				+ end_of_list(),
			V_BAD_DATA, {}, "Error: Invalid package attribute section: "
				"invalid package resolvable operator 6 encountered\n" },
		{ "architecture 7", uint_attribute(21, 7, 0), V_OK,
			{ "package 5 7" }, "" },
		{ "architecture 8", uint_attribute(21, 8, 0), V_BAD_DATA, {},
			"Error: Invalid package attribute section: Invalid package "
				"architecture 8 encountered\n" },
		{ "global writable file without update type",
			inline_string_attribute(42, "etc/x", true)
				+ uint_attribute(53, 1, 0) + end_of_list(),
			V_OK, { "package 21 etc/x 3" }, "" },
		{ "update type 3",
			inline_string_attribute(42, "etc/x", true)
				+ uint_attribute(44, 3, 0) + end_of_list(),
			V_BAD_DATA, {}, "Error: Invalid package attribute section: "
				"invalid global settings file update type 3 encountered\n" },
		{ "user with three groups", user, V_OK, { "package 23 admin a b c" },
			"" },
		{ "home under a user settings file",
			inline_string_attribute(43, "s", true)
				+ inline_string_attribute(48, "/h") + end_of_list(),
			V_BAD_DATA, {}, "Error: Invalid package attribute section: "
				"unexpected package attribute id 48 encountered when parsing "
				"user settings file info\n" },
		{ "name with children is skipped",
			inline_string_attribute(15, "x", true)
				+ inline_string_attribute(16, "y") + end_of_list()
				+ inline_string_attribute(16, "z"),
			V_OK, { "package 1 z" }, "" },
		{ "an entry attribute at the top",
			uint_attribute(1, 0, 0), V_BAD_DATA, {},
			"Error: Invalid package attribute section: unexpected package "
				"attribute id 1 encountered\n" },
		{ "a child id under a version",
			inline_string_attribute(22, "1", true)
				+ inline_string_attribute(15, "n") + end_of_list(),
			V_BAD_DATA, {}, "Error: Invalid package attribute section: "
				"unexpected package attribute id 15 encountered when parsing "
				"package version\n" },
	};

	for (const Case& testCase : cases) {
		SCOPED_TRACE(testCase.name);
		Package package = make_package({});
		package.attributes = Bytes(1, '\0') + testCase.list + end_of_list();
		ReadResult result = read_package(assemble(package));
		// These errors lie inside the section, so Init must accept the file and only ParseContent
		// may complain.
		ASSERT_EQ(V_OK, result.initStatus) << result.errors;
		EXPECT_EQ(testCase.status, result.parseStatus);
		EXPECT_EQ(testCase.message, result.errors);
		std::vector<std::string> events = testCase.events;
		// A failing parse must also tell the handler, and that has to be the last thing recorded.
		if (testCase.status != V_OK)
			events.push_back("error");
		EXPECT_EQ(events, result.events);
	}
}


// An attribute id the reader does not know is an error at the minor version that assemble writes,
// but is tolerated once the file announces a newer one.
TEST_F(PackageReaderTest, UnknownIdsDependOnTheMinorVersion)
{
	// id 60, a string without children
	Package package = make_package({});
	package.attributes = Bytes(1, '\0') + inline_string_attribute(60, "new")
		+ end_of_list();
	Bytes file = assemble(package);

	ReadResult result = read_package(file);
	EXPECT_EQ(V_BAD_DATA, result.parseStatus);
	EXPECT_EQ("Error: Invalid package attributes section: attribute id 60 "
		"not supported!\n", result.errors);

	// The header lies in front of the heap and is not compressed, so it can be patched in the
	// finished file without assembling it again.
	put16(file, kMinorVersionOffset, 1);
	result = read_package(file);
	EXPECT_EQ(V_OK, result.parseStatus) << result.errors;
	// the empty value is delivered
	EXPECT_EQ(std::vector<std::string>{ "package 26" }, result.events);
}


// What every kind of damage answers, and the one message it prints.
TEST_F(PackageReaderTest, DamagedPackages)
{
	struct Case {
		const char*		name;
		// changes the parts before assembly, or the file after it
		std::function<void(Package&)>	damagePackage;
		// Runs on the finished file and so reaches what assemble computes: the header, the
		// compressed chunks and the chunk-size table at the end.
		std::function<void(Bytes&)>		damageFile;
		// Tells which call must return the status: Init if true, otherwise ParseContent after a
		// successful Init.
		bool			initFails;
		status_code		status;
		// Searched for within the error text, not compared with all of it, so a case may give just
		// the part that does not depend on file sizes.
		std::string		message;
		bool			errorReported;	// HandleErrorOccurred
		// -1 is needed where the check applies only to an uncompressed heap.
		int				level = 9;
	};

	// A sound TOC that two cases shorten or extend. It fits the package of the loop because both
	// come from the same sample_tree().
	Bytes tree = make_package(sample_tree()).toc;
	// Each case fills both hooks; none and keep stand in for the one it does not need.
	auto none = [](Package&) {};
	auto keep = [](Bytes&) {};
	// Returns a function that swaps the TOC for the given list. The list is captured by value
	// because the arguments are temporaries, gone by the time the loop calls the function. Length
	// and count are reset to describe an empty string table, or the reader would stop at the
	// strings before reaching the list.
	auto replaceTOCList = [](const Bytes& list) {
		return [list](Package& package) {
			package.toc = Bytes(1, '\0') + list;
			package.tocStringsLength = 1;
			package.tocStringsCount = 0;
		};
	};
	// Wraps the children in an entry "e" and closes both the entry and the top level. The two
	// closing zeros count as data too: in the case of the integer past the section, eight bytes
	// are announced and only four follow, \1\2 and these zeros.
	auto entryWith = [](const Bytes& children) {
		return inline_string_attribute(0, "e", true) + children
			+ end_of_list() + end_of_list();
	};

	// The cases follow the reader's path: header fields, string table, attribute tree, and finally
	// compressed data. Sizes are off by as little as possible where a limit is meant: behind the
	// 80-byte header a heap of f.size() - 80 bytes would just fit, so f.size() - 79 is one byte
	// too many.
	Case cases[] = {
		{ "magic", none, [](Bytes& f) { f[0] = 'X'; }, true, V_BAD_DATA,
			"Error: Invalid package file: Invalid magic\n", false },
		{ "version", none, [](Bytes& f) { put16(f, kVersionOffset, 3); },
			true, V_MISMATCHED_VALUES,
			"Error: Invalid/unsupported package file version (3)\n", false },
		{ "header size", none,
			[](Bytes& f) { put16(f, kHeaderSizeOffset, 79); }, true,
			V_BAD_DATA, "Error: Invalid package file: Invalid header size "
				"(79)\n", false },
		{ "total size", none,
			[](Bytes& f) { put64(f, kTotalSizeOffset, f.size() + 1); }, true,
			V_BAD_DATA, "doesn't agree with total file size", false },
		{ "heap larger than the file", none,
			[](Bytes& f) { put64(f, kHeapCompressedOffset, f.size() - 79); },
			true, V_BAD_DATA, "Error: Invalid package file: Heap size in "
				"header", false },
		{ "compression", none,
			[](Bytes& f) { put16(f, kCompressionOffset, 2); }, true,
			V_BAD_DATA, "Error: Invalid heap compression\n", false },
		{ "empty heap with stored bytes", none,
			[](Bytes& f) { put64(f, kHeapUncompressedOffset, 0); }, true,
			V_BAD_DATA, "Invalid total compressed heap size (!= 0, empty "
				"heap)\n", false },
		{ "uncompressed heap sizes differ", none,
			[](Bytes& f) { put64(f, kHeapUncompressedOffset,
				get64(f, kHeapUncompressedOffset) + 1); },
			true, V_BAD_DATA, "don't match for uncompressed heap.\n", false,
			-1 },
		{ "chunk sizes do not add up", none,
			[](Bytes& f) {
				// both table entries (the last 4 bytes) say 65536: the
				// chunks would lie beyond the heap
				f.replace(f.size() - 4, 4, 4, '\xff');
			},
			true, V_BAD_DATA, "Invalid total compressed heap size (", false },
		{ "chunk-size table larger than the heap", none,
			[](Bytes& f) {
				// The ull suffix is needed because 2621440000 does not fit in a 32-bit int. The
				// header then announces 40000 chunks, and with two bytes for each chunk but the
				// last, the table alone would take 79998 bytes.
				put64(f, kHeapUncompressedOffset, 65536ull * 40000);
			},
			true, V_BAD_DATA, "Invalid total compressed heap size (", false },
		{ "attributes section beyond the heap", none,
			[](Bytes& f) { put32(f, kAttributesLengthOffset, 0x7fffffff); },
			true, V_BAD_DATA, "Error: package file package attributes "
				"section size is 2147483647 bytes. This is greater than the "
				"available space\n", false },
		{ "TOC beyond its space", none,
			[](Bytes& f) { put64(f, kTocLengthOffset,
				get64(f, kHeapUncompressedOffset)); },
			true, V_BAD_DATA, "Error: package file TOC section size is", false },
		{ "string count without strings", none,
			[](Bytes& f) { put64(f, kTocStringsLengthOffset, 0); }, true,
			V_BAD_DATA, "Error: strings subsection description of package "
				"file TOC section is invalid", false },
		{ "string table longer than its section", none,
			[](Bytes& f) {
				// Measured from the TOC length the file already has, so the string table is too
				// long by exactly one byte.
				put64(f, kTocStringsLengthOffset,
					get64(f, kTocLengthOffset) + 1);
			},
			true, V_BAD_DATA, "Error: strings subsection description of "
				"package file TOC section is invalid", false },
		{ "string table without its end",
			[](Package& p) {
				// The explicit length keeps the zeros, at which a plain C string would end. Both
				// strings are terminated, but the extra zero that ends the table is outside the
				// announced 4 bytes.
				p.toc = Bytes("a\0b\0", 4) + end_of_list();
				p.tocStringsLength = 4;
				// The count is right, so that only the absent end can be the reason for the
				// failure.
				p.tocStringsCount = 2;
			}, keep, false, V_BAD_DATA,
			"Error: Malformed TOC strings section\n", false },
		{ "fewer strings than announced",
			[](Package& p) {
				// A well-formed table: "a" and "b" with their zeros and the closing zero make 5
				// bytes. Only the count of 3 disagrees with it.
				p.toc = Bytes("a\0b\0\0", 5) + end_of_list();
				p.tocStringsLength = 5;
				p.tocStringsCount = 3;
			}, keep, false, V_BAD_DATA,
			"Error: Invalid TOC strings section: Less strings (2) than "
				"specified in the header (3)\n", false },
		{ "more strings than announced",
			[](Package& p) {
				p.toc = Bytes("a\0b\0\0", 5) + end_of_list();
				p.tocStringsLength = 5;
				// The same 5 bytes as in the case before, now with a count below the two strings
				// present.
				p.tocStringsCount = 1;
			}, keep, false, V_BAD_DATA,
			"Error: Invalid TOC strings section: More strings (2) than "
				"specified in the header (1)\n", false },
		{ "excess bytes after the string table",
			[](Package& p) {
				// The table ends after "a", its zero and the closing zero. That is 3 of the 4
				// announced bytes, which leaves the x as the one excess byte.
				p.toc = Bytes("a\0\0x", 4) + end_of_list();
				p.tocStringsLength = 4;
				p.tocStringsCount = 1;
			}, keep, false, V_BAD_DATA,
			"Error: 1 excess bytes in TOC strings section\n", false },
		{ "TOC tree overruns its section",
			[&](Package& p) { p.toc = tree.substr(0, tree.size() - 2); },
			keep, false, V_BAD_DATA,
			"_ReadSectionBuffer(1): read beyond TOC end\n", true },
		{ "TOC with a trailing byte",
			[&](Package& p) { p.toc = tree + Bytes(1, '\0'); }, keep, false,
			V_BAD_DATA, "Error: 1 excess byte(s) in TOC section\n", true },
		{ "attributes with a trailing byte",
			[](Package& p) { p.attributes += Bytes(1, '\0'); }, keep, false,
			V_BAD_DATA, "Error: 1 excess byte(s) in package attributes "
				"section\n", true },
		{ "attribute tree overruns its section",
			[](Package& p) {
				// The children flag is set but no list follows, so the reader looks for the next
				// tag and meets the end of the section.
				p.attributes = Bytes(1, '\0')
					+ inline_string_attribute(22, "1", true);
			}, keep, false, V_BAD_DATA,
			"_ReadSectionBuffer(1): read beyond package attributes end\n",
			true },
		{ "attribute type 5", replaceTOCList(tag(0, 5, 0, false)), keep,
			false, V_BAD_DATA, "Error: Invalid TOC section: attribute type 5 "
				"not supported!\n", true },
		{ "attribute of the wrong type",
			replaceTOCList(uint_attribute(0, 1, 0) + end_of_list()), keep,
			false, V_BAD_DATA, "Error: Invalid TOC section: unexpected type 2 "
				"for attribute id 0 (expected 3)!\n", true },
		{ "unknown id", replaceTOCList(inline_string_attribute(60, "x")
				+ end_of_list()), keep, false, V_BAD_DATA,
			"Error: Invalid TOC section: attribute id 60 not supported!\n",
			true },
		{ "string reference out of bounds",
			replaceTOCList(table_string_attribute(0, 7, true) + end_of_list()
				+ end_of_list()),
			keep, false, V_BAD_DATA, "Error: Invalid TOC section: string "
				"reference (7) out of bounds (0)\n", true },
		{ "string running past the section",
			replaceTOCList(tag(0, 3, 0, true) + "abc"), keep, false,
			V_BAD_DATA, "_ReadString(): string extends beyond TOC end\n",
			true },
		{ "integer encoding past the section",
			replaceTOCList(entryWith(tag(1, 2, 3, false) + "\1\2")), keep,
			false, V_BAD_DATA, "read beyond TOC end", true },
		{ "entry named ..",
			replaceTOCList(inline_string_attribute(0, "..", true)
				+ end_of_list() + end_of_list()),
			keep, false, V_BAD_DATA,
			"Error: Invalid package: Invalid entry name: \"..\"\n", true },
		{ "entry without a name",
			replaceTOCList(inline_string_attribute(0, "", true)
				+ end_of_list() + end_of_list()),
			keep, false, V_BAD_DATA,
			"Error: Invalid package: Invalid entry name: \"\"\n", true },
		{ "entry name with a slash",
			replaceTOCList(entryWith(inline_string_attribute(0, "a/b", true)
				+ end_of_list())),
			keep, false, V_BAD_DATA,
			"Error: Invalid package: Invalid entry name: \"a/b\"\n", true },
		{ "file type 3", replaceTOCList(entryWith(uint_attribute(1, 3, 0))),
			keep, false, V_BAD_DATA,
			"Error: Invalid file type for package entry (3)\n", true },
		{ "inline data of 9 bytes",
			replaceTOCList(entryWith(inline_data_attribute("123456789"))),
			keep, false, V_BAD_DATA,
			"Error: Invalid TOC section: inline data too long\n", true },
		{ "heap data beyond the heap",
			replaceTOCList(entryWith(heap_data_attribute(2, 1 << 30))), keep,
			false, V_BAD_DATA,
			"Error: Invalid TOC section: invalid data reference\n", true },
		{ "raw encoding 2",
			replaceTOCList(entryWith(tag(13, 4, 2, false) + leb128(1))), keep,
			false, V_BAD_DATA,
			"Error: Invalid TOC section: invalid raw encoding (2)\n", true },
		{ "string encoding 2",
			replaceTOCList(entryWith(tag(14, 3, 2, false))), keep, false,
			V_BAD_DATA,
			"Error: Invalid TOC section: invalid string encoding (2)\n", true },
		{ "endless LEB128 number",
			replaceTOCList(Bytes(40, '\x80')), keep, false, V_BAD_DATA,
			"_ReadSectionBuffer(1): read beyond TOC end\n", true },
		{ "corrupt zlib data in the TOC chunk", none,
			[](Bytes& f) {
				// the last chunk holds the sections
				f[f.size() - 40] ^= 0x55;
				// XOR with a nonzero mask changes the byte whatever the compressor put there,
				// which storing a fixed value would not ensure. Init still succeeds, since the
				// chunk is first inflated when the sections are parsed.
				f[f.size() - 30] ^= 0x55;
			},
			false, V_BAD_DATA, "Failed to decompress chunk data: ", false },
	};

	for (const Case& testCase : cases) {
		SCOPED_TRACE(testCase.name);
		// Built anew for each case, because the damage is done in place and must not reach the
		// next one.
		Package package = make_package(sample_tree());
		// The order matters: assemble works out lengths and offsets from the damaged parts, so the
		// header agrees with them and the reader gets as far as the damage. Damage to the file has
		// to come afterwards, or assemble would overwrite it.
		testCase.damagePackage(package);
		Bytes file = assemble(package, testCase.level);
		testCase.damageFile(file);

		ReadResult result = read_package(file);
		if (testCase.initFails) {
			EXPECT_EQ(testCase.status, result.initStatus);
		} else {
			// A failed assertion leaves the whole test, so the cases after this one do not run.
			ASSERT_EQ(V_OK, result.initStatus) << result.errors;
			EXPECT_EQ(testCase.status, result.parseStatus);
		}
		EXPECT_NE(std::string::npos, result.errors.find(testCase.message))
			<< result.errors;
		// Init is never given the handler, so the expected value is false for each case that fails
		// there.
		EXPECT_EQ(testCase.errorReported, result.errorOccurred);
	}
}


TEST_F(PackageReaderTest, HeaderLimits)
{
	Package package = make_package(sample_tree());
	Bytes file = assemble(package);

	// a heap that ends exactly at the end of the file is fine; one byte
	// more is not
	ASSERT_EQ(get64(file, kHeapCompressedOffset), file.size() - kHeaderSize);
	EXPECT_EQ(V_OK, read_package(file).initStatus);
	// A copy, since the sound file is needed again for the version check below.
	Bytes beyond = file;
	put64(beyond, kHeapCompressedOffset, beyond.size() - kHeaderSize + 1);
	ReadResult result = read_package(beyond);
	EXPECT_EQ(V_BAD_DATA, result.initStatus);
	EXPECT_NE(std::string::npos, result.errors.find("Heap size in header"));

	// with the message suppressed, a version mismatch prints nothing
	Bytes version = file;
	put16(version, kVersionOffset, 3);
	// read_package always passes 0 as flags, so the reader is set up by hand here to pass the flag
	// that silences the message. The status must stay the same.
	RecordingErrorOutput errorOutput;
	{
		PackageReaderImpl reader(&errorOutput);
		EXPECT_EQ(V_MISMATCHED_VALUES, reader.Init(
			new VMemoryIO((const void*)version.data(), version.size()), true,
			KPAR_READER_DONT_PRINT_VERSION_MISMATCH_MESSAGE));
	}
	EXPECT_EQ("", errorOutput.fText);
}


TEST_F(PackageReaderTest, AttributesSectionBeyondTheSanityLimit)
{
	// The heap must be larger than the announced section, or the reader would report too little
	// available space instead, as in the damage case with 2147483647 bytes. 1100000 zeros are
	// enough for that and compress to a small file.
	Package package = make_package({ Entry::File("zeros",
		Bytes(1100000, '\0')) });
	Bytes file = assemble(package);
	// One byte more than 1 MiB (1048576), the smallest step beyond that size.
	put32(file, kAttributesLengthOffset, 1048577);
	ReadResult result = read_package(file);
	// The section would fit into the heap, so the answer is V_UNSUPPORTED and not V_BAD_DATA.
	EXPECT_EQ(V_UNSUPPORTED, result.initStatus);
	EXPECT_EQ("Error: package file package attributes section size is "
		"1048577 bytes. This is beyond the reader's sanity limit\n",
		result.errors);
}

}	// namespace
