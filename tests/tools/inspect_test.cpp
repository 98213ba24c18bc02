// kavro-inspect on images made by sgdisk, sfdisk and mkyfs: its output is
// the loader's own view of the disk.
#include <fixture_commands.h>
#include <host_io.h>

#include <stdio.h>

#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// The Kavro tools are taken from the build directory baked in at compile time, while sgdisk,
// sfdisk, python3 and the like are looked up by the shell. The paths go into commands between
// single quotes, so blanks in them do no harm.
const std::string kTool = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/kavro-inspect/kavro-inspect";
const std::string kMkyfs = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/mkyfs/mkyfs";
const std::string kMkkpar = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/mkkpar/mkkpar";
// Partition type GUID handed to sgdisk for the YFS partitions. The scan tests expect the tool to
// print this type as "Vey File System", so the two must change together.
const char* const kSystemType = "59465331-3BA3-10F1-802A-4B6176726F21";
// Serves both as the name of a directory under administrative and as the argument of --state. It
// holds no blanks or shell characters and is therefore also used outside quotes.
const char* const kOldState = "state_2026-01-01_10:00:00";


// What one shell command left behind. Which of its streams ends up in output is decided by the
// redirections in the command, see Inspect() and InspectErrors().
struct Result {
	int			status;
	std::string	output;
};


// Each test gets its own fixture object and thus its own temporary directory, so image names such
// as "yfs.img" may repeat between tests. Within one test, the Make...Disk() helpers use different
// names and can be combined.
class InspectTest : public ::testing::Test {
protected:
	// A std::string must not be built from a null pointer, hence the check. The path is copied
	// into fDirectory before the buffer goes back through host_free().
	InspectTest()
	{
		char* path = host_make_temp_dir("kavro-inspect");
		fDirectory = path != nullptr ? path : "";
		host_free(path);
	}

	~InspectTest() override
	{
		host_remove_tree(fDirectory.c_str());
	}

	// Returns the bare path without quotes. Callers that build shell commands add the single
	// quotes themselves; expected error messages use it as it is.
	std::string Path(const std::string& name) { return fDirectory + "/" + name; }

	// Runs one shell command and returns its status along with the captured text. A command that
	// fails is no test failure here, because many tests want a failure; MustRun() is the variant
	// for preparations.
	Result Run(const std::string& command)
	{
		char* output = nullptr;
		int status = host_run(command.c_str(), &output);
		// The text has to be copied into the result before host_free() releases the buffer. A null
		// buffer becomes an empty string.
		Result result = { status, output != nullptr ? output : "" };
		host_free(output);
		return result;
	}

	// ASSERT_EQ needs a function returning void, and it leaves only this function: after a failed
	// preparation the test is marked as failed, but its body continues with the next statement.
	void MustRun(const std::string& command)
	{
		Result result = Run(command + " 2>&1");
		ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
	}

	// Gives stdout alone, so that expected outputs can be compared exactly. The arguments are
	// pasted into the command unchanged, so the caller quotes the image and any host path.
	Result Inspect(const std::string& arguments)
	{
		return Run("'" + kTool + "' " + arguments + " 2>/dev/null");
	}

	// stderr only
	Result InspectErrors(const std::string& arguments)
	{
		// The order of the redirections matters: stderr is first pointed at the captured stream,
		// then stdout is sent away. The other way round, both would end in /dev/null.
		return Run("'" + kTool + "' " + arguments + " 2>&1 >/dev/null");
	}

	// a GPT disk with an ESP, a YFS volume of the system's type and a
	// partition whose type the loader has no name for
	std::string MakeYFSDisk()
	{
		// An ASSERT_ macro cannot be used here since the function returns a value, so a missing
		// sgdisk is recorded and the function goes on.
		EXPECT_TRUE(host_have_tool("sgdisk")) << "sgdisk is not installed";
		std::string image = Path("yfs.img");
		std::string root = Path("root");
		// The link's target is relative to the volume's root. The tests expect readlink to print
		// "system/readme" and cat on the link to give the text of that file.
		MustRun("mkdir -p '" + root + "/system/lib' && printf 'hello\\n' > '"
			+ root + "/system/readme' && ln -s system/readme '" + root
			+ "/link'");
		MustRun("truncate -s 64M '" + image + "'");
		// With sectors of 512 bytes, partition 2 covers 18432 to 51199, that is 32768 sectors or
		// 16777216 bytes, starting at byte 9437184. Partition 3 gets no name on purpose of the
		// scan test, which expects "-" for it.
		MustRun("sgdisk -o -n 1:2048:18431 -t 1:EF00 -c '1:EFI system'"
			" -n 2:18432:51199 -t 2:" + std::string(kSystemType)
			+ " -c 2:Kavro -n 3:51200:59391 -t 3:"
			"12345678-1234-1234-1234-123456789ABC '" + image + "'");
		// Offset and size repeat the bounds of partition 2: 18432 * 512 bytes in and 16 MiB long.
		// Moving the partition above means changing both here, and the offsets the tests expect.
		MustRun("'" + kMkyfs + "' --name Kavro --offset "
			+ std::to_string(18432 * 512) + " --size 16M '" + image + "' '"
			+ root + "'");
		return image;
	}

	// A GPT disk with two volumes both named "Kavro" (the first from a host
	// tree with modes, times, links and awkward names, the second a small
	// one); the host tree is Path("tree").
	std::string MakeTwinDisk()
	{
		std::string image = Path("twin.img");
		std::string tree = Path("tree");
		std::string other = Path("other");
		MustRun("mkdir -p '" + tree + "/deep/a/b/c' '" + tree + "/empty-dir' '"
			+ other + "' && printf 'hello\\n' > '" + tree + "/readme'"
			" && : > '" + tree + "/empty' && head -c 300000 /dev/urandom > '"
			+ tree + "/deep/a/b/c/blob' && printf 'q' > '" + tree
			+ "/we\"ird\\\\ name' && touch \"$(printf '" + tree
			+ "/\\377x')\" && ln -s readme '" + tree + "/link'"
			" && ln -s /etc/passwd '" + tree + "/outside' && chmod 0750 '"
			+ tree + "/deep' && chmod 0600 '" + tree + "/readme'"
			" && touch -h -d '2001-02-03 04:05:06 UTC' '" + tree + "/readme' '"
			+ tree + "/link' && touch -d '2001-02-03 04:05:06 UTC' '" + tree
			+ "/deep' && printf 'other\\n' > '" + other + "/only-here'");
		MustRun("truncate -s 48M '" + image + "'");
		// Partition 1 takes 32768 sectors (16 MiB) from byte 1048576, partition 2 takes 16384
		// sectors (8 MiB) from 34816 * 512 = 17825792. The JSON test expects exactly these two
		// offsets.
		MustRun("sgdisk -o -n 1:2048:34815 -t 1:" + std::string(kSystemType)
			+ " -c 1:Kavro -n 2:34816:51199 -t 2:" + std::string(kSystemType)
			+ " -c 2:Kavro '" + image + "'");
		// Here -p names the partition to fill, where MakeYFSDisk() spells out offset and size. The
		// host tree goes to partition 1, which the tests rely on when they use /@1 and /@2.
		MustRun("'" + kMkyfs + "' -q -L Kavro -p 1 '" + image + "' '" + tree
			+ "'");
		MustRun("'" + kMkyfs + "' -q -L Kavro -p 2 '" + image + "' '" + other
			+ "'");
		return image;
	}

