// kavro-inspect on a GPT disk whose EFI system partition mkfs.fat and mtools
// made: the loader mounts it as a FAT32 volume, lists and reads it, and
// writes files into it with put.
#include <gtest/gtest.h>

#include <string>

#include "fat_fixture.h"

using fixture::quote;
using fixture::shell;

namespace {

const std::string kTool = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/kavro-inspect/kavro-inspect";
const uint64 kEspOffset = 1024 * 1024;
// With one 512-byte sector per cluster, 40 MiB is 81920 sectors, which leaves more than the 65525
// clusters FAT32 needs after the FATs are taken off.
const uint32 kEspMiB = 40;


// Each test gets its own disk image, built in SetUp. Tests change it through the tool or by
// copying a new partition over it, and look at the result either through the tool or through
// Esp().
class FatInspectTest : public ::testing::Test {
protected:
	FatInspectTest() : fScratch("kavro-fat-inspect") {}

	void SetUp() override
	{
		std::string esp = Path("esp.img");
		std::string output;
		ASSERT_EQ(make_fat32_image(esp, kEspMiB, "-s 1 -n KAVRO", &output), 0)
			<< output;
		// 51200 bytes fill 100 clusters of 512 bytes, so reading the file back follows a long
		// cluster chain.
		fLoader = fixture::pattern(1, 50 * 1024);
		ASSERT_TRUE(fixture::put_file(Path("loader"), fLoader));
		ASSERT_TRUE(fixture::put_file(Path("readme"), "read me\n"));
		ASSERT_EQ(mtools("mmd -i " + quote(esp) + " ::/EFI ::/EFI/BOOT"
			" && mcopy -i " + quote(esp) + " " + quote(Path("loader"))
			+ " ::/EFI/BOOT/BOOTX64.EFI && mcopy -i " + quote(esp) + " "
			+ quote(Path("readme")) + " '::/Read me first.txt'", &output), 0)
			<< output;

		// the ESP at 1 MiB of a GPT disk
		ASSERT_EQ(shell("truncate -s 48M " + quote(Disk()) + " && sgdisk -o"
			" -n 1:2048:+" + std::to_string(kEspMiB) + "M -t 1:EF00 "
			+ quote(Disk()) + " && dd if=" + quote(esp) + " of=" + quote(Disk())
			+ " bs=1M seek=1 conv=notrunc status=none", &output), 0) << output;
	}

	std::string Path(const std::string& name) const
		{ return fScratch.Join(name); }
	std::string Disk() const { return Path("disk.img"); }

	// standard output only, and the exit status
	int Inspect(const std::string& arguments, std::string* output)
	{
		// The arguments reach the shell unquoted: callers quote their own paths, and may add a
		// redirection, as the binary cat does.
		return shell("'" + kTool + "' " + quote(Disk()) + " " + arguments
			+ " 2>/dev/null", output);
	}

	// standard error only
	std::string InspectErrors(const std::string& arguments)
	{
		std::string output;
		// The order of the redirections matters: standard error first takes over the captured
		// stream, then standard output is dropped. The other way round both would be lost. The
		// exit status is not returned, so a test that needs it calls Inspect.
		shell("'" + kTool + "' " + quote(Disk()) + " " + arguments
			+ " 2>&1 >/dev/null", &output);
		return output;
	}

	// the ESP cut out of the disk, for mtools and fsck.fat
	std::string Esp()
	{
		// The copy has its own name, so esp.img stays as SetUp made it. It shows the partition as
		// of this call, so call it after the writes to be checked.
		std::string esp = Path("esp-out.img");
		std::string output;
		EXPECT_EQ(shell("dd if=" + quote(Disk()) + " of=" + quote(esp)
			+ " bs=1M skip=1 count=" + std::to_string(kEspMiB)
			+ " status=none", &output), 0) << output;
		return esp;
	}

