// kavro-inspect on images made by sgdisk, sfdisk and mkyfs: its output is
// the loader's own view of the disk.
#include <fixture_commands.h>
#include <host_io.h>

#include <string>

#include <gtest/gtest.h>

namespace {

const std::string kTool = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/kavro-inspect/kavro-inspect";
const std::string kMkyfs = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/mkyfs/mkyfs";
const char* const kSystemType = "59465331-3BA3-10F1-802A-4B6176726F21";


struct Result {
	int			status;
	std::string	output;
};


class InspectTest : public ::testing::Test {
protected:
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

	std::string Path(const std::string& name) { return fDirectory + "/" + name; }

	Result Run(const std::string& command)
	{
		char* output = nullptr;
		int status = host_run(command.c_str(), &output);
		Result result = { status, output != nullptr ? output : "" };
		host_free(output);
		return result;
	}

	void MustRun(const std::string& command)
	{
		Result result = Run(command + " 2>&1");
		ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
	}

	Result Inspect(const std::string& arguments)
	{
		return Run("'" + kTool + "' " + arguments + " 2>/dev/null");
	}

	// stderr only
	Result InspectErrors(const std::string& arguments)
	{
		return Run("'" + kTool + "' " + arguments + " 2>&1 >/dev/null");
	}

	// a GPT disk with an ESP, a YFS volume of the system's type and a
	// partition whose type the loader has no name for
	std::string MakeYFSDisk()
	{
		EXPECT_TRUE(host_have_tool("sgdisk")) << "sgdisk is not installed";
		std::string image = Path("yfs.img");
		std::string root = Path("root");
		MustRun("mkdir -p '" + root + "/system/lib' && printf 'hello\\n' > '"
			+ root + "/system/readme' && ln -s system/readme '" + root
			+ "/link'");
		MustRun("truncate -s 64M '" + image + "'");
		MustRun("sgdisk -o -n 1:2048:18431 -t 1:EF00 -c '1:EFI system'"
			" -n 2:18432:51199 -t 2:" + std::string(kSystemType)
			+ " -c 2:Kavro -n 3:51200:59391 -t 3:"
			"12345678-1234-1234-1234-123456789ABC '" + image + "'");
		MustRun("'" + kMkyfs + "' --name Kavro --offset "
			+ std::to_string(18432 * 512) + " --size 16M '" + image + "' '"
			+ root + "'");
		return image;
	}

	std::string	fDirectory;
};


TEST_F(InspectTest, ScanListsTheGPTPartitions)
{
	std::string image = MakeYFSDisk();
	Result result = Inspect("'" + image + "' scan");
	ASSERT_EQ(result.status, 0);
	EXPECT_EQ(result.output,
		"offset=1048576 size=8388608 type=EFI system data name=EFI system\n"
		"offset=9437184 size=16777216 type=Vey File System name=Kavro\n"
		"offset=26214400 size=4194304 type=- name=-\n");
}


TEST_F(InspectTest, ScanListsPrimaryAndLogicalPartitions)
{
	ASSERT_TRUE(host_have_tool("sfdisk")) << "sfdisk is not installed";
	std::string image = Path("mbr.img");
	MustRun("truncate -s 32M '" + image + "'");
	MustRun("printf 'label: dos\\nstart=2048, size=8192, type=c\\n"
		"start=10240, size=20480, type=5\\nstart=12288, size=4096, type=83\\n"
		"start=18432, size=2048, type=82\\n' | sfdisk '" + image + "'");

	Result result = Inspect("'" + image + "' scan");
	ASSERT_EQ(result.status, 0);
	EXPECT_EQ(result.output,
		"offset=1048576 size=4194304 type=FAT 32-bit, LBA-mapped name=-\n"
		"offset=6291456 size=2097152 type=Linux native name=-\n"
		"offset=9437184 size=1048576 type=Linux swap name=-\n"
		"offset=5242880 size=10485760 type=Intel Extended Partition name=-\n");

	// nothing on it can be mounted
	result = Inspect("'" + image + "' partitions");
	ASSERT_EQ(result.status, 0);
	EXPECT_EQ(result.output, "");
}


TEST_F(InspectTest, PathsInTheLoadersRoot)
{
	std::string image = MakeYFSDisk();
	const struct {
		const char*	arguments;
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

	EXPECT_EQ(Inspect("'" + image + "' stat /boot/system/readme").output
		.substr(0, 17), "type=file size=6 ");
	EXPECT_EQ(Inspect("'" + image + "' stat /boot/link").output.substr(0, 10),
		"type=link ");
	EXPECT_EQ(Inspect("'" + image + "' stat /boot/system").output.substr(0, 9),
		"type=dir ");
}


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
	EXPECT_EQ(Inspect("'" + image + "' frobnicate").status, 2);
}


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

}	// namespace
