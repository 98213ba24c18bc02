// GUID partition tables made by sgdisk (and, for block sizes sgdisk does not
// write, by the table writer): children, names, types, both headers and
// their CRCs, the backup fall-back.
#include <boot/efi_gpt.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <fcntl.h>
#include <unistd.h>

#include "scan_fixture.h"
#include "table_writer.h"

// Makes GPT disk images, has the partition scan read them through a block device and compares the
// children with plain expected values. GPTTest builds an image, attaches it with AddDisk(), asks
// the map module for its priority through Identify(), then runs the scan and reads the global list
// gPartitions, which must therefore hold only the current disk's partitions. Damage() alters an
// image before it is attached, which shows when the backup table takes over. The GPTSupportTest
// cases need no disk: they call the CRC, type name and UTF-16 conversion functions directly.
unsigned long zlib_crc32(const void* data, size_t size);

namespace {

const int64 kMiB = 1024 * 1024;
const int64 kDiskSize = 64 * kMiB;


class GPTTest : public PartitionScanTest {
protected:
	// three partitions: an ESP, one of the system's own type with a name
	// outside the BMP, one with a 36-character name
	std::string MakeDisk()
	{
		std::string image = fImages.Path("gpt.img");
		// EXPECT rather than ASSERT, as a fatal assertion returns without a value and cannot be
		// used in a function that returns a string. A failed step is still reported, and the test
		// goes on with whatever image there is.
		EXPECT_TRUE(require_tool("sgdisk"));
		EXPECT_TRUE(make_zero_image(image, kDiskSize));
		// Entry 4 is given neither a name nor a type that the loader knows, so both must come out
		// as "-".
		EXPECT_TRUE(run_command("sgdisk -o"
			" -n 1:2048:18431 -t 1:EF00 -c '1:EFI system'"
			" -n 2:18432:51199 -t 2:" + std::string(kSystemPartitionType)
				+ " -c '2:Données €𝄞'"
			" -n 3:51200:59391 -t 3:8300"
				" -c 3:abcdefghijklmnopqrstuvwxyz0123456789"
			" -n 4:59392:63487 -t 4:12345678-1234-1234-1234-123456789ABC"
			" '" + image + "'"));
		return image;
	}

	std::vector<PartitionInfo> ExpectedChildren()
	{
		// Offsets and sizes are in bytes, while sgdisk takes inclusive sector ranges: 2048:18431
		// is 18431 - 2048 + 1 = 16384 sectors. The 36 characters of entry 3 come back as 31, all
		// that a 32-byte name buffer holds beside its terminator.
		return {
			{ 2048 * 512, 16384 * 512, "EFI system data", "EFI system", "-" },
			{ 18432 * 512, 32768 * 512, "Vey File System", "Données €𝄞", "-" },
			{ 51200 * 512, 8192 * 512, "Linux data",
				"abcdefghijklmnopqrstuvwxyz01234", "-" },
			{ 59392 * 512, 4096 * 512, "-", "-", "-" },
		};
	}

	// the module's own verdict on a device
	float Identify(Node* device, uint32 blockSize = 512)
	{
		int fd = open_node(device, BOOT_O_RDONLY);
		EXPECT_GE(fd, 0);
		boot::Partition partition(fd);
		partition.block_size = blockSize;
		partition.size = device->Size();
		void* cookie = nullptr;
		float priority = gEFIPartitionModule.identify_partition(fd,
			&partition, &cookie);
		// The module hands over a cookie when it recognizes the table, and its free hook takes the
		// partition, not the cookie. The cookie therefore has to be put into content_cookie first,
		// or the table read here would leak.
		if (cookie != nullptr) {
			partition.content_cookie = cookie;
			gEFIPartitionModule.free_partition_content_cookie(&partition);
		}
		boot_close(fd);
		return priority;
	}