	fixture::Scratch	fScratch;
	std::string			fLoader;
};

}	// namespace


TEST_F(FatInspectTest, TheSystemPartitionIsAFAT32Volume)
{
	std::string output;
	ASSERT_EQ(Inspect("partitions", &output), 0);
	EXPECT_EQ(output, "offset=1048576 size=41943040 content=FAT32 Filesystem\n");

	// The volume is listed as UNKNOWN although its label is KAVRO. Two of the paths are in another
	// case than the stored names, to check that lookups ignore case.
	const struct {
		const char*	arguments;
		std::string	output;
	} kCases[] = {
		{ "ls /", "UNKNOWN\n" },
		{ "ls /UNKNOWN", "EFI\nRead me first.txt\n" },
		{ "ls /UNKNOWN/efi/boot", ".\n..\nBOOTX64.EFI\n" },
		{ "cat '/UNKNOWN/read me first.txt'", "read me\n" },
		{ "stat /UNKNOWN/EFI/BOOT/BOOTX64.EFI", "type=file size=51200 " },
		{ "stat /UNKNOWN/EFI", "type=dir size=0 " },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		ASSERT_EQ(Inspect(testCase.arguments, &output), 0);
		// stat goes on with the inode and the times, which differ between runs, so its output is
		// cut to the length of the expected start: 16 characters for "type=dir size=0 ".
		if (std::string(testCase.arguments).find("stat") == 0)
			output = output.substr(0, testCase.output.size());
		EXPECT_TRUE(output == testCase.output) << output;
	}

	// binary output, through a file (the shell's output is text)
	ASSERT_EQ(Inspect("cat /UNKNOWN/EFI/BOOT/BOOTX64.EFI > "
		+ quote(Path("cat-out")), &output), 0);
	std::string content;
	ASSERT_TRUE(fixture::get_file(Path("cat-out"), &content));
	EXPECT_TRUE(content == fLoader);

	std::string log;
	shell("'" + kTool + "' " + quote(Disk()) + " --log partitions 2>&1 "
		">/dev/null", &log);
	EXPECT_NE(log.find("dosfs: mounted a FAT32 volume of "), std::string::npos);
}


TEST_F(FatInspectTest, PutWritesWithTheLoadersFATCode)
{
	// Sizes around the 512-byte cluster: 5000 is nine clusters and 392 bytes, 4 * 512 ends exactly
	// on a cluster, 300 * 1024 + 3 is 600 clusters and 3 bytes, and 0 needs no cluster. stored is
	// the same path without the volume name, for mtools.
	const struct {
		const char*	path;
		const char*	stored;
		size_t		size;
	} kFiles[] = {
		{ "/UNKNOWN/SYSLOG00.TXT", "/SYSLOG00.TXT", 5000 },
		{ "/UNKNOWN/EFI/BOOT/EXACT.BIN", "/EFI/BOOT/EXACT.BIN", 4 * 512 },
		{ "/UNKNOWN/EFI/BIG.BIN", "/EFI/BIG.BIN", 300 * 1024 + 3 },
		{ "/UNKNOWN/EMPTY", "/EMPTY", 0 },
	};
	uint64 seed = 10;
	for (const auto& file : kFiles) {
		SCOPED_TRACE(file.path);
		std::string local = Path("local");
		ASSERT_TRUE(fixture::put_file(local, fixture::pattern(seed++,
			file.size)));
		std::string output;
		// The text after << is evaluated only when the check fails. put then runs a second time to
		// fetch an error message.
		EXPECT_EQ(Inspect("put " + quote(file.path) + " " + quote(local),
			&output), 0) << InspectErrors("put " + quote(file.path) + " "
				+ quote(local));
	}

	std::string esp = Esp();
	EXPECT_TRUE(fsck_clean(esp));
	// Starting from the same seed and walking the files in the same order recreates each pattern
	// (10 to 13), so the contents need not be kept.
	seed = 10;
	for (const auto& file : kFiles) {
		SCOPED_TRACE(file.stored);
		std::string copy = Path("copy");
		std::string output;
		// The same copy is reused for each file; -n and -o let mcopy overwrite it without asking.
		ASSERT_EQ(mtools("mcopy -n -o -i " + quote(esp) + " "
			+ quote(std::string("::") + file.stored) + " " + quote(copy),
			&output), 0) << output;
		std::string content;
		ASSERT_TRUE(fixture::get_file(copy, &content));
		EXPECT_TRUE(content == fixture::pattern(seed++, file.size));
	}

	std::string output;
	ASSERT_EQ(Inspect("ls /UNKNOWN", &output), 0);
	EXPECT_EQ(output, "EFI\nRead me first.txt\nSYSLOG00.TXT\nEMPTY\n");
}


