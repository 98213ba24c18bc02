// Tables that multiply partitions: entries that repeat or overlap each other,
// tables nested in their own entries, and more partitions than one device
// may have. Every scan ends with a bounded number of partitions.
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/platform.h>
#include <boot/stage2_args.h>

#include <functional>

#include "scan_fixture.h"
#include "table_writer.h"

namespace {

const int64 kMiB = 1024 * 1024;
const char* const kLinux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// what one device scan may make at most (partitions.cpp)
const int32 kPartitionLimit = 1024;


// A GPT of count entries for a partition of blocks blocks at byte base; no
// backup copy (the module rebuilds it from the primary one).
GptLayout
table_of(uint64 blocks, uint32 count)
{
	GptLayout layout;
	layout.lastBlock = blocks - 1;
	layout.entryCount = count;
	layout.writeBackup = false;
	return layout;
}


// Eight levels of tables, each with four entries that all name the same
// range 4 blocks in from the start of the level's partition, down to the end
// of the disk: a fan-out of 4 would make 4 + 16 + ... + 4^8 = 87,380
// partitions.
bool
write_repeating_fanout(const std::string& image, int64 diskSize,
	const char* type)
{
	const uint64 kStep = 4;
	uint64 blocks = diskSize / 512;
	for (int level = 0; level < 9; level++) {
		uint64 base = level * kStep;
		GptLayout layout = table_of(blocks - base, 4);
		for (int i = 0; i < 4; i++) {
			layout.entries.push_back({ type, kStep, layout.lastBlock,
				u"fan" });
		}
		if (!write_gpt(image, layout, base * 512))
			return false;
	}
	return true;
}


// Tables of fanOut entries that each hold such a table again, depth levels
// deep, without any two entries sharing a block: fanOut + fanOut^2 + ...
// partitions of which none overlaps another of its table. Returns the size
// in blocks of the partition written at base.
uint64
write_tree(const std::string& image, uint64 base, uint32 fanOut, int depth,
	bool* ok)
{
	if (depth == 0)
		return 1;

	// header at block 1, the entries from block 2, the children after them
	const uint64 first = 2 + (fanOut * 128 + 511) / 512;
	uint64 childBlocks = 0;
	uint64 next = first;
	std::vector<GptEntry> entries;
	for (uint32 i = 0; i < fanOut; i++) {
		childBlocks = write_tree(image, base + next, fanOut, depth - 1, ok);
		entries.push_back({ kLinux, next, next + childBlocks - 1, u"tree" });
		next += childBlocks;
	}

	GptLayout layout = table_of(next, fanOut);
	layout.entries = entries;
	*ok = *ok && write_gpt(image, layout, base * 512);
	return next;
}


class PartitionFanOutTest : public PartitionScanTest {
protected:
	// how many partitions the log shows being made since it was cleared
	size_t CreatedSinceClear() const
	{
		std::string log = Log();
		size_t count = 0;
		for (size_t at = log.find("Partition::AddChild ");
				at != std::string::npos;
				at = log.find("Partition::AddChild ", at + 1))
			count++;
		return count;
	}

