// What the map modules make for a partition goes with it: a scanned disk
// whose partitions are deleted leaves nothing behind, and a table lives as
// long as a partition that was made from it, also after the partition that
// held the table is gone.
#include <gtest/gtest.h>
#include <boot/efi_gpt.h>
#include <boot/heap.h>

#include "PartitionMap.h"
#include "scan_fixture.h"
#include "table_writer.h"

namespace {

const int64 kMiB = 1024 * 1024;
const char* const kLinux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";


class PartitionLifetimeTest : public PartitionScanTest {
protected:
	std::string MakeGPTDisk()
	{
		std::string image = fImages.Path("gpt.img");
		EXPECT_TRUE(require_tool("sgdisk"));
		EXPECT_TRUE(make_zero_image(image, 16 * kMiB));
		EXPECT_TRUE(run_command("sgdisk -o -n 1:2048:8191 -t 1:EF00"
			" -n 2:8192:16383 -t 2:" + std::string(kSystemPartitionType)
			+ " -c 2:system -n 3:16384:24575 -t 3:8300 '" + image + "'"));
		return image;
	}

	// a primary, and an extended partition with three logical ones
	std::string MakeMBRDisk()
	{
		std::string image = fImages.Path("mbr.img");
		EXPECT_TRUE(require_tool("sfdisk"));
		EXPECT_TRUE(make_zero_image(image, 16 * kMiB));
		EXPECT_TRUE(run_command("printf 'label: dos\\n"
			"start=2048, size=4096, type=c\\n"
			"start=8192, size=16384, type=5\\n"
			"start=10240, size=2048, type=83\\n"
			"start=14336, size=2048, type=82\\n"
			"start=18432, size=2048, type=83\\n' | sfdisk '" + image + "'"));
		return image;
	}

	static void DeleteAll()
	{
		while (boot::Partition* partition = gPartitions.RemoveHead())
			delete partition;
	}
};


// The heap is the loader's: names, types, parameters and GPT entry arrays
// live there. (A manual LeakSanitizer run covers the objects made with new.)
TEST_F(PartitionLifetimeTest, ScanningAndDeletingGivesTheHeapBack)
{
	const struct {
		const char*	what;
		std::string	image;
		int32		partitions;		// after a boot-device pass
	} kCases[] = {
		{ "GUID partition table", MakeGPTDisk(), 3 },
		{ "PC map with logical partitions", MakeMBRDisk(), 5 },
	};

	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		Node* disk = AddDisk(testCase.image);
		// the first pass may set up what stays (the device's buffers)
		ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
		ASSERT_EQ(gPartitions.Count(), testCase.partitions);
		DeleteAll();

		uint32 available = heap_available();
		for (int pass = 0; pass < 3; pass++) {
			ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
			ASSERT_EQ(gPartitions.Count(), testCase.partitions);
			DeleteAll();
			EXPECT_EQ(add_partitions_for(disk, true, false), V_OK);
			DeleteAll();
			EXPECT_EQ(heap_available(), available) << "pass " << pass;
		}
	}
}


// After a boot-device pass the device partition, which held the map, is
// gone; the children still point into the map, each with a reference.
TEST_F(PartitionLifetimeTest, APCMapLivesAsLongAsItsPartitions)
{
	Node* disk = AddDisk(MakeMBRDisk());
	ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
	ASSERT_EQ(gPartitions.Count(), 5);

	// the primary FAT partition comes first
	boot::Partition* first = gPartitions.First();
	ASSERT_EQ(first->ParentMapModule(), &gIntelPartitionMapModule);
	auto* primary = static_cast<Intel::PrimaryPartition*>(first->cookie);
	auto* map = static_cast<Intel::PartitionMapCookie*>(primary->Map());
	// every child's cookie, and the extended partition's content cookie
	EXPECT_EQ(map->ref_count, 6);

	int32 references = map->ref_count;
	while (gPartitions.Count() > 1) {
		boot::Partition* partition = gPartitions.RemoveHead();
		int32 held = partition->IsPartitioningSystem() ? 2 : 1;
		delete partition;
		references -= held;
		EXPECT_EQ(map->ref_count, references);
	}

	// the last one still reads its own entry of the map
	boot::Partition* last = gPartitions.First();
	ASSERT_NE(last->cookie, nullptr);
	EXPECT_EQ(static_cast<Intel::Partition*>(last->cookie)->Size(), last->size);
	EXPECT_EQ(map->ref_count, last->IsPartitioningSystem() ? 2 : 1);
	DeleteAll();
}


// A table outlives the partition it was read from for as long as a
// partition made from one of its entries needs it, also when that partition
// holds a table of its own.
TEST_F(PartitionLifetimeTest, APartitionKnowsTheTableEntryItCameFrom)
{
	std::string image = fImages.Path("nested.img");
	ASSERT_TRUE(make_zero_image(image, 4 * kMiB));
	GptLayout outer;
	outer.lastBlock = 4 * kMiB / 512 - 1;
	outer.entries = { { kLinux, 100, 199, u"plain" },
		{ kLinux, 1024, 4095, u"holds a table" } };
	ASSERT_TRUE(write_gpt(image, outer));
	GptLayout inner;
	inner.lastBlock = 3071;
	inner.writeBackup = false;
	inner.entries = { { kSystemPartitionType, 0, 0, u"" },
		{ kSystemPartitionType, 64, 127, u"inner" } };
	ASSERT_TRUE(write_gpt(image, inner, 1024 * 512));

	ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
	// a partition joins the list after its own children
	ASSERT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 100 * 512, 100 * 512, "Linux data", "plain", "-" },
		{ (1024 + 64) * 512, 64 * 512, "Vey File System", "inner", "-" },
		{ 1024 * 512, 3072 * 512, "Linux data", "holds a table",
			"GUID Partition Map" },
	}));

	const struct {
		int64	offset;
		uint32	entry;
		uint64	startBlock;
	} kExpected[] = {
		{ 100 * 512, 0, 100 },
		{ (1024 + 64) * 512, 1, 64 },
		{ 1024 * 512, 1, 1024 },
	};
	size_t i = 0;
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition), i++) {
		SCOPED_TRACE(partition->offset);
		uint32 entry = UINT32_MAX;
		const EFI::Header* table = efi_gpt_partition_table(partition, &entry);
		ASSERT_NE(table, nullptr);
		EXPECT_EQ(partition->offset, kExpected[i].offset);
		EXPECT_EQ(entry, kExpected[i].entry);
		EXPECT_EQ(table->EntryAt(entry).start_block, kExpected[i].startBlock);
	}

	// the others go first: the partition that holds the inner table keeps
	// its entry of the outer one
	delete gPartitions.RemoveHead();
	delete gPartitions.RemoveHead();
	uint32 entry;
	const EFI::Header* table = efi_gpt_partition_table(gPartitions.First(),
		&entry);
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(table->EntryAt(entry).end_block, 4095u);
	DeleteAll();
}

}	// namespace