	// A GPT disk with one packaged volume "Kavro": the current state's
	// system package from Path("new"), an older state's from Path("old"),
	// and an ordinary home directory beside the system directory.
	std::string MakePackagedDisk()
	{
		// Besides the image, this leaves "new", "old" and "volume" in the test's directory. The
		// tests compare extracted trees with them and build further images from "volume", so their
		// names are part of what callers use.
		std::string image = Path("packaged.img");
		std::string volume = Path("volume");
		std::string packages = volume + "/system/packages";
		std::string oldState = packages + "/administrative/" + kOldState;
		// The two kernels differ in their text, which lets a test tell from one cat which package
		// was mounted. The packages' parent directories come into being through the path of the
		// old state, which lies below them.
		MustRun("mkdir -p '" + Path("new") + "/lib/deep/er' '" + Path("old")
			+ "' '" + oldState + "' '" + volume + "/home' && printf 'new"
			" kernel\\n' > '" + Path("new") + "/kernel' && head -c 200000"
			" /dev/urandom > '" + Path("new") + "/lib/deep/er/blob' && : > '"
			+ Path("new") + "/lib/empty' && ln -s lib/deep '" + Path("new")
			+ "/deep-link' && chmod 0700 '" + Path("new") + "/lib/deep'"
			" && printf 'old kernel\\n' > '" + Path("old") + "/kernel'"
			" && printf 'hi\\n' > '" + volume + "/home/readme'");
		// The current package lies directly in system/packages, the older one inside its state's
		// directory under administrative. Each place also gets an activated-packages list naming
		// its package.
		MustRun("'" + kMkkpar + "' -q '" + packages + "/kavro-2.kpar' '"
			+ Path("new") + "' && '" + kMkkpar + "' -q -u '" + oldState
			+ "/kavro-1.kpar' '" + Path("old") + "'");
		// the current list without its final line feed
		MustRun("printf 'kavro-2.kpar' > '" + packages
			+ "/administrative/activated-packages' && printf 'kavro-1.kpar\\n'"
			" > '" + oldState + "/activated-packages'");
		// An end sector of 0 lets sgdisk extend the partition to the last usable sector, so the
		// image size can change without touching the partition bounds.
		MustRun("truncate -s 40M '" + image + "' && sgdisk -o -n 1:2048:0"
			" -t 1:" + std::string(kSystemType) + " -c 1:Kavro '" + image
			+ "'");
		MustRun("'" + kMkyfs + "' -q -L Kavro -p 1 '" + image + "' '" + volume
			+ "'");
		return image;
	}

	// a python3 expression on the JSON that kavro-inspect printed, as v
	Result InspectJson(const std::string& arguments,
		const std::string& expression)
	{
		// The expression sits inside a single-quoted shell argument, so it must use double quotes
		// for its own strings. The result is what Python's print shows, for example None for a
		// JSON null. The status is that of python3, the last command of the pipe, which fails if
		// the tool printed no valid JSON.
		return Run("'" + kTool + "' " + arguments + " 2>/dev/null | python3 -c"
			" 'import json, sys; v = json.load(sys.stdin); print(" + expression
			+ ")'");
	}

	// Root of everything a test creates; removed with all its contents when the fixture is
	// destroyed.
	std::string	fDirectory;
};


// Checks the plain scan of a GPT disk: every entry is listed in table order, including those that
// hold no file system.
TEST_F(InspectTest, ScanListsTheGPTPartitions)
{
	std::string image = MakeYFSDisk();
	Result result = Inspect("'" + image + "' scan");
	ASSERT_EQ(result.status, 0);
	// The numbers follow from MakeYFSDisk(): sector 2048 * 512 = 1048576 with 16384 sectors =
	// 8388608 bytes, then 18432 * 512 = 9437184, then 51200 * 512 = 26214400 with 8192 sectors =
	// 4194304 bytes. The type without a name and the missing partition name each appear as "-".
	EXPECT_EQ(result.output,
		"offset=1048576 size=8388608 type=EFI system data name=EFI system\n"
		"offset=9437184 size=16777216 type=Vey File System name=Kavro\n"
		"offset=26214400 size=4194304 type=- name=-\n");
}


// The same for a DOS partition table, where two logical partitions lie inside an extended one.
TEST_F(InspectTest, ScanListsPrimaryAndLogicalPartitions)
{
	ASSERT_TRUE(host_have_tool("sfdisk")) << "sfdisk is not installed";
	std::string image = Path("mbr.img");
	MustRun("truncate -s 32M '" + image + "'");
	// The extended partition (type 5) spans sectors 10240 to 30719. The two entries after it start
	// at 12288 and 18432, inside that span, which makes them logical partitions.
	MustRun("printf 'label: dos\\nstart=2048, size=8192, type=c\\n"
		"start=10240, size=20480, type=5\\nstart=12288, size=4096, type=83\\n"
		"start=18432, size=2048, type=82\\n' | sfdisk '" + image + "'");

	Result result = Inspect("'" + image + "' scan");
	ASSERT_EQ(result.status, 0);
	// The logical partitions come before the extended one that contains them, so the offsets do
	// not ascend: the last line starts at 10240 * 512 = 5242880, below the two lines above it.
	EXPECT_EQ(result.output,
		"offset=1048576 size=4194304 type=FAT 32-bit, LBA-mapped name=-\n"
		"offset=6291456 size=2097152 type=Linux native name=-\n"
		"offset=9437184 size=1048576 type=Linux swap name=-\n"
		"offset=5242880 size=10485760 type=Intel Extended Partition name=-\n");

	// nothing on it can be mounted
	result = Inspect("'" + image + "' partitions");
	ASSERT_EQ(result.status, 0);
	// An empty list with status 0 is right here because the partition table was recognised. A disk
	// without any known table is an error instead, see BadInputFailsWithOneClearLine.
	EXPECT_EQ(result.output, "");
}


// The root lists volume names without "." and "..", whereas directories inside a YFS volume do
// show them. /boot is a second way into the boot volume, which here is Kavro.
TEST_F(InspectTest, PathsInTheLoadersRoot)
{
	std::string image = MakeYFSDisk();
	const struct {
		const char*	arguments;
		// Null means that only the status is checked in the loop; the stat commands have their
		// output looked at below.
		const char*	output;
	} kCases[] = {
		{ "partitions", "offset=9437184 size=16777216 content=YFS Filesystem\n" },
		{ "ls /", "Kavro\n" },
		{ "ls /Kavro", ".\n..\nlink\nsystem\n" },
		{ "ls /boot/system", ".\n..\nlib\nreadme\n" },
		{ "cat /boot/system/readme", "hello\n" },
		{ "cat /Kavro/link", "hello\n" },
		{ "readlink /boot/link", "system/readme\n" },
		{ "stat /boot/system/readme", nullptr },
		{ "stat /boot/link", nullptr },
		{ "stat /boot/system", nullptr },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = Inspect("'" + image + "' " + testCase.arguments);
		ASSERT_EQ(result.status, 0);
		if (testCase.output != nullptr) {
			EXPECT_EQ(result.output, testCase.output);
		}
	}

	// Only the start of the line is fixed: the times come from files made during this run. The 17
	// characters cover "type=file size=6 " with its final blank, 6 being the length of "hello\n".
	// The two checks below cut at 10 and 9 characters for the same reason.
	EXPECT_EQ(Inspect("'" + image + "' stat /boot/system/readme").output
		.substr(0, 17), "type=file size=6 ");
	EXPECT_EQ(Inspect("'" + image + "' stat /boot/link").output.substr(0, 10),
		"type=link ");
	EXPECT_EQ(Inspect("'" + image + "' stat /boot/system").output.substr(0, 9),
		"type=dir ");
}


