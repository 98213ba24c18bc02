// PC partition maps made by sfdisk (and by the table writer): primary,
// extended and logical partitions, type names, parameters, cut partitions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <unistd.h>

#include "scan_fixture.h"
#include "table_writer.h"

namespace {

const int64 kMiB = 1024 * 1024;


class IntelMapTest : public PartitionScanTest {
protected:
	// The script sits in single quotes inside the shell command, so a "\\n" in a test reaches
	// printf as a backslash and an n, and printf turns it into the line break sfdisk needs. A
	// script must therefore hold no single quote and no percent sign.
	std::string MakeDisk(const std::string& name, const std::string& script,
		int64 size = 64 * kMiB)
	{
		std::string image = fImages.Path(name);
		EXPECT_TRUE(require_tool("sfdisk"));
		EXPECT_TRUE(make_zero_image(image, size));
		EXPECT_TRUE(run_command("printf '" + script + "' | sfdisk '" + image
			+ "'"));
		return image;
	}

	// the map module's verdict on a whole device
	float Identify(Node* disk)
	{
		// Calls the module directly, without the scan, so block size and size have to be filled in
		// by hand before the module looks at them.
		int fd = open_node(disk, BOOT_O_RDONLY);
		EXPECT_GE(fd, 0);
		boot::Partition* device = new boot::Partition(fd);
		device->block_size = 512;
		device->size = disk->Size();
		gPartitions.Add(device);
		void* cookie = nullptr;
		float priority = gIntelPartitionMapModule.identify_partition(fd,
			device, &cookie);
		// The cookie may belong to the device partition, so it is given back while that partition
		// still exists. A module that declines can leave it null.
		if (cookie != nullptr)
			gIntelPartitionMapModule.free_identify_partition_cookie(device,
				cookie);
		// Taken off the list before the delete, or gPartitions would keep a pointer to freed
		// memory.
		gPartitions.Remove(device);
		delete device;
		boot_close(fd);
		return priority;
	}

	// Walks the list in the same order as partition_list(), so entry i of both describes the same
	// partition.
	std::vector<std::string> Parameters()
	{
		std::vector<std::string> list;
		for (boot::Partition* partition = gPartitions.First();
				partition != nullptr; partition = gPartitions.GetNext(partition))
			list.push_back(partition->parameters != nullptr
				? partition->parameters : "-");
		return list;
	}
};


TEST_F(IntelMapTest, PrimaryExtendedAndLogicalPartitions)
{
	// All numbers are 512-byte sectors. The extended partition covers 26624 to 67583, and the
	// three entries after it lie inside that range, so they become logical partitions.
	std::string image = MakeDisk("mbr.img", "label: dos\\n"
		"start=2048, size=16384, type=c, bootable\\n"
		"start=18432, size=8192, type=83\\n"
		"start=26624, size=40960, type=5\\n"
		"start=28672, size=4096, type=83\\n"
		"start=34816, size=4096, type=82\\n"
		"start=40960, size=8192, type=7\\n");
	Node* disk = AddDisk(image);
	EXPECT_FLOAT_EQ(Identify(disk), 0.81f);

	ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
	// each child is scanned before it joins the list, so the logical
	// partitions come before their extended partition
	EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 2048 * 512, 16384 * 512, "FAT 32-bit, LBA-mapped", "-", "-" },
		{ 18432 * 512, 8192 * 512, "Linux native", "-", "-" },
		{ 28672 * 512, 4096 * 512, "Linux native", "-", "-" },
		{ 34816 * 512, 4096 * 512, "Linux swap", "-", "-" },
		{ 40960 * 512, 8192 * 512, "Windows NT, OS/2 IFS, Advanced Unix", "-",
			"-" },
		{ 26624 * 512, 40960 * 512, "Intel Extended Partition", "-",
			"Intel Extended Partition" },
	}));
	// Types are printed in decimal: 0x0C is 12 and 0x83 is 131. A logical partition gives the byte
	// offset of its own boot record, here 2048 sectors before its data: (34816 - 2048) * 512 =
	// 16777216. The first record is the start of the extended partition, 26624 * 512 = 13631488.
	EXPECT_EQ(Parameters(), (std::vector<std::string>{
		"type = 12 ; active = 1",
		"type = 131 ; active = 0",
		"active false ;\npartition_table_offset 13631488 ;\n",
		"active false ;\npartition_table_offset 16777216 ;\n",
		"active false ;\npartition_table_offset 19922944 ;\n",
		"type = 5 ; active = 0",
	}));
}


TEST_F(IntelMapTest, PartitionPastTheDiskEndIsCut)
{
	// The second partition ends at sector 170000, so the image starts with 262144 sectors to let
	// sfdisk accept it.
	std::string image = MakeDisk("past.img", "label: dos\\n"
		"start=2048, size=8192, type=83\\n"
		"start=120000, size=50000, type=83\\n", 128 * kMiB);
	// Leaves 131072 sectors. The second partition now starts inside the disk but ends outside it,
	// and keeps 131072 - 120000 = 11072 sectors.
	ASSERT_TRUE(resize_image(image, 64 * kMiB));

	ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
	EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 2048 * 512, 8192 * 512, "Linux native", "-", "-" },
		{ 120000 * 512, (131072 - 120000) * 512, "Linux native", "-", "-" },
	}));
}