	void Damage(const std::string& image, uint64 offset)
	{
		std::vector<uint8> byte = read_bytes(image, offset, 1);
		ASSERT_EQ(byte.size(), 1u);
		// XOR with a nonzero value changes the byte whatever it held, so no case can pass because
		// the "damage" wrote the old value. A second call at the same offset would undo the first.
		byte[0] ^= 0x5A;
		ASSERT_TRUE(write_bytes(image, offset, byte.data(), 1));
	}
};


TEST_F(GPTTest, EveryUsedEntryBecomesAChildInEntryOrder)
{
	std::string image = MakeDisk();
	Node* disk = AddDisk(image);
	EXPECT_FLOAT_EQ(Identify(disk), 0.96f);

	ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
	// the device itself holds the map and is gone; its children stay
	EXPECT_EQ(partition_list(), ExpectedChildren());

	uint32 entry = 0;
	// The list order must match the entry order here, since the running counter is compared with
	// the index that each child reports.
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition), entry++) {
		EXPECT_EQ(partition->block_size, 512u);
		uint32 index = UINT32_MAX;
		EXPECT_NE(efi_gpt_partition_table(partition, &index), nullptr);
		EXPECT_EQ(index, entry);
		// what it came from, with the entry as the disk holds it
		const partition_origin& origin = partition->origin;
		EXPECT_EQ(origin.table, (uint32)PARTITION_ORIGIN_GPT);
		EXPECT_EQ(origin.entry_index, entry);
		EXPECT_EQ(origin.header_block, 1u);
		EXPECT_EQ(memcmp(origin.header, "EFI PART", 8), 0);
		// Finds the raw entry from the origin's own fields, so a wrong array block or entry size
		// shows up as differing bytes. With the array at block 2 and 128-byte entries, entry 3 is
		// read from 1024 + 384 = 1408. The type GUID fills the first 16 bytes, the unique GUID the
		// next 16.
		std::vector<uint8> onDisk = read_bytes(image,
			origin.entries_blocks[0] * 512 + entry * origin.entry_size, 128);
		ASSERT_EQ(onDisk.size(), 128u);
		EXPECT_EQ(memcmp(origin.entry, onDisk.data(), 128), 0);
		EXPECT_EQ(memcmp(origin.type_guid, onDisk.data(), 16), 0);
		EXPECT_EQ(memcmp(origin.unique_guid, onDisk.data() + 16, 16), 0);
		EXPECT_FALSE(partition->IsFileSystem());
		EXPECT_EQ(partition->Parent(), nullptr);
		// a partition's size is its own, not the device's
		EXPECT_EQ(partition->Size(), partition->size);
	}
}


TEST_F(GPTTest, ManyPartitions)
{
	std::string image = fImages.Path("many.img");
	ASSERT_TRUE(require_tool("sgdisk"));
	ASSERT_TRUE(make_zero_image(image, kDiskSize));
	// Alignment of one sector keeps sgdisk from moving the starts: partition 2 begins at 3072,
	// which is no multiple of the usual 2048.
	std::string command = "sgdisk -o -a 1";
	std::vector<PartitionInfo> expected;
	for (int i = 1; i <= 100; i++) {
		// Partitions lie back to back, 1024 sectors each. The last starts at 2048 + 99 * 1024 =
		// 103424 and ends at 104447, well inside the 131072 sectors of the disk. A hundred entries
		// take 12800 bytes, so the array has to be read over many blocks.
		uint64 start = 2048 + (i - 1) * 1024;
		command += " -n " + std::to_string(i) + ":" + std::to_string(start)
			+ ":" + std::to_string(start + 1023) + " -t " + std::to_string(i)
			+ ":8300 -c " + std::to_string(i) + ":part" + std::to_string(i);
		expected.push_back({ (int64)start * 512, 1024 * 512, "Linux data",
			"part" + std::to_string(i), "-" });
	}
	ASSERT_TRUE(run_command(command + " '" + image + "'"));

	ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
	EXPECT_EQ(partition_list(), expected);
}


TEST_F(GPTTest, DamagedCopiesFallBackOrDecline)
{
	const int64 lastBlock = kDiskSize / 512 - 1;
	// Offsets are bytes in the image: 512 + 16 is the CRC field of the primary header, 2 * 512 +
	// 56 the name in entry 0. The backup array fills the 32 blocks before the last (128 * 128 = 32
	// * 512), so it starts at 131071 - 32 = 131039. The priority drops to 0.75 when the primary
	// header is unusable; a bad primary array with a good backup keeps 0.96, and -1 declines the
	// disk.
	const struct {
		const char*				what;
		std::vector<uint64>		damaged;
		float					priority;
	} kCases[] = {
		{ "primary header CRC", { 512 + 16 }, 0.75f },
		{ "primary signature", { 512 }, 0.75f },
		{ "backup header", { (uint64)lastBlock * 512 + 30 }, 0.96f },
		{ "primary entry array", { 2 * 512 + 56 }, 0.96f },
		{ "backup entry array",
			{ (uint64)(lastBlock - 32) * 512 + 56 }, 0.96f },
		{ "both headers", { 512 + 16, (uint64)lastBlock * 512 + 16 }, -1.0f },
		{ "both entry arrays",
			{ 2 * 512 + 56, (uint64)(lastBlock - 32) * 512 + 56 }, -1.0f },
	};

	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		// Written anew for each case, as the damage of the case before is still in the file of the
		// same name.
		std::string image = MakeDisk();
		for (uint64 offset : testCase.damaged)
			Damage(image, offset);
		Node* disk = AddDisk(image);
		EXPECT_FLOAT_EQ(Identify(disk), testCase.priority);

		ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);
		if (testCase.priority > 0) {
			EXPECT_EQ(partition_list(), ExpectedChildren());
		} else {
			// nothing claims the disk: it stays as one unknown partition
			// (its protective MBR points at a GPT, so the PC map declines)
			EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
				{ 0, kDiskSize, "-", "-", "-" } }));
		}
		// The list is global: partitions left in it would show up in the next case's
		// partition_list().
		while (boot::Partition* partition = gPartitions.RemoveHead())
			delete partition;
	}
}