// Errors must match as a whole, line feed included, so nothing else may be written to stderr. The
// path in the message is the one the user typed, be it a path in the image or the image itself.
TEST_F(InspectTest, FailuresNameThePathAndTheStatus)
{
	std::string image = MakeYFSDisk();
	const struct {
		std::string	arguments;
		std::string	error;
	} kCases[] = {
		{ "'" + image + "' ls /Kavro/missing",
			"kavro-inspect: /Kavro/missing: No such file or directory\n" },
		{ "'" + image + "' cat /boot/system",
			"kavro-inspect: /boot/system: Is a directory\n" },
		{ "'" + image + "' readlink /boot/system/readme",
			"kavro-inspect: /boot/system/readme: Invalid Argument\n" },
		{ "'" + Path("missing.img") + "' scan",
			"kavro-inspect: " + Path("missing.img")
				+ ": No such file or directory\n" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = InspectErrors(testCase.arguments);
		EXPECT_NE(result.status, 0);
		EXPECT_EQ(result.output, testCase.error);
	}
	// Status 2 stands for wrong usage, as opposed to a command that was understood but failed,
	// which gives 1.
	EXPECT_EQ(Inspect("'" + image + "' frobnicate").status, 2);
}


TEST_F(InspectTest, BadInputFailsWithOneClearLine)
{
	std::string image = MakeYFSDisk();
	// A GPT made by sgdisk has its header in sector 1 and its entries in sectors 2 to 33, so it
	// ends at byte 17408. The cut at 4096 therefore falls inside the entry array, while 20480
	// bytes keep the whole table but none of the volumes, the first of which starts at 1048576.
	MustRun("head -c 1048576 /dev/urandom > '" + Path("random.img") + "'"
		" && : > '" + Path("empty.img") + "' && head -c 4096 '" + image
		+ "' > '" + Path("table-cut.img") + "' && head -c 20480 '" + image
		+ "' > '" + Path("table-only.img") + "'");
	// the volume's super block is there, everything after its first blocks
	// is not
	MustRun("cp '" + image + "' '" + Path("cut.img") + "' && truncate -s "
		+ std::to_string(18432 * 512 + 8192) + " '" + Path("cut.img") + "'");
	// a package file cut after its header's first bytes
	MustRun("mkdir -p '" + Path("pk") + "' && printf 'x' > '" + Path("pk")
		+ "/file' && '" + kMkkpar + "' -q '" + Path("whole.kpar") + "' '"
		+ Path("pk") + "' && head -c 100 '" + Path("whole.kpar") + "' > '"
		+ Path("cut.kpar") + "'");
	// Each case pairs a command with its status, 1 for a failure and 2 for wrong usage, and a part
	// of the message. Quotes around image and paths are in the cases themselves, so that a case
	// can also leave out the image altogether.
	const struct {
		std::string	arguments;
		int			status;
		std::string	error;	// what the one line must hold
	} kCases[] = {
		{ "'" + fDirectory + "' scan", 1, "is a directory" },
		{ "'" + Path("empty.img") + "' ls /", 1, "empty file" },
		{ "'" + Path("random.img") + "' scan", 1,
			"no partition table or file system recognised" },
		{ "'" + Path("random.img") + "' partitions", 1,
			"no partition table or file system recognised" },
		{ "'" + Path("random.img") + "' ls /", 1,
			"no partition table or file system recognised" },
		{ "'" + Path("table-cut.img") + "' scan", 1,
			"read error: the disk reaches past the end of the image" },
		{ "'" + Path("cut.img") + "' cat /Kavro/system/readme", 1,
			"read error: the disk reaches past the end of the image" },
		{ "'" + Path("cut.img") + "' ls /Kavro/system", 1,
			"read error: the disk reaches past the end of the image" },
		{ "'" + Path("cut.img") + "' stat /Kavro/link", 1,
			"read error: the disk reaches past the end of the image" },
		// the table is there, the volumes are not: nothing is listed
		{ "'" + Path("table-only.img") + "' partitions", 1,
			"read error: the disk reaches past the end of the image" },
		{ "'" + Path("table-only.img") + "' ls /", 1,
			"read error: the disk reaches past the end of the image" },
		{ "'" + Path("table-only.img") + "' tree /", 1,
			"read error: the disk reaches past the end of the image" },
		{ "'" + Path("cut.kpar") + "' ls /", 1,
			"not a package file the loader can mount" },
		{ "'" + Path("whole.kpar") + "' partitions", 2,
			"IMAGE is a package file: partitions is for disk images" },
		{ "'" + Path("whole.kpar") + "' --state x ls /", 2,
			"IMAGE is a package file: --state is for disk images" },
		{ "'" + Path("whole.kpar") + "' cat /missing", 1,
			"/missing: No such file or directory" },
		{ "'" + image + "' hex", 2, "hex: takes one PATH, not 0" },
		{ "'" + image + "' cmp /Kavro/link", 2, "cmp: takes PATH and" },
		{ "'" + image + "' hex /Kavro/system", 1,
			"/Kavro/system: Is a directory" },
		{ "'" + image + "' frobnicate", 2, "unknown command 'frobnicate'" },
		{ "'" + image + "' --frob ls /", 2, "unknown option '--frob'" },
		{ "'" + image + "' ls -x /", 2, "ls: unknown option '-x'" },
		{ "'" + image + "' ls", 2, "ls: takes one PATH, not 0" },
		{ "'" + image + "' cat /a /b", 2, "cat: takes one PATH, not 2" },
		{ "'" + image + "' extract /Kavro", 2, "extract: takes PATH and" },
		{ "'" + image + "' --json cat /Kavro/link", 2, "--json is for" },
		{ "'" + image + "' ls Kavro", 2, "PATH must start with '/'" },
		{ "'" + image + "' --state state_x scan", 2, "--state is for the boot"
			" volume of a disk, not scan" },
		{ "'" + image + "'", 2, "no COMMAND given" },
		{ "", 2, "no IMAGE given" },
		{ "'" + image + "' ls /@7", 1, "/@7: No such file or directory" },
		{ "'" + image + "' ls /@1x", 1, "/@1x: No such file or directory" },
		{ "'" + image + "' ls /boot/system/readme", 1, "Not a directory" },
		{ "'" + image + "' tree /boot/missing", 1,
			"/boot/missing: No such file or directory" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = InspectErrors(testCase.arguments);
		EXPECT_EQ(result.status, testCase.status);
		// The prefix is 15 characters long, blank included. A compare() result of 0 means that the
		// output begins with it.
		EXPECT_EQ(result.output.compare(0, 15, "kavro-inspect: "), 0)
			<< result.output;
		EXPECT_NE(result.output.find(testCase.error), std::string::npos)
			<< result.output;
		// Counting line feeds makes sure that the error is a single line: neither a second message
		// nor a usage text may follow.
		EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'),
			1) << result.output;
	}

	// a disk cut short after what the command needs still answers it
	EXPECT_EQ(Inspect("'" + Path("table-only.img") + "' scan").output,
		Inspect("'" + image + "' scan").output);
}


TEST_F(InspectTest, ListingStopsWithAFailureWhenTheDirectoryIsDamaged)
{
	// 400 names in ten leaves; the fourth leaf's key count is damaged, so
	// readdir fails after the names of the first three
	std::string image = Path("damaged.img");
	// With no partition table on this image, the volume fills it from the start, and so the
	// offsets in the map can be used directly as positions in the file. The map lists the tree
	// nodes, which spares the test from parsing the file system.
	MustRun("printf 'name Dmg\\nmany list 400 item- 1\\n' > '"
		+ Path("list.txt") + "' && '" + kMkyfs + "' -q --map '" + Path("map")
		+ "' '" + image + "' '" + Path("list.txt") + "'");
	// Picks the leaves of the directory /list from the map and prints two columns for each: the
	// node's offset and its number of keys.
	Result leaves = Run("awk '$1 == \"node\" && $2 == \"/list\" && $5 =="
		" \"leaf\" { print $4, $7 }' '" + Path("map") + "'");
	std::istringstream lines(leaves.output);
	uint64_t offset = 0;
	size_t before = 0;
	// After the loop, offset is that of the fourth leaf, the one to be damaged, and before is the
	// number of names in the three leaves ahead of it. The fourth leaf's own count is read but not
	// added.
	for (int leaf = 0; leaf < 4; leaf++) {
		size_t count;
		ASSERT_TRUE(lines >> offset >> count) << leaves.output;
		if (leaf < 3)
			before += count;
	}
	// Proves that the listing works before the damage, so that the failures below can only stem
	// from the overwritten bytes.
	Result good = Inspect("'" + image + "' ls /Dmg/list");
	ASSERT_EQ(good.status, 0);

	// all_key_count lies 24 bytes into a tree node
	MustRun("printf '\\377\\177' | dd of='" + image + "' bs=1 seek="
		+ std::to_string(offset + 24) + " conv=notrunc status=none");
	// All three forms of ls must behave alike: print what was read, then fail.
	for (const char* options : { "", "-l ", "-R " }) {
		SCOPED_TRACE(options);
		Result result = Inspect("'" + image + "' ls " + options + "/Dmg/list");
		EXPECT_NE(result.status, 0);
		char first[32];
		char last[32];
		// The names "." and ".." take two of the counted keys and the items are numbered from 0.
		// If the first three leaves held 120 names, they would be items 0 to 117: 117 = before - 3
		// must still be printed, 118 = before - 2 must not.
		snprintf(first, sizeof(first), "item-%05zu\n", before - 2);
		snprintf(last, sizeof(last), "item-%05zu\n", before - 3);
		EXPECT_EQ(result.output.find(first), std::string::npos);
		EXPECT_NE(result.output.find(last), std::string::npos);
		Result errors = InspectErrors("'" + image + "' ls " + options
			+ "/Dmg/list");
		EXPECT_EQ(errors.output, "kavro-inspect: /Dmg/list: General system"
			" error\n");
	}
}


// A name cannot tell the two volumes apart, so /@1 and /@2 address them by partition number. The
// tree output also shows that the starting directory is not counted: a, b and c make three.
TEST_F(InspectTest, PartitionPathsReachVolumesOfTheSameName)
{
	std::string image = MakeTwinDisk();
	const struct {
		const char*	arguments;
		const char*	output;
	} kCases[] = {
		{ "ls /", "Kavro\nKavro\n" },
		{ "ls /@2", ".\n..\nonly-here\n" },
		{ "cat /@2/only-here", "other\n" },
		{ "cat /@1/readme", "hello\n" },
		{ "cat /@1/link", "hello\n" },
		{ "readlink /@1/outside", "/etc/passwd\n" },
		{ "tree /@1/deep", "/@1/deep\n`-- a\n    `-- b\n        `-- c\n"
			"            `-- blob\n\n3 directories, 1 file\n" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = Inspect("'" + image + "' " + testCase.arguments);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.output, testCase.output);
	}
}


// Uses the fixed time and the modes that MakeTwinDisk() set on the host, so they have to survive
// mkyfs and come back from the loader's view unchanged.
TEST_F(InspectTest, StatAndLongListingShowModesAndTimes)
{
	std::string image = MakeTwinDisk();
	const struct {
		const char*	arguments;
		// Only a fragment of the output, as the rest contains values that the test does not fix,
		// such as inode numbers. "-rw-------" is mode 0600 and "drwxr-x---" is 0750.
		const char*	output;
	} kCases[] = {
		{ "stat /@1/readme", " mode=0600 modified=2001-02-03T04:05:06Z"
			" created=2001-02-03T04:05:06Z\n" },
		{ "stat /@1/link", " mode=0777 modified=2001-02-03T04:05:06Z"
			" created=2001-02-03T04:05:06Z target=readme\n" },
		{ "stat /@1/deep", " mode=0750 modified=2001-02-03T04:05:06Z" },
		{ "ls -l /@1", "-rw-------" },
		{ "ls -l /@1", "2001-02-03T04:05:06Z link -> readme\n" },
		{ "ls -l /@1", "drwxr-x---" },
		{ "ls -lR /@1/deep", "\n/@1/deep/a/b/c:\n" },
		{ "ls -R /@1/deep", "/@1/deep:\n.\n..\na\n\n/@1/deep/a:\n.\n..\nb\n" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = Inspect("'" + image + "' " + testCase.arguments);
		EXPECT_EQ(result.status, 0);
		EXPECT_NE(result.output.find(testCase.output), std::string::npos)
			<< result.output;
	}
}


// Lets Python parse the output instead of comparing text, so only the values count and not the
// layout of the JSON.
TEST_F(InspectTest, JsonOutputParses)
{
	std::string image = MakeTwinDisk();
	const struct {
		const char*	arguments;
		// Evaluated by Python with the parsed JSON as v. It stands in a single-quoted shell
		// argument and so must not contain an apostrophe; the expected output may, since it never
		// reaches the shell.
		const char*	expression;
		const char*	output;
	} kCases[] = {
		{ "--json partitions", "[(p[\"path\"], p[\"volume\"], p[\"offset\"])"
			" for p in v]", "[('/@1', 'Kavro', 1048576), ('/@2', 'Kavro',"
			" 17825792)]" },
		{ "--json stat /@1/link", "(v[\"type\"], v[\"mode\"], v[\"target\"],"
			" v[\"modified\"])", "('link', '0777', 'readme',"
			" '2001-02-03T04:05:06Z')" },
		// every name comes back as the bytes it is, quotes, backslashes and
		// bytes that are not UTF-8 included
		{ "--json ls /@1", "sorted(e[\"name\"].encode(\"utf-8\","
			" \"surrogateescape\") for e in v) == sorted(n.encode(\"utf-8\","
			" \"surrogateescape\") for n in [\".\", \"..\"] + __import__("
			"\"os\").listdir(sys.argv[1]))", "True" },
		{ "--json ls -R /@1/deep", "[(d[\"path\"], [e[\"name\"] for e in"
			" d[\"entries\"] if e[\"type\"] == \"dir\"]) for d in v]",
			"[('/@1/deep', ['.', '..', 'a']), ('/@1/deep/a', ['.', '..', 'b']),"
			" ('/@1/deep/a/b', ['.', '..', 'c']), ('/@1/deep/a/b/c', ['.',"
			" '..'])]" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		// InspectJson() passes no arguments to Python, so the command is written out here: the
		// host tree arrives as sys.argv[1], and the name test compares the listing with
		// os.listdir() of it. As listdir() leaves out "." and "..", the expression adds them.
		Result result = Run("'" + kTool + "' '" + image + "' "
			+ testCase.arguments + " 2>/dev/null | python3 -c 'import json, sys;"
			" v = json.load(sys.stdin); print(" + testCase.expression + ")' '"
			+ Path("tree") + "'");
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.output, std::string(testCase.output) + "\n");
	}
}


TEST_F(InspectTest, ExtractGivesTheTreeBack)
{
	std::string image = MakeTwinDisk();
	std::string tree = Path("tree");
	// the host's view of a tree: names, types, modes, sizes, link targets,
	// modification times of everything but links, and the file contents
	auto describe = [&](const std::string& root) {
		// Sorting makes the result independent of the order in which find meets the entries. The
		// sed step cuts times to microseconds, so .1234567890 becomes .123456 and finer digits do
		// not count. xargs splits at line feeds only, because the tree has names with quotes,
		// backslashes and blanks. The root itself is left out by -mindepth 1.
		return Run("cd '" + root + "' && find . -mindepth 1 -printf"
			" '%p %y %m %s %l\\n' | sort && find . -mindepth 1 ! -type l"
			" -printf '%p %T@\\n' | sed -E 's/([.][0-9]{6})[0-9]*$/\\1/' |"
			" sort && find . -type f | sort | xargs -d '\\n' cat | md5sum")
			.output;
	};
	std::string expected = describe(tree);

	// Covers a destination that does not exist yet and one that does. In both cases the volume's
	// contents land directly in it. The second case also shows that /Kavro leads to the first of
	// the two volumes with that name, since the result must equal "tree".
	const struct {
		std::string	arguments;
		std::string	root;
	} kCases[] = {
		{ "extract /@1 '" + Path("new") + "'", Path("new") },
		{ "extract /Kavro/ '" + Path("existing") + "'", Path("existing") },
	};
	MustRun("mkdir '" + Path("existing") + "'");
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = Run("'" + kTool + "' '" + image + "' "
			+ testCase.arguments + " 2>&1");
		EXPECT_EQ(result.status, 0) << result.output;
		// stderr is included in this output, so a successful extract has to be entirely silent.
		EXPECT_EQ(result.output, "");
		EXPECT_EQ(describe(testCase.root), expected);
	}

	// single files and links, into a directory or to a name
	const struct {
		std::string	arguments;
		// A shell command that succeeds if the extracted object is right. The readme case needs
		// the directory existing/deep, which the loop above has created, and expects the file to
		// keep its name inside it.
		std::string	check;
	} kSingles[] = {
		{ "extract /@1/deep/a/b/c/blob '" + Path("blob") + "'",
			"cmp '" + tree + "/deep/a/b/c/blob' '" + Path("blob") + "'" },
		{ "extract /@1/readme '" + Path("existing") + "/deep'",
			"cmp '" + tree + "/readme' '" + Path("existing") + "/deep/readme'" },
		{ "extract /@1/outside '" + Path("out-link") + "'",
			"test \"$(readlink '" + Path("out-link") + "')\" = /etc/passwd" },
	};
	for (const auto& single : kSingles) {
		SCOPED_TRACE(single.arguments);
		EXPECT_EQ(Inspect("'" + image + "' " + single.arguments).status, 0);
		EXPECT_EQ(Run(single.check).status, 0);
	}
}


// Prepares three obstacles in the destination: a link to a directory, a link whose target does not
// exist, and an ordinary file. All three must be refused and left as they are while the other
// entries are still extracted.
TEST_F(InspectTest, ExtractNeitherOverwritesNorFollowsHostLinks)
{
	std::string image = MakeTwinDisk();
	std::string dest = Path("dest");
	std::string elsewhere = Path("elsewhere");
	// links in DEST where the extraction puts a directory and a file
	MustRun("mkdir '" + dest + "' '" + elsewhere + "' && ln -s '" + elsewhere
		+ "' '" + dest + "/deep' && ln -s '" + elsewhere + "/readme' '" + dest
		+ "/readme' && printf 'mine' > '" + dest + "/empty'");

	Result result = InspectErrors("'" + image + "' extract /@1 '" + dest + "'");
	EXPECT_EQ(result.status, 1);
	const char* const kRefused[] = {
		"/@1/deep: cannot create on the host: File exists",
		"/@1/readme: cannot create on the host: File exists",
		"/@1/empty: cannot create on the host: File exists" };
	for (const char* refused : kRefused) {
		EXPECT_NE(result.output.find(refused), std::string::npos)
			<< result.output;
	}
	// Exactly three lines: for the refused directory "deep" there is one message, and none for the
	// files below it.
	EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 3)
		<< result.output;
	// If extract had gone through one of the links, "deep" or "readme" would have left something
	// in this directory.
	EXPECT_EQ(Run("ls -A '" + elsewhere + "'").output, "");
	EXPECT_EQ(Run("cat '" + dest + "/empty'").output, "mine");
	// the rest is there
	EXPECT_EQ(Run("readlink '" + dest + "/link'").output, "readme\n");
	EXPECT_EQ(Run("cat '" + dest + "/we\"ird\\\\ name'").output, "q");
}