TEST_F(FatInspectTest, PutFailuresNameThePathAndTheStatus)
{
	std::string local = Path("local");
	ASSERT_TRUE(fixture::put_file(local, "data"));
	// more than the volume holds: the write fails part way
	std::string big = Path("big");
	// 42 MiB for a 40 MiB partition.
	ASSERT_TRUE(fixture::put_file(big, fixture::pattern(3,
		(kEspMiB + 2) * 1024 * 1024)));
	const std::string kNot83 = "is not an 8.3 name: put creates 1 to 8 "
		"characters, optionally a dot and 1 to 3 more, of A-Z, 0-9 and ! # $ "
		"% & ' ( ) - @ ^ _ ` { } ~ (no lower case)";
	// The error names whichever side is at fault, the path on the volume or the local file.
	// LONGNAME123 fails with 11 characters before the dot, syslog00.txt for its lower case.
	// "/UNKNOWN" is the volume itself and leaves no file name to create.
	const struct {
		std::string	path;
		std::string	local;
		std::string	error;		// the whole line
	} kCases[] = {
		{ "/UNKNOWN/EFI/BOOT/BOOTX64.EFI", local, "/UNKNOWN/EFI/BOOT/BOOTX64.EFI:"
			" File or Directory already exists" },
		{ "/UNKNOWN/syslog00.txt", local, "/UNKNOWN/syslog00.txt: "
			"'syslog00.txt' " + kNot83 },
		{ "/UNKNOWN/LONGNAME123.TXT", local, "/UNKNOWN/LONGNAME123.TXT: "
			"'LONGNAME123.TXT' " + kNot83 },
		{ "/UNKNOWN/MISSING/NEW.TXT", local,
			"/UNKNOWN/MISSING/NEW.TXT: No such file or directory" },
		{ "/NOVOLUME/NEW.TXT", local, "/NOVOLUME/NEW.TXT: No such file or"
			" directory" },
		{ "/UNKNOWN", local, "/UNKNOWN: Invalid Argument" },
		// the local file is what is wrong
		{ "/UNKNOWN/NEW.TXT", Path("missing"), Path("missing")
			+ ": No such file or directory" },
		{ "/UNKNOWN/NEW.TXT", Path(""), Path("") + ": Is a directory" },
		{ "/UNKNOWN/EFI/BIG.BIN", big, "/UNKNOWN/EFI/BIG.BIN: No space left on device" },
	};
	// Taken once, before the first case. The whole disk is compared, so even bytes left behind in
	// free clusters by the partial write of the big file would show up.
	std::string before;
	ASSERT_TRUE(fixture::get_file(Disk(), &before));
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.path + " " + testCase.local);
		EXPECT_EQ(InspectErrors("put " + quote(testCase.path) + " "
			+ quote(testCase.local)), "kavro-inspect: " + testCase.error
			+ "\n");
		std::string after;
		ASSERT_TRUE(fixture::get_file(Disk(), &after));
		EXPECT_TRUE(after == before) << "a failed put changed the disk";
	}
}