	stage2_args	fArgs = {};
};


TEST_F(PartitionFanOutTest, RepeatedEntriesMakeOnePartitionPerLevel)
{
	std::string image = fImages.Path("fanout.img");
	ASSERT_TRUE(make_zero_image(image, kMiB));
	ASSERT_TRUE(write_repeating_fanout(image, kMiB, kSystemPartitionType));
	Node* disk = AddDisk(image);

	ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
	// one partition per level down to the nesting limit; the three repeats
	// of each table are refused with a message
	ASSERT_EQ(gPartitions.Count(), 8);
	EXPECT_NE(Log().find("efi_gpt: child partition 1 overlaps partition 0"),
		std::string::npos) << Log();
	int64 offset = 0;
	for (boot::Partition* partition = gPartitions.Last(); partition != nullptr;
			partition = gPartitions.GetPrevious(partition)) {
		offset += 4 * 512;
		EXPECT_EQ(partition->offset, offset);
	}

	// Only the first level's entry is read from the disk's own table; the
	// platform finds each partition's table without searching.
	boot::PartitionArray bootPartitions;
	ASSERT_EQ(platform_get_boot_partitions(&fArgs, disk, &gPartitions,
		&bootPartitions), V_OK);
	ASSERT_EQ(bootPartitions.Count(), 1);
	EXPECT_EQ(bootPartitions.ItemAt(0)->offset, 4 * 512);

	// with mounting nothing is left, and nothing is kept from before
	while (boot::Partition* partition = gPartitions.RemoveHead())
		delete partition;
	EXPECT_EQ(add_partitions_for(disk, true, false), V_OK);
	EXPECT_TRUE(gPartitions.IsEmpty());
}


TEST_F(PartitionFanOutTest, OverlappingEntriesAfterTheFirstAreRefused)
{
	const struct {
		const char*				what;
		std::vector<GptEntry>	entries;
		// start blocks of the partitions made
		std::vector<int64>		starts;
	} kCases[] = {
		{ "the same range twice",
			{ { kLinux, 100, 199, u"a" }, { kLinux, 100, 199, u"b" } },
			{ 100 } },
		{ "a range inside another",
			{ { kLinux, 100, 199, u"a" }, { kLinux, 120, 130, u"b" } },
			{ 100 } },
		{ "a range around another",
			{ { kLinux, 120, 130, u"a" }, { kLinux, 100, 199, u"b" } },
			{ 120 } },
		{ "sharing the last block",
			{ { kLinux, 100, 199, u"a" }, { kLinux, 199, 299, u"b" } },
			{ 100 } },
		{ "adjacent ranges",
			{ { kLinux, 100, 199, u"a" }, { kLinux, 200, 299, u"b" } },
			{ 100, 200 } },
		{ "a refused entry does not hide a later one",
			{ { kLinux, 100, 199, u"a" }, { kLinux, 150, 249, u"b" },
				{ kLinux, 200, 299, u"c" } },
			{ 100, 200 } },
	};

	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		std::string image = fImages.Path("overlap.img");
		ASSERT_TRUE(make_zero_image(image, kMiB));
		GptLayout layout;
		layout.lastBlock = kMiB / 512 - 1;
		layout.entries = testCase.entries;
		ASSERT_TRUE(write_gpt(image, layout));

		ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
		std::vector<int64> starts;
		for (boot::Partition* partition = gPartitions.First();
				partition != nullptr;
				partition = gPartitions.GetNext(partition))
			starts.push_back(partition->offset / 512);
		EXPECT_EQ(starts, testCase.starts);
		while (boot::Partition* partition = gPartitions.RemoveHead())
			delete partition;
	}
}


TEST_F(PartitionFanOutTest, ADeviceGetsNoMoreThanThePartitionLimit)
{
	const struct {
		const char*	what;
		int64		diskSize;
		std::function<bool(const std::string& image)> write;
	} kCases[] = {
		{ "one table of 1100 entries", 2 * kMiB,
			[](const std::string& image) {
				GptLayout layout;
				layout.lastBlock = 2 * kMiB / 512 - 1;
				layout.entryCount = 1100;
				for (uint64 i = 0; i < 1100; i++)
					layout.entries.push_back({ kLinux, 300 + i, 300 + i, u"" });
				return write_gpt(image, layout);
			} },
		// 16 + 256 + 4096 partitions, none overlapping another
		{ "three levels of 16 entries", 3 * kMiB,
			[](const std::string& image) {
				bool ok = true;
				write_tree(image, 0, 16, 3, &ok);
				return ok;
			} },
	};

	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		std::string image = fImages.Path("many.img");
		ASSERT_TRUE(make_zero_image(image, testCase.diskSize));
		ASSERT_TRUE(testCase.write(image));
		Node* disk = AddDisk(image);

		ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
		// the tables keep what they made before the limit was reached
		EXPECT_EQ(gPartitions.Count(), kPartitionLimit);
		EXPECT_NE(Log().find("the rest of the map is left out"),
			std::string::npos);
		for (boot::Partition* partition = gPartitions.First();
				partition != nullptr;
				partition = gPartitions.GetNext(partition))
			EXPECT_LE(partition->offset + partition->size, disk->Size());
		while (boot::Partition* partition = gPartitions.RemoveHead())
			delete partition;

		// each device scan has a limit of its own
		EXPECT_EQ(add_partitions_for(disk, true, false), V_OK);
		EXPECT_TRUE(gPartitions.IsEmpty());
		ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
		EXPECT_EQ(gPartitions.Count(), kPartitionLimit);
		while (boot::Partition* partition = gPartitions.RemoveHead())
			delete partition;
	}
}


// mount_file_systems scans again what the boot-device pass left, without
// the parents: the maps are not asked again, so the nesting limit and the
// partition limit hold for the whole boot.
TEST_F(PartitionFanOutTest, MountingAfterABootPassMakesNoNewPartitions)
{
	std::string image = fImages.Path("nested.img");
	ASSERT_TRUE(make_zero_image(image, kMiB));
	ASSERT_TRUE(write_repeating_fanout(image, kMiB, kLinux));
	Node* disk = AddDisk(image);
	ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
	ASSERT_EQ(gPartitions.Count(), 8);

	fEnvironment.Firmware().ClearSerial();
	mount_file_systems(&fArgs);
	EXPECT_EQ(CreatedSinceClear(), 0u) << Log();
	// the seven that hold a table stay; the deepest one mounts nothing
	EXPECT_EQ(gPartitions.Count(), 7);
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition))
		EXPECT_TRUE(partition->IsPartitioningSystem());
}

}	// namespace