// With --log the loader's own messages go to stderr. The test looks for two function names from
// them, so renaming those functions or their trace output breaks it.
TEST_F(InspectTest, LogShowsTheLoadersMessages)
{
	std::string image = MakeYFSDisk();
	Result result = Run("'" + kTool + "' '" + image + "' --log scan 2>&1 "
		">/dev/null");
	ASSERT_EQ(result.status, 0);
	EXPECT_NE(result.output.find("efi_gpt_scan_partition(cookie = "),
		std::string::npos);
	EXPECT_NE(result.output.find("add_partitions_for("), std::string::npos);
}

TEST_F(InspectTest, PackagedVolumesAsTheLoaderSeesThem)
{
	std::string image = MakePackagedDisk();
	// A prefix for the arguments with a blank at its end, because --state comes before the
	// command.
	std::string state = std::string("--state ") + kOldState + " ";
	// The boot command prints the same list of states and packages with and without --state; only
	// the state in its first line changes. Below /boot, system shows the contents of the chosen
	// package, whereas /Kavro and /@1 show the volume as stored, with its packages directory. In
	// the tree, the link counts as a file: readme, deep-link, kernel, blob and empty make five.
	const struct {
		std::string	arguments;
		std::string	output;
	} kCases[] = {
		{ "boot", "volume=Kavro offset=1048576 packaged=yes state=-\n"
			"state=- package=kavro-2.kpar\n"
			"state=" + std::string(kOldState) + " package=administrative/"
			+ kOldState + "/kavro-1.kpar\n" },
		{ state + "boot", "volume=Kavro offset=1048576 packaged=yes state="
			+ std::string(kOldState) + "\nstate=- package=kavro-2.kpar\n"
			"state=" + kOldState + " package=administrative/" + kOldState
			+ "/kavro-1.kpar\n" },
		{ "cat /boot/system/kernel", "new kernel\n" },
		{ state + "cat /boot/system/kernel", "old kernel\n" },
		{ state + "ls /boot/system", "kernel\n" },
		{ "readlink /boot//system/deep-link", "lib/deep\n" },
		// the volume itself, under its name and its partition
		{ "ls /Kavro/system", ".\n..\npackages\n" },
		{ "ls /@1/system/packages", ".\n..\nadministrative\nkavro-2.kpar\n" },
		{ "cat /boot/home/readme", "hi\n" },
		{ "tree /boot", "/boot\n|-- home\n|   `-- readme\n`-- system\n"
			"    |-- deep-link -> lib/deep\n    |-- kernel\n    `-- lib\n"
			"        |-- deep\n        |   `-- er\n        |       `-- blob\n"
			"        `-- empty\n\n5 directories, 5 files\n" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = Inspect("'" + image + "' " + testCase.arguments);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.output, testCase.output);
	}

	// extract gives the package trees back, and the volume with the
	// current package as its system directory
	auto describe = [&](const std::string& root) {
		// Compares names, types, sizes, link targets and contents, but unlike the one in
		// ExtractGivesTheTreeBack neither modes nor times.
		return Run("cd '" + root + "' && find . -mindepth 1 -printf"
			" '%p %y %s %l\\n' | sort && find . -type f | sort | xargs -d"
			" '\\n' cat | md5sum").output;
	};
	const struct {
		std::string	arguments;
		std::string	extracted;
		std::string	expected;
	} kExtracts[] = {
		{ "extract /boot/system", Path("x-new"), Path("new") },
		{ state + "extract /boot/system", Path("x-old"), Path("old") },
		{ "extract /boot/home", Path("x-home"), Path("volume") + "/home" },
	};
	for (const auto& extract : kExtracts) {
		SCOPED_TRACE(extract.arguments);
		Result result = Run("'" + kTool + "' '" + image + "' "
			+ extract.arguments + " '" + extract.extracted + "' 2>&1");
		EXPECT_EQ(result.status, 0) << result.output;
		EXPECT_EQ(describe(extract.extracted), describe(extract.expected));
	}
	// Only the system directory is compared here, as home was checked above. With
	// --no-dereference, diff compares the links themselves and not what they point to.
	EXPECT_EQ(Run("'" + kTool + "' '" + image + "' extract /boot '"
		+ Path("x-all") + "' && diff -r --no-dereference '" + Path("x-all")
		+ "/system' '" + Path("new") + "'").status, 0);
}


