// Hostile and damaged tables: every one ends with a status and a bounded
// partition list, never an out-of-bounds access (the sanitizers watch), an
// endless loop or a crash.
#include <functional>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include "scan_fixture.h"
#include "table_writer.h"

namespace {

const int64 kMiB = 1024 * 1024;
const char* const kLinux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// One row of the table below. The expected count includes the device itself when no partition map
// claims it, so 1 can mean an unclaimed disk as well as a single child.
struct HostileCase {
	const char*	what;
	int64		diskSize;
	// writes the damaged table into the image
	std::function<bool(const std::string& image)> write;
	// partitions left after a boot-device pass
	size_t		partitions;
};


// A well-formed table with one entry, from which most GPT cases start and then spoil a field or
// cut the image. The size given here sets the backup's place and may differ from the final size of
// the image.
GptLayout
gpt(int64 diskSize)
{
	GptLayout layout;
	layout.lastBlock = diskSize / 512 - 1;
	layout.entries = { { kLinux, 100, 199, u"one" } };
	return layout;
}


// A GPT whose only partition starts 4 blocks in and holds the same kind of
// table again, down to the end of the disk.
bool
write_nested_gpt(const std::string& image, int64 diskSize)
{
	// Four blocks are just enough for a level: the header is in its block 1 and the four 128-byte
	// entries fill block 2, so the next level at block 4 overwrites neither. On 2 MiB the loop
	// writes 1022 levels, far more than the 8 partitions the scan may make of them.
	const uint64 kStep = 4;
	uint64 blocks = diskSize / 512;
	for (uint64 base = 0; base + 2 * kStep < blocks; base += kStep) {
		GptLayout layout;
		layout.lastBlock = blocks - base - 1;
		layout.entryCount = 4;
		// Every level ends at the disk's last block, so backup copies would overwrite each other
		// there.
		layout.writeBackup = false;
		layout.entries = { { kLinux, kStep, layout.lastBlock, u"nested" } };
		if (!write_gpt(image, layout, base * 512))
			return false;
	}
	return true;
}


const HostileCase kCases[] = {
	{ "GPT entry count that overflows 32 bits", 4 * kMiB,
		[](const std::string& image) {
			GptLayout layout = gpt(4 * kMiB);
			// 0x02000000 entries of 256 bytes are 2^33 bytes, which is 0 in 32 bits; a size check
			// on the truncated product would pass.
			layout.entryCount = 0x02000000;
			layout.entrySize = 256;
			layout.arrayBytes = 16384;
			return write_gpt(image, layout);
		}, 1 },
	{ "GPT entry size that overflows 32 bits", 4 * kMiB,
		[](const std::string& image) {
			GptLayout layout = gpt(4 * kMiB);
			layout.entryCount = 2;
			// Two entries of 2^31 bytes also multiply to 0 in 32 bits, this time through the entry
			// size.
			layout.entrySize = 0x80000000;
			layout.arrayBytes = 16384;
			return write_gpt(image, layout);
		}, 1 },
	{ "GPT entries smaller than an entry", 4 * kMiB,
		[](const std::string& image) {
			GptLayout layout = gpt(4 * kMiB);
			layout.entryCount = 128;
			layout.entrySize = 16;
			return write_gpt(image, layout);
		}, 1 },
	{ "GPT entry array far beyond the disk", 4 * kMiB,
		[](const std::string& image) {
			GptLayout layout = gpt(4 * kMiB);
			// Block 2^62 times 512 is 2^71, which wraps to byte 0 in 64 bits. Without a backup
			// there is no second table to fall back on.
			layout.entriesBlock = 1ull << 62;
			layout.writeBackup = false;
			return write_gpt(image, layout);
		}, 1 },
	{ "GPT with no entries at all", 4 * kMiB,
		[](const std::string& image) {
			GptLayout layout = gpt(4 * kMiB);
			// An empty table is still a valid one, so the device is claimed and goes, and no child
			// takes its place.
			layout.entryCount = 0;
			layout.entries.clear();
			return write_gpt(image, layout);
		}, 0 },
	{ "GPT on a one-sector disk", 512,
		[](const std::string& image) {
			GptLayout layout = gpt(4 * kMiB);
			layout.writeBackup = false;
			// The table is written at full size and then cut, which leaves block 0 alone and no
			// header.
			return write_gpt(image, layout) && resize_image(image, 512);
		}, 1 },
	{ "GPT entry array cut off by the disk end", 2048,
		[](const std::string& image) {
			GptLayout layout = gpt(4 * kMiB);
			layout.writeBackup = false;
			// Four blocks remain: the header survives in block 1, but only the first two blocks of
			// its entry array do.
			return write_gpt(image, layout) && resize_image(image, 2048);
		}, 1 },
	{ "GPT inside GPT inside GPT ...", 2 * kMiB,
		[](const std::string& image) {
			return write_nested_gpt(image, 2 * kMiB);
		}, 8 },
	{ "MBR on a one-sector disk", 512,
		[](const std::string& image) {
			return write_mbr(image, 0, { { 0x83, 1, 1 } });
		}, 0 },
	{ "MBR entry far beyond the disk", 4 * kMiB,
		[](const std::string& image) {
			// Start plus length of the first entry is 0x1FFFFFFE0, which does not fit in 32 bits.
			// The second entry ends at block 3072 of 8192 and must survive its bad neighbour.
			return write_mbr(image, 0, {
				{ 0x83, 0xFFFFFFF0, 0xFFFFFFF0 }, { 0x83, 2048, 1024 } });
		}, 1 },
	{ "extended chain that loops to itself", 4 * kMiB,
		[](const std::string& image) {
			// Links count from the start of the extended partition, so a link of 0 leads back to
			// block 2048, the record that holds it.
			return write_mbr(image, 0, { { 0x05, 2048, 4096 } })
				&& write_mbr(image, 2048 * 512,
					{ { 0x83, 2, 100 }, { 0x05, 0, 4096 } });
		}, 1 },
	{ "extended chain that loops between two records", 4 * kMiB,
		[](const std::string& image) {
			// The first link leads to 2048 + 200 = 2248, and the record there links back to 2048,
			// so comparing a link with its own record alone would not end the loop.
			return write_mbr(image, 0, { { 0x05, 2048, 4096 } })
				&& write_mbr(image, 2048 * 512,
					{ { 0x83, 2, 100 }, { 0x05, 200, 100 } })
				&& write_mbr(image, 2248 * 512,
					{ { 0x83, 2, 50 }, { 0x05, 0, 100 } });
		}, 1 },
	{ "extended chain that leaves the disk", 4 * kMiB,
		[](const std::string& image) {
			// 2048 + 0x7FFFFFFF is beyond the disk and also negative as a signed 32-bit number.
			return write_mbr(image, 0, { { 0x05, 2048, 4096 } })
				&& write_mbr(image, 2048 * 512,
					{ { 0x83, 2, 100 }, { 0x05, 0x7FFFFFFF, 100 } });
		}, 1 },
	{ "extended record at the last sector", 4 * kMiB,
		[](const std::string& image) {
			// last is 8191, so the link last - 2048 = 6143 resolves to block 8191, still inside
			// the disk. No record is written there and the sector stays zero.
			uint32 last = 4 * kMiB / 512 - 1;
			return write_mbr(image, 0, { { 0x05, 2048, last - 2047 } })
				&& write_mbr(image, 2048 * 512,
					{ { 0x83, 2, 100 }, { 0x05, last - 2048, 1 } });
		}, 2 },
	{ "extended record with two partitions", 4 * kMiB,
		[](const std::string& image) {
			// An extended record may describe one partition and one link; here both slots describe
			// partitions, and in the next case both are links.
			return write_mbr(image, 0, { { 0x05, 2048, 4096 } })
				&& write_mbr(image, 2048 * 512,
					{ { 0x83, 2, 100 }, { 0x83, 200, 100 } });
		}, 1 },
	{ "extended record with two links", 4 * kMiB,
		[](const std::string& image) {
			return write_mbr(image, 0, { { 0x05, 2048, 4096 } })
				&& write_mbr(image, 2048 * 512,
					{ { 0x05, 200, 100 }, { 0x05, 400, 100 } });
		}, 1 },
	{ "extended partition that is its own table", 4 * kMiB,
		[](const std::string& image) {
			// Starting at block 0, the extended partition has the MBR itself as its first record.
			return write_mbr(image, 0, { { 0x05, 0, 4096 } });
		}, 1 },
};


class HostileTableTest : public PartitionScanTest,
	public ::testing::WithParamInterface<HostileCase> {
};


TEST_P(HostileTableTest, EndsWithAStatus)
{
	const HostileCase& testCase = GetParam();
	std::string image = fImages.Path("hostile.img");
	ASSERT_TRUE(make_zero_image(image, testCase.diskSize));
	ASSERT_TRUE(testCase.write(image));

	// as the boot device: everything found stays in the list
	Node* disk = AddDisk(image);
	EXPECT_EQ(add_partitions_for(disk, false, true), V_OK);
	EXPECT_EQ(gPartitions.Count(), (int32)testCase.partitions)
		<< ::testing::PrintToString(partition_list());
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		EXPECT_GE(partition->offset, 0);
		EXPECT_GE(partition->size, 0);
		EXPECT_LE(partition->offset + partition->size, disk->Size());
		char buffer[512];
		// The first 512 bytes are read from each partition: a short read is accepted, an error is
		// not.
		EXPECT_GE(partition->ReadAt(nullptr, 0, buffer, sizeof(buffer)), 0);
	}

	// again with mounting: no file system takes anything
	EXPECT_EQ(add_partitions_for(disk, true, false), V_OK);
}


INSTANTIATE_TEST_SUITE_P(Tables, HostileTableTest, ::testing::ValuesIn(kCases),
	[](const ::testing::TestParamInfo<HostileCase>& info) {
		// gtest allows only letters, digits and underscores in these names and needs them unique,
		// so "GPT on a one-sector disk" becomes GPTonaonesectordisk. Two descriptions that differ
		// only in spaces or punctuation would clash.
		std::string name;
		for (const char* c = info.param.what; *c != '\0'; c++) {
			if (boot_isalnum((unsigned char)*c))
				name += *c;
		}
		return name;
	});

}	// namespace