TEST_F(GPTTest, BackupIsReadWhereThePrimaryPointsAfterTheDiskGrew)
{
	std::string image = MakeDisk();
	// The last block moves from 131071 to 163839, but the backup stays where sgdisk put it. It can
	// then be found only through the alternate block named in the primary header.
	ASSERT_TRUE(resize_image(image, kDiskSize + 16 * kMiB));

	ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
	EXPECT_EQ(partition_list(), ExpectedChildren());
	EXPECT_NE(Log().find("gpt: alternate header not in last block (131071 vs. "
		"163839)\n"), std::string::npos) << Log();
}


TEST_F(GPTTest, EntriesOutsideThePartitionAreSkipped)
{
	std::string image = fImages.Path("odd.img");
	ASSERT_TRUE(make_zero_image(image, 4 * kMiB));
	GptLayout layout;
	layout.lastBlock = 4 * kMiB / 512 - 1;
	// The bad entries each aim at a different slip in the range check. With lastBlock 8191, "past
	// the end" stops at 8192; "backwards" would give a negative length; for "wraps", end + 1
	// overflows to 0; and block 2^60 times 512 is 2^69, which is 0 in 64 bits, so a check on byte
	// offsets alone would let it through.
	layout.entries = {
		{ "0FC63DAF-8483-4772-8E79-3D69D8477DE4", 100, 199, u"fine" },
		// the last block itself may be used, one more may not
		{ "0FC63DAF-8483-4772-8E79-3D69D8477DE4", 200, layout.lastBlock,
			u"to the end" },
		{ "0FC63DAF-8483-4772-8E79-3D69D8477DE4", 300, layout.lastBlock + 1,
			u"past the end" },
		{ "0FC63DAF-8483-4772-8E79-3D69D8477DE4", 0, 10, u"at zero" },
		{ "0FC63DAF-8483-4772-8E79-3D69D8477DE4", 50, 40, u"backwards" },
		{ "0FC63DAF-8483-4772-8E79-3D69D8477DE4", 60, ~(uint64)0, u"wraps" },
		{ "0FC63DAF-8483-4772-8E79-3D69D8477DE4", 1ull << 60, (1ull << 60) + 1,
			u"far away" },
	};
	ASSERT_TRUE(write_gpt(image, layout));

	ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
	// An inclusive range 200 to 8191 has 8191 - 199 = 7992 blocks. The first two entries must
	// survive although bad ones follow them.
	EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 100 * 512, 100 * 512, "Linux data", "fine", "-" },
		{ 200 * 512, (int64)(layout.lastBlock - 199) * 512, "Linux data",
			"to the end", "-" },
	}));
	std::string log = Log();
	EXPECT_NE(log.find("efi_gpt: child partition exceeds existing space (ends "
		"at block 8192)\n"), std::string::npos) << log;
	EXPECT_NE(log.find("efi_gpt: child partition starts at 0 (recursive "
		"entry)\n"), std::string::npos) << log;
}


TEST_F(GPTTest, LargeBlocksGiveBlockMultiples)
{
	const uint32 kBlockSize = 4096;
	std::string image = fImages.Path("4k.img");
	ASSERT_TRUE(make_zero_image(image, 8 * kMiB));
	GptLayout layout;
	layout.blockSize = kBlockSize;
	layout.lastBlock = 8 * kMiB / kBlockSize - 1;
	// Block 6 is the first free one: the header is block 1, and the 16384 bytes of entries fill
	// blocks 2 to 5.
	layout.entries = {
		{ kSystemPartitionType, 6, 261, u"system" },
		{ "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", 262, 300, u"esp" },
	};
	ASSERT_TRUE(write_gpt(image, layout));

	Node* disk = AddDisk(image, kBlockSize);
	EXPECT_FLOAT_EQ(Identify(disk, kBlockSize), 0.96f);
	// with 512-byte blocks the header is not where it is looked for
	EXPECT_FLOAT_EQ(Identify(disk, 512), -1.0f);

	int fd = open_node(disk, BOOT_O_RDONLY);
	ASSERT_GE(fd, 0);
	boot::Partition* device = new boot::Partition(fd);
	boot_close(fd);
	// Block size and device size have to be set before Scan(), which takes the position of the
	// header and the unit of the entries from them.
	device->block_size = kBlockSize;
	device->size = disk->Size();
	gPartitions.Add(device);
	ASSERT_EQ(device->Scan(false), V_OK);
	// Leaves just the children in the list for the comparison below, and must come before the
	// delete, or the list would keep a dangling pointer.
	gPartitions.Remove(device);
	delete device;

	EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 6 * 4096, 256 * 4096, "Vey File System", "system", "-" },
		{ 262 * 4096, 39 * 4096, "EFI system data", "esp", "-" },
	}));
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition))
		EXPECT_EQ(partition->block_size, kBlockSize);
}