TEST_F(InspectTest, StateChoicesThatCannotBeMadeFailClearly)
{
	// MakePackagedDisk() leaves its "volume" tree on the host. The test takes the old package out
	// of it and builds broken.img from the rest, working on a copy so that packaged.img keeps both
	// states.
	std::string packaged = MakePackagedDisk();
	std::string plain = MakeYFSDisk();
	// an older state whose package file is missing is no state at all
	MustRun("rm '" + Path("volume") + "/system/packages/administrative/"
		+ kOldState + "/kavro-1.kpar' && cp '" + packaged + "' '"
		+ Path("broken.img") + "' && '" + kMkyfs + "' -q -f -L Kavro -p 1 '"
		+ Path("broken.img") + "' '" + Path("volume") + "'");
	// The cases are: a state that is nowhere, one whose package is gone, a boot volume without
	// packages, and --state without a name. Only the last is wrong usage and carries the hint
	// about --help.
	const struct {
		std::string	arguments;
		std::string	error;
	} kCases[] = {
		{ "'" + packaged + "' --state state_none boot",
			"kavro-inspect: --state state_none: no such state on the boot"
			" volume\n" },
		{ "'" + Path("broken.img") + "' --state " + kOldState + " boot",
			"kavro-inspect: --state " + std::string(kOldState) + ": no such"
			" state on the boot volume\n" },
		{ "'" + plain + "' --state " + kOldState + " ls /boot",
			"kavro-inspect: --state " + std::string(kOldState) + ": the boot"
			" volume is not a packaged volume\n" },
		{ "'" + packaged + "' ls --state", "kavro-inspect: --state: no state"
			" NAME given (kavro-inspect --help shows the usage)\n" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = InspectErrors(testCase.arguments);
		EXPECT_NE(result.status, 0);
		EXPECT_EQ(result.output, testCase.error);
	}

	// a plain boot volume; a disk without one
	EXPECT_EQ(Inspect("'" + plain + "' boot").output,
		"volume=Kavro offset=9437184 packaged=no state=-\n");
	// The volume is filled from "home", which holds just a readme and no system directory, and
	// therefore must not be taken for a boot volume.
	MustRun("truncate -s 8M '" + Path("other.img") + "' && sgdisk -o -n"
		" 1:2048:0 -t 1:8300 '" + Path("other.img") + "' >/dev/null && '"
		+ kMkyfs + "' -q -L Data -p 1 '" + Path("other.img") + "' '"
		+ Path("volume") + "/home'");
	EXPECT_EQ(InspectErrors("'" + Path("other.img") + "' boot").output,
		"kavro-inspect: " + Path("other.img") + ": no boot volume found\n");
}

TEST_F(InspectTest, FatAndTarVolumesShowWhatTheyKeep)
{
	// FAT keeps times without a zone: mtools writes them in TZ's time
	std::string esp = Path("esp.img");
	std::string image = Path("fat.img");
	// The file system is made in a file of its own, as the mtools work on it directly, and then
	// copied into the partition: seek=1 with blocks of 1 MiB is sector 2048. Without conv=notrunc,
	// dd would cut off the end of the image. FAT stores modification times in steps of two
	// seconds, so the 8 seconds of the sample time survive.
	MustRun("printf 'hi\\n' > '" + Path("f.txt") + "' && touch -d '2003-04-05"
		" 06:07:08 UTC' '" + Path("f.txt") + "' && truncate -s 40M '" + esp
		+ "' && mkfs.fat -F 32 '" + esp + "' >/dev/null && TZ=UTC mmd -i '"
		+ esp + "' ::/DIR && TZ=UTC mcopy -m -i '" + esp + "' '" + Path("f.txt")
		+ "' ::/DIR/F.TXT && truncate -s 48M '" + image + "' && sgdisk -o -n"
		" 1:2048:+40M -t 1:EF00 '" + image + "' >/dev/null && dd if='" + esp
		+ "' of='" + image + "' bs=1M seek=1 conv=notrunc status=none");
	// The volume was made without a label, and the path calls it UNKNOWN.
	Result result = Inspect("'" + image + "' stat /UNKNOWN/DIR/F.TXT");
	EXPECT_EQ(result.status, 0);
	EXPECT_NE(result.output.find(" size=3 "), std::string::npos);
	// FAT has no Unix permissions, so the mode is "-" here and nine question marks in the long
	// listing below. A made-up mode would hide that.
	EXPECT_NE(result.output.find(" mode=- modified=2003-04-05T06:07:08Z"),
		std::string::npos) << result.output;
	result = Inspect("'" + image + "' ls -l /UNKNOWN/DIR");
	EXPECT_NE(result.output.find("-????????? "), std::string::npos);
	EXPECT_NE(result.output.find(" 2003-04-05T06:07:08Z F.TXT\n"),
		std::string::npos) << result.output;
	// put reaches the volume by its partition too
	MustRun("'" + kTool + "' '" + image + "' put /@1/DIR/NEW.TXT '"
		+ Path("f.txt") + "'");
	// Written through /@1 and read back through /UNKNOWN, which shows that both paths lead to the
	// same volume and that put changed the image itself.
	EXPECT_EQ(Inspect("'" + image + "' cat /UNKNOWN/DIR/NEW.TXT").output,
		"hi\n");

	// the root has no directory entry of its own
	EXPECT_EQ(InspectJson("'" + image + "' --json stat /UNKNOWN",
		"v[\"modified\"]").output, "None\n");

	// a TAR boot archive keeps modes and modification times
	std::string medium = Path("medium.img");
	// Packs a gzipped archive and pads it with zeros to 1 MiB. The mode is set with chmod and the
	// time with tar's --mtime, so neither depends on the host's umask or clock.
	MustRun("mkdir -p '" + Path("tar") + "/system' && printf 'k\\n' > '"
		+ Path("tar") + "/system/kernel' && chmod 0640 '" + Path("tar")
		+ "/system/kernel' && tar -C '" + Path("tar") + "' --mtime='2004-05-06"
		" 07:08:09 UTC' -czf '" + medium + "' system && truncate -s 1M '"
		+ medium + "'");
	// Size 2 is "k\n". A TAR header has a modification time but no creation time, which is
	// therefore shown as "-".
	EXPECT_EQ(Inspect("'" + medium + "' --cdrom stat '/Boot from CD-ROM/system"
		"/kernel'").output, "type=file size=2 inode=3 mode=0640"
		" modified=2004-05-06T07:08:09Z created=-\n");
}

}	// namespace