TEST_F(IntelMapTest, ProtectiveMBRIsLeftToTheGPTModule)
{
	ASSERT_TRUE(require_tool("sgdisk"));
	std::string image = fImages.Path("gpt.img");
	ASSERT_TRUE(make_zero_image(image, 16 * kMiB));
	// Besides the GPT, sgdisk writes a protective MBR with a valid signature, so the module has to
	// look past the MBR to decline the disk.
	ASSERT_TRUE(run_command("sgdisk -o -n 1:2048:4095 -t 1:8300 '" + image
		+ "'"));

	EXPECT_FLOAT_EQ(Identify(AddDisk(image)), -1.0f);
	EXPECT_NE(Log().find("intel: Found GPT signature, ignoring.\n"),
		std::string::npos);
}


TEST_F(IntelMapTest, PriorityTellsEmptyFromUsedMaps)
{
	// The image has 65536 sectors, so the starts 0x7FFFFFF0 and 100000 both lie outside it and
	// such a map counts as empty. The last case starts a partition at sector 0, where it would
	// cover the table itself.
	const struct {
		const char*				what;
		std::vector<MbrEntry>	entries;
		bool					signature;
		float					priority;
	} kCases[] = {
		{ "one FAT partition", { { 0x0C, 2048, 4096, true } }, true, 0.81f },
		{ "four empty entries", {}, true, 0.5f },
		{ "entries outside the disk only",
			{ { 0x83, 0x7FFFFFF0, 100 }, { 0x83, 100000, 1 } }, true, 0.5f },
		{ "no signature", { { 0x0C, 2048, 4096 } }, false, -1.0f },
		{ "a table inside a partition", { { 0x83, 0, 4096 } }, true, -1.0f },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		std::string image = fImages.Path("map.img");
		// Every case reuses the file name, so the image is zeroed first to keep the previous table
		// out of it.
		ASSERT_TRUE(make_zero_image(image, 32 * kMiB));
		ASSERT_TRUE(write_mbr(image, 0, testCase.entries, testCase.signature));
		EXPECT_FLOAT_EQ(Identify(AddDisk(image)), testCase.priority);
	}
}


TEST_F(IntelMapTest, OverlappingPrimariesCutTheEarlierOne)
{
	std::string image = fImages.Path("overlap.img");
	ASSERT_TRUE(make_zero_image(image, 32 * kMiB));
	// The second entry runs from 2048 up to 10240 and overlaps the first, which starts at 6144. It
	// is cut to 6144 - 2048 = 4096 sectors. "Earlier" means the position on the disk: the list
	// still follows the order of the table.
	ASSERT_TRUE(write_mbr(image, 0, {
		{ 0x83, 6144, 4096 }, { 0x0C, 2048, 8192 } }));

	ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
	EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 6144 * 512, 4096 * 512, "Linux native", "-", "-" },
		{ 2048 * 512, 4096 * 512, "FAT 32-bit, LBA-mapped", "-", "-" },
	}));
}


TEST_F(IntelMapTest, LongExtendedChainEndsAfter128Records)
{
	// extended boot records every 8 sectors, each with a 4-sector logical
	// partition 2 sectors behind it and a link to the next record
	const uint32 kStart = 2048;
	const int kRecords = 140;
	std::string image = fImages.Path("chain.img");
	ASSERT_TRUE(make_zero_image(image, 16 * kMiB));
	ASSERT_TRUE(write_mbr(image, 0, { { 0x0F, kStart, kRecords * 8 } }));
	for (int i = 0; i < kRecords; i++) {
		std::vector<MbrEntry> entries = { { 0x83, 2, 4 } };
		// A link counts from the start of the extended partition, while the logical partition's 2
		// counts from its own record. The last record has no link, so the chain is finite even
		// without the limit.
		if (i + 1 < kRecords)
			entries.push_back({ 0x05, (uint32)(i + 1) * 8, 8 });
		ASSERT_TRUE(write_mbr(image, (uint64)(kStart + i * 8) * 512, entries));
	}

	ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
	std::vector<PartitionInfo> list = partition_list();
	// 128 logical partitions and the extended one, which joins the list after them. The remaining
	// 12 records are not followed.
	ASSERT_EQ(list.size(), 129u);
	for (int i = 0; i < 128; i++) {
		EXPECT_EQ(list[i], (PartitionInfo{ (int64)(kStart + i * 8 + 2) * 512,
			4 * 512, "Linux native", "-", "-" }));
	}
	EXPECT_EQ(list[128].content, "Intel Extended Partition");
}

}	// namespace