TEST(GPTSupportTest, CRC32MatchesZlib)
{
	std::vector<uint8> data(1000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8)(i * 7 + 3);
	// every tail of a four-byte step, from aligned and unaligned starts
	for (size_t start : { 0, 1, 3 }) {
		// The longest run, 3 + 997, ends exactly at the end of the 1000 bytes; a larger start or
		// size needs a larger buffer.
		for (size_t size : { 0, 1, 2, 3, 4, 5, 7, 8, 92, 128, 997 }) {
			EXPECT_EQ(crc32(data.data() + start, size),
				zlib_crc32(data.data() + start, size))
				<< start << "+" << size;
		}
	}
	// The well-known check value of this CRC, which holds without relying on zlib.
	EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
}


TEST(GPTSupportTest, PartitionTypeNames)
{
	guid type;
	ASSERT_TRUE(get_partition_type_guid("Vey File System", 0, &type));
	EXPECT_STREQ(get_partition_type(type), "Vey File System");
	// The second argument counts through types that share a name, from 0; this name has no second
	// one.
	EXPECT_FALSE(get_partition_type_guid("Vey File System", 1, &type));
	EXPECT_EQ(get_partition_type(kEmptyGUID), nullptr);
	ASSERT_TRUE(get_partition_type_guid("Solaris data (ZFS)", 0, &type));
	EXPECT_STREQ(EFI::Header::_PrintGUID(type),
		"6a898cc3-1dd2-11b2-99a6-080020736631");
}


TEST(GPTSupportTest, NamesToUTF8)
{
	const struct {
		std::u16string	name;
		size_t			length;
		size_t			bufferSize;
		std::string		expected;
	} kCases[] = {
		{ u"plain", 36, 32, "plain" },
		{ u"Données €", 36, 32, "Données €" },
		{ u"\U0001D11E clef", 36, 32, "\xF0\x9D\x84\x9E clef" },
		// 36 ASCII units in 32 bytes: 31 and the terminator
		{ u"abcdefghijklmnopqrstuvwxyz0123456789", 36, 32,
			"abcdefghijklmnopqrstuvwxyz01234" },
		// a two-byte sequence that does not fit is dropped whole; a smaller
		// code point after it still fits
		{ u"abcdefghijklmnopqrstuvwxyz0123é4", 36, 32,
			"abcdefghijklmnopqrstuvwxyz01234" },
		{ u"€€€€€€€€€€€€", 36, 32, "€€€€€€€€€€" },
		{ u"stops\0here", 36, 32, "stops" },
		{ u"length", 3, 32, "len" },
		{ u"none", 0, 32, "" },
		// broken surrogates end the name
		{ u"ab\xDC00" "cd", 36, 32, "ab" },
		{ u"ab\xD800" "cd", 36, 32, "ab" },
		{ u"ab\xD800", 3, 32, "ab" },
	};
	for (const auto& testCase : kCases) {
		std::vector<uint16> units(testCase.name.begin(), testCase.name.end());
		// Pads to the 36 units of an on-disk name field. Shorter names thus end at a zero unit,
		// while the 36-character ones have none and must be stopped by the length.
		units.resize(36, 0);
		char buffer[64];
		// Filled with a visible character, so that a missing terminator gives a wrong string
		// instead of passing on leftover zeros.
		boot_memset(buffer, 'x', sizeof(buffer));
		size_t written = to_utf8(units.data(), testCase.length, buffer,
			testCase.bufferSize);
		EXPECT_EQ(std::string(buffer), testCase.expected);
		// The count includes the terminator: ten euro signs are 30 bytes, so 31 is returned. An
		// eleventh would need 33 and is dropped.
		EXPECT_EQ(written, testCase.expected.size() + 1);
	}
	char buffer[1] = { 'x' };
	uint16 unit = 'a';
	// With no room even for the terminator nothing may be written and the result is 0, unlike the
	// empty name above, which gives 1.
	EXPECT_EQ(to_utf8(&unit, 1, buffer, 0), 0u);
	EXPECT_EQ(buffer[0], 'x');
}

}	// namespace