// A volume deeper than any stack a recursive walk could use: tree, ls -R
// and extract walk it whole.
TEST_F(InspectTest, WalksReachTheBottomOfADeepVolume)
{
	const int kDepth = 5000;
	std::string path;
	// Yields "d/d/.../d" with 5000 components, 9999 characters in all.
	for (int i = 0; i < kDepth; i++)
		path += i == 0 ? "d" : "/d";
	std::string description = "dir " + path + "\ntext " + path
		+ "/leaf bottom\n";
	// The volume is made from a description file and not from a host tree, which would itself need
	// paths too long for a single call.
	ASSERT_EQ(host_write_file(Path("deep.txt").c_str(), description.data(),
		description.size()), 0);
	std::string image = Path("deep.img");
	MustRun("'" + kMkyfs + "' -q -L Deep '" + image + "' '" + Path("deep.txt")
		+ "'");

	// the ends of the outputs only (they hold some 50 MB of indentation)
	Result tree = Run("'" + kTool + "' '" + image + "' tree /Deep | tail -n 3");
	ASSERT_EQ(tree.status, 0);
	// Each level adds four columns, and every directory is the last entry of its parent, so the
	// indentation consists of blanks only: 4 * 5000 = 20000 of them before the leaf. Since the
	// status is that of tail, it is these last lines that show the walk was completed.
	EXPECT_EQ(tree.output, std::string(4 * kDepth, ' ') + "`-- leaf\n\n"
		"5000 directories, 1 file\n");

	Result listing = Run("'" + kTool + "' '" + image + "' ls -R /Deep"
		" | tail -n 4");
	ASSERT_EQ(listing.status, 0);
	// The deepest directory is listed last, under its full path, so its appearance means that the
	// walk reached the bottom.
	EXPECT_EQ(listing.output, "/Deep/" + path + ":\n.\n..\nleaf\n");

	Result extract = Inspect("'" + image + "' extract /Deep '" + Path("copy")
		+ "'");
	ASSERT_EQ(extract.status, 0);
	// the host's paths are too long for one call: down in steps
	EXPECT_EQ(Run("cd '" + Path("copy") + "' && python3 -c 'import os\n"
		"for i in range(" + std::to_string(kDepth) + "): os.chdir(\"d\")\n"
		"print(os.listdir(\".\"), open(\"leaf\").read(), end=\"\")'").output,
		"['leaf'] bottom");
}


