// kavro-inspect (the loader's own partition scan, VFS and YFS module) on an
// mkyfs volume inside a GPT disk made by sgdisk.
#include <string>
#include <loader_libc.h>
#include <vector>

#include "fixture_commands.h"
#include "pattern.h"
#include "yfs_fixture.h"

#include <gtest/gtest.h>

namespace {

const std::string kInspect = std::string(KAVRO_TEST_BINARY_DIR)
	+ "/tools/kavro-inspect/kavro-inspect";
const char* const kSystemType = "59465331-3BA3-10F1-802A-4B6176726F21";
// partition 1 at sector 2048, 40 MiB
const uint64_t kOffset = 2048 * 512;
const uint64_t kSize = 40 << 20;

}	// namespace


class YfsInspectTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(host_have_tool("sgdisk")) << "sgdisk is not installed";
		fImage = fScratch.Join("disk");
		ASSERT_EQ(host_shell("truncate -s 48M " + fImage), 0);
		ASSERT_EQ(host_shell("sgdisk -o -n 1:2048:+40M -t 1:"
			+ std::string(kSystemType) + " -c 1:Kavro " + fImage), 0);

		std::string description = "file data/big 3000000 11\n"
			"many data/list 1500 item-\n"
			"link long " + std::string(400, 'q') + "\n"
			"link data/big-link big\n";
		ASSERT_TRUE(host_put_file(fScratch.Join("description"), description));
		std::string output;
		ASSERT_EQ(host_mkyfs("--name Inspected --block-size 1024 --fragment 1"
			" --indirect-blocks 1 --node-size 512 --offset "
			+ std::to_string(kOffset) + " --size " + std::to_string(kSize)
			+ " --map " + fScratch.Join("map") + " " + fImage + " "
			+ fScratch.Join("description"), &output), 0) << output;
		ASSERT_TRUE(host_read_layout(fScratch.Join("map"), &fLayout));
	}

	// standard output of kavro-inspect, into a file (it may hold any byte)
	int Inspect(const std::string& arguments, std::string* output)
	{
		std::string file = fScratch.Join("output");
		int status = host_shell("'" + kInspect + "' " + fImage + " "
			+ arguments + " > " + file);
		host_get_file(file, output);
		return status;
	}

	YfsScratch	fScratch;
	YfsLayout	fLayout;
	std::string	fImage;
};


TEST_F(YfsInspectTest, ListsReadsAndStatsTheVolume)
{
	EXPECT_EQ(fLayout.imageOffset, kOffset);
	std::string output;
	ASSERT_EQ(Inspect("partitions", &output), 0);
	EXPECT_EQ(output, "offset=1048576 size=41943040 content=YFS Filesystem\n");

	ASSERT_EQ(Inspect("ls /Inspected/data/list", &output), 0);
	std::string expected = ".\n..\n";
	for (int i = 0; i < 1500; i++) {
		char name[32];
		boot_snprintf(name, sizeof(name), "item-%05d\n", i);
		expected += name;
	}
	EXPECT_TRUE(output == expected);

	// a file in the double-indirect range, byte for byte, also via a link
	std::string content(3000000, '\0');
	mkyfs_pattern_fill(11, 0, (uint8_t*)content.data(), content.size());
	ASSERT_EQ(Inspect("cat /Inspected/data/big", &output), 0);
	EXPECT_TRUE(output == content);
	ASSERT_EQ(Inspect("cat /Inspected/data/big-link", &output), 0);
	EXPECT_TRUE(output == content);

	ASSERT_EQ(Inspect("stat /Inspected/data/big", &output), 0);
	EXPECT_EQ(output.substr(0, output.find(" mode=")),
		"type=file size=3000000 inode="
		+ std::to_string(fLayout.entries["/data/big"].id));
	ASSERT_EQ(Inspect("readlink /Inspected/long", &output), 0);
	EXPECT_EQ(output, std::string(400, 'q') + "\n");
}


TEST_F(YfsInspectTest, VolumeStaysInsideItsPartition)
{
	// the partition table, both copies, survives the volume
	std::string output;
	EXPECT_EQ(host_shell("sgdisk -v " + fImage, &output), 0) << output;
	EXPECT_NE(output.find("No problems found"), std::string::npos) << output;

	// a volume that would reach past the image's end is refused
	EXPECT_NE(host_mkyfs("--offset " + std::to_string(kOffset) + " --size 48M "
		+ fImage + " " + fScratch.Join("description"), &output), 0);
	EXPECT_NE(output.find("does not fit"), std::string::npos) << output;
}