// FAT compares names without case, so a lookup of the second of two names
// that differ only in case finds the first: extract leaves it out instead
// of writing the first one's bytes under its name.
TEST_F(FatInspectTest, ExtractKeepsNamesThatDifferOnlyInCaseApart)
{
	std::string esp = Path("esp.img");
	std::string output;
	ASSERT_TRUE(fixture::put_file(Path("first"), "first\n"));
	ASSERT_TRUE(fixture::put_file(Path("second"), "second\n"));
	ASSERT_EQ(mtools("mcopy -i " + quote(esp) + " " + quote(Path("first"))
		+ " '::/Mixed Case' && mcopy -i " + quote(esp) + " "
		+ quote(Path("second")) + " '::/mixed CAS1'", &output), 0) << output;
	// the second long name becomes "mixed CASE": its "1" in UTF-16 is an "E"
	std::string image;
	ASSERT_TRUE(fixture::get_file(esp, &image));
	// The length is given because the string holds zero bytes, and the literal is split before "1"
	// so that \0 and 1 do not merge into one octal escape. A long name entry stores its units in
	// groups of 5, 6 and 2; "CAS1" is units 6 to 9 of the name, all in the second group, so its
	// bytes are contiguous.
	const std::string kUnits("C\0A\0S\0" "1\0", 8);
	size_t at = image.find(kUnits);
	ASSERT_NE(at, std::string::npos);
	// Units take two bytes, low byte first, so the fourth begins at offset 6 and its high byte
	// stays 0. The entry's checksum covers the short name, so it still matches.
	image[at + 6] = 'E';
	ASSERT_TRUE(fixture::put_file(esp, image));
	// notrunc keeps the rest of the disk, including the backup GPT behind the partition.
	ASSERT_EQ(shell("dd if=" + quote(esp) + " of=" + quote(Disk())
		+ " bs=1M seek=1 conv=notrunc status=none", &output), 0) << output;
	ASSERT_EQ(Inspect("ls /UNKNOWN", &output), 0);
	ASSERT_EQ(output, "EFI\nRead me first.txt\nMixed Case\nmixed CASE\n");

	std::string dest = Path("dest");
	std::string errors = InspectErrors("extract /UNKNOWN " + quote(dest));
	EXPECT_EQ(errors, "kavro-inspect: /UNKNOWN/mixed CASE: its lookup finds the"
		" entry Mixed Case (names that differ only in case), skipped\n");
	// A second extract, into a fresh directory, because InspectErrors does not give the status: a
	// skipped entry makes the whole command fail.
	EXPECT_NE(Inspect("extract /UNKNOWN " + quote(Path("again")), &output), 0);
	std::string content;
	ASSERT_TRUE(fixture::get_file(dest + "/Mixed Case", &content));
	EXPECT_EQ(content, "first\n");
	EXPECT_FALSE(fixture::get_file(dest + "/mixed CASE", &content));
}


// put writes the loader's own time stamp: FAT's last one, 2107-12-31
TEST_F(FatInspectTest, PutStampsTheFileAsTheLoaderDoes)
{
	std::string local = Path("local");
	ASSERT_TRUE(fixture::put_file(local, "data"));
	std::string output;
	ASSERT_EQ(Inspect("put /UNKNOWN/NEW.TXT " + quote(local), &output), 0);
	ASSERT_EQ(Inspect("stat /UNKNOWN/NEW.TXT", &output), 0);
	// The inode is not known beforehand, so it is taken from the output: "type=file size=4 inode="
	// is 23 characters, and the number runs to the next space. FAT keeps modification times in
	// steps of two seconds, hence :58, while the creation time has a finer field and reaches :59.
	EXPECT_EQ(output, "type=file size=4 inode=" + output.substr(23,
		output.find(' ', 23) - 23) + " mode=- modified=2107-12-31T23:59:58Z"
		" created=2107-12-31T23:59:59Z\n");
}