// Names from the image cannot add lines to an output or reach the terminal
// as control sequences; --json keeps them as they are.
TEST_F(InspectTest, ControlCharactersInNamesAreEscaped)
{
	ASSERT_TRUE(host_have_tool("sgdisk")) << "sgdisk is not installed";
	std::string image = Path("names.img");
	const std::string kDescription =
		"dir two\\nlines\n"
		"text two\\nlines/file x\n"
		"text \\x1b[2Jclear x\n"
		"text back\\\\slash x\n"
		"link link\\x07 target\\nline\n";
	ASSERT_EQ(host_write_file(Path("names.txt").c_str(), kDescription.data(),
		kDescription.size()), 0);
	// The partition name contains a real line feed followed by "offset=0", so that printed as it
	// is, it would look like a second line of the scan.
	MustRun("truncate -s 8M '" + image + "' && sgdisk -o -n 1:2048:0 -t 1:"
		+ std::string(kSystemType) + " -c \"1:$(printf 'forged\\noffset=0')\" '"
		+ image + "'");
	MustRun("'" + kMkyfs + "' -q -L Names -p 1 '" + image + "' '"
		+ Path("names.txt") + "'");

	// Control characters appear as \x and two digits, and a backslash is doubled so that it cannot
	// be mistaken for such an escape. Names are in byte order, which puts the one starting with
	// 0x1b before ".". The scan size is sectors 2048 to 16350, the last usable one of 16384: 14303
	// * 512 = 7323136.
	const struct {
		std::string	arguments;
		std::string	output;
	} kCases[] = {
		{ "scan", "offset=1048576 size=7323136 type=Vey File System"
			" name=forged\\x0aoffset=0\n" },
		{ "ls /Names", "\\x1b[2Jclear\n.\n..\nback\\\\slash\nlink\\x07\ntwo\\x0alines\n" },
		{ "ls -R /Names/two\nlines", "/Names/two\\x0alines:\n.\n..\nfile\n" },
		{ "tree /Names", "/Names\n|-- \\x1b[2Jclear\n|-- back\\\\slash\n"
			"|-- link\\x07 -> target\\x0aline\n`-- two\\x0alines\n"
			"    `-- file\n\n1 directory, 4 files\n" },
		{ "readlink /Names/link\a", "target\\x0aline\n" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		std::string arguments = testCase.arguments;
		// Separates the command from the path, so that the path with its control characters can be
		// passed as one quoted argument. For "ls -R /Names/two..." the blank is at index 5, giving
		// "ls -R" and the path. "scan" has no path: find() returns npos and substr() takes the
		// whole string.
		size_t space = arguments.find(" /");
		Result result = Inspect("'" + image + "' " + arguments.substr(0, space)
			+ (space == std::string::npos ? "" : " \"$(printf '%s' '"
				+ arguments.substr(space + 1) + "')\""));
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.output, testCase.output);
	}
	EXPECT_EQ(InspectJson("'" + image + "' --json ls /Names",
		"[e[\"name\"] for e in v if e[\"name\"][0] != \".\"]").output,
		"['\\x1b[2Jclear', 'back\\\\slash', 'link\\x07', 'two\\nlines']\n");
}


// A package file as IMAGE: its tree as the loader's package file system
// mounts it.
TEST_F(InspectTest, PackageFilesShowTheirTree)
{
	std::string tree = Path("package-tree");
	std::string package = Path("system.kpar");
	// The blob is random, so cmp and diff check it against this tree later. The link points to a
	// directory, which the cases below use both as a link and as a path to follow.
	MustRun("mkdir -p '" + tree + "/lib/deep' && printf 'kernel\\n' > '" + tree
		+ "/kernel' && head -c 70000 /dev/urandom > '" + tree
		+ "/lib/deep/blob' && ln -s lib/deep '" + tree + "/deep-link'");
	MustRun("'" + kMkkpar + "' -q '" + package + "' '" + tree + "'");

	// Inside a package, directories are listed without "." and "..". With -R the link is shown but
	// not entered, whereas naming it as the path leads to its target. The failing cases expect an
	// empty stdout, as messages go to stderr.
	const struct {
		std::string	arguments;
		int			status;
		std::string	output;
	} kCases[] = {
		{ "ls -R /", 0, "/:\ndeep-link\nkernel\nlib\n\n/lib:\ndeep\n\n"
			"/lib/deep:\nblob\n" },
		{ "cat /kernel", 0, "kernel\n" },
		{ "readlink /deep-link", 0, "lib/deep\n" },
		{ "ls /deep-link", 0, "blob\n" },
		{ "cmp /lib/deep/blob '" + tree + "/lib/deep/blob'", 0, "" },
		{ "scan", 2, "" },
		{ "ls /missing", 1, "" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.arguments);
		Result result = Inspect("'" + package + "' " + testCase.arguments);
		EXPECT_EQ(result.status, testCase.status);
		EXPECT_EQ(result.output, testCase.output);
	}
	EXPECT_EQ(InspectErrors("'" + package + "' boot").output, "kavro-inspect: "
		"IMAGE is a package file: boot is for disk images (kavro-inspect --help"
		" shows the usage)\n");
	// diff runs only if extract succeeded, and MustRun() demands status 0, which for diff means
	// that it found no difference.
	MustRun("'" + kTool + "' '" + package + "' extract / '" + Path("copy")
		+ "' && diff -r '" + tree + "' '" + Path("copy") + "'");
}


// Takes the host's hexdump -C as the reference, so the layout, the final offset and the way
// repeated lines are folded all have to agree with it.
TEST_F(InspectTest, HexShowsTheBytesAsHexdumpDoes)
{
	std::string root = Path("hex-tree");
	std::string image = Path("hex.img");
	// empty, short, one line, a line and a byte, and runs of equal lines
	MustRun("mkdir -p '" + root + "' && : > '" + root + "/empty' && printf 'a'"
		" > '" + root + "/one' && printf '0123456789abcdef' > '" + root
		+ "/line' && printf '0123456789abcdefX' > '" + root + "/line1'"
		" && { head -c 100 /dev/urandom; head -c 4096 /dev/zero;"
		" printf 'end'; head -c 32 /dev/zero; } > '" + root + "/runs'"
		" && head -c 70000 /dev/urandom > '" + root + "/big'");
	MustRun("'" + kMkyfs + "' -q -L Hex '" + image + "' '" + root + "'");
	// In "runs" the zeros begin at byte 100, in the middle of a line, so 255 equal lines from 112
	// to 4191 have to be folded. The line with "end" interrupts them, one more line of zeros
	// follows, and the last line has only 7 of 16 bytes, the file being 4231 bytes long.
	for (const char* name : { "empty", "one", "line", "line1", "runs", "big" }) {
		SCOPED_TRACE(name);
		Result shown = Inspect("'" + image + "' hex /Hex/" + name);
		EXPECT_EQ(shown.status, 0);
		EXPECT_EQ(shown.output, Run("hexdump -C '" + root + "/" + name + "'")
			.output);
	}
	EXPECT_EQ(Inspect("'" + image + "' hex /Hex").status, 1);
}


// A difference is a result and goes to stdout, while a file that cannot be read is an error and
// goes to stderr. Both give status 1, so the streams are checked separately.
TEST_F(InspectTest, CmpSaysWhereFilesDiffer)
{
	std::string image = MakeYFSDisk();		// system/readme holds "hello\n"
	MustRun("printf 'hello\\n' > '" + Path("same") + "' && printf 'help\\n' > '"
		+ Path("other") + "' && printf 'hel' > '" + Path("short") + "'"
		" && printf 'hello\\nmore' > '" + Path("long") + "'");
	const std::string kFile = "/Kavro/system/readme";
	// Bytes are counted from 1: "hello" and "help" first differ at byte 4. If one file is the
	// beginning of the other, the message names the shorter one and its length, 3 for "hel" and 6
	// for the file in the image.
	const struct {
		std::string	local;
		int			status;
		std::string	output;
		std::string	error;
	} kCases[] = {
		{ Path("same"), 0, "", "" },
		{ Path("other"), 1, kFile + " " + Path("other") + " differ: byte 4\n",
			"" },
		{ Path("short"), 1, kFile + " " + Path("short") + " differ: "
			+ Path("short") + " ends after 3 bytes\n", "" },
		{ Path("long"), 1, kFile + " " + Path("long") + " differ: " + kFile
			+ " ends after 6 bytes\n", "" },
		{ Path("missing"), 1, "", "kavro-inspect: " + Path("missing")
			+ ": No such file or directory\n" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.local);
		std::string arguments = "'" + image + "' cmp " + kFile + " '"
			+ testCase.local + "'";
		// The command runs twice, once for each stream. It only reads, so the second run sees the
		// same files.
		Result result = Inspect(arguments);
		EXPECT_EQ(result.status, testCase.status);
		EXPECT_EQ(result.output, testCase.output);
		EXPECT_EQ(InspectErrors(arguments).output, testCase.error);
	}
	EXPECT_EQ(InspectErrors("'" + image + "' cmp /Kavro/system '"
		+ Path("same") + "'").output,
		"kavro-inspect: /Kavro/system: Is a directory\n");
	EXPECT_EQ(InspectErrors("'" + image + "' cmp /Kavro/nothing '"
		+ Path("same") + "'").output,
		"kavro-inspect: /Kavro/nothing: No such file or directory\n");
}
