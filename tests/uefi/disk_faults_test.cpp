// The boot volume search on a disk that fails or lies: whichever read the
// firmware fails, the search ends with a status, and a volume it reports is
// the right one and reads back intact. Firmware that answers success with
// missing or wrong bytes cannot be told from a damaged disk; there the
// search must only end, without a crash or a sanitizer report.
#include <boot/BootVolume.h>
#include <boot/debug.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/platform.h>

#include "devices_fixture.h"
#include "pattern.h"
#include "yfs_fixture.h"

namespace {

// the system partitions lie in blocks [18432, 51200) of a 64 MiB disk
const uint64 kSystemStart = 18432;
const uint64 kSystemEnd = 51200;
const uint64 kKernelSize = 70000;


class DiskFaultsTest : public DevicesTest {
protected:
	DiskFaultsTest()
	{
		serial_init();
		serial_enable();
	}

	~DiskFaultsTest() override
	{
		// the serial port belongs to this test's firmware substitute
		serial_disable();
	}

	const std::string& Serial() { return fEnvironment.Firmware().SerialOutput(); }
	void ClearSerial() { fEnvironment.Firmware().ClearSerial(); }

	struct SystemPartition {
		uint64		start;
		uint64		blocks;
		uint64		kernelSeed;
		YfsLayout	layout;

		// the disk blocks of the volume's blocks of an entry's runs
		std::pair<uint64, uint64> RunBlocks(const std::string& path) const
		{
			std::vector<YfsLayout::Run> runs = layout.RunsOf(path);
			uint64 first = UINT64_MAX;
			uint64 last = 0;
			for (const YfsLayout::Run& run : runs) {
				first = std::min(first, layout.BlockOffset(run.block) / 512);
				last = std::max(last, layout.BlockOffset(run.block
					+ run.blocks) / 512 - 1);
			}
			return { first, last };
		}
	};

	// A GPT disk on port 0 with the loader on its ESP and count partitions
	// of the system's type, each a YFS volume with a "system" directory
	// holding a kernel (whose runs need an indirect array), a settings
	// file and a directory of modules.
	FakeBlockDevice& AddYfsBootDisk(int count = 1)
	{
		EXPECT_TRUE(host_have_tool("sgdisk")) << "sgdisk is not installed";
		std::string image = Path("boot.img");
		Run("truncate -s 64M '" + image + "'");
		std::string command = "sgdisk -o -n 1:2048:18431 -t 1:EF00";
		uint64 blocks = (kSystemEnd - kSystemStart) / count;
		for (int i = 0; i < count; i++) {
			uint64 start = kSystemStart + i * blocks;
			std::string number = std::to_string(i + 2);
			command += " -n " + number + ":" + std::to_string(start) + ":"
				+ std::to_string(start + blocks - 1) + " -t " + number + ":"
				+ kSystemType;
			fSystem.push_back({ start, blocks, (uint64)(7 + i) });
		}
		Run(command + " '" + image + "'");

		for (SystemPartition& partition : fSystem) {
			std::string description = Path("system.description");
			std::string map = Path("system.map");
			EXPECT_TRUE(host_put_file(description, "dir system\n"
				"file system/kernel " + std::to_string(kKernelSize) + " "
				+ std::to_string(partition.kernelSeed) + "\n"
				"file system/settings 300 1\n"
				"many system/modules 40 module 700\n"));
			std::string output;
			EXPECT_EQ(host_mkyfs("--block-size 1024 --fragment 1"
				" --indirect-blocks 1 --offset "
				+ std::to_string(partition.start * 512) + " --size "
				+ std::to_string(partition.blocks * 512) + " --map '" + map
				+ "' '" + image + "' '" + description + "'", &output), 0)
				<< output;
			EXPECT_TRUE(host_read_layout(map, &partition.layout));
		}
		return AddBootDisk(image);
	}

	// What one search ended with.
	struct Outcome {
		status_code	status;
		// with V_OK: the partition the volume came from (-1: none of the
		// system partitions), and whether its kernel reads back as written
		int			partition = -1;
		bool		intact = false;
		std::string	problem;
	};

	// One run of the loader: the search with the faults, then (faults off)
	// a look at what it found. The loader is started afresh afterwards.
	Outcome Search(FakeBlockDevice& disk, const FakeDiskFaults& faults,
		uint64* faultsInjected = nullptr)
	{
		Outcome outcome;
		{
			BootVolume volume;
			disk.SetFaults(faults);
			outcome.status = get_boot_file_system(&fArgs, volume);
			if (faultsInjected != nullptr)
				*faultsInjected = disk.FaultsInjected();
			disk.SetFaults(FakeDiskFaults());
			if (outcome.status == V_OK)
				Inspect(volume, outcome);
		}
		fEnvironment.Restart();
		return outcome;
	}

	void Inspect(BootVolume& volume, Outcome& outcome)
	{
		boot::Partition* partition;
		if (volume.RootDirectory() == nullptr
			|| gRoot->GetPartitionFor(volume.RootDirectory(), &partition)
				!= V_OK) {
			outcome.problem = "no partition for the volume";
			return;
		}
		for (size_t i = 0; i < fSystem.size(); i++) {
			if (partition->offset == (off_t)(fSystem[i].start * 512))
				outcome.partition = i;
		}
		if (outcome.partition < 0) {
			outcome.problem = "volume at " + std::to_string(partition->offset);
			return;
		}
		Node* kernel = volume.SystemDirectory() != nullptr
			? volume.SystemDirectory()->Lookup("kernel", true) : nullptr;
		if (kernel == nullptr) {
			outcome.problem = "no kernel";
			return;
		}
		std::string bytes(kKernelSize, '\0');
		ssize_t bytesRead = kernel->ReadAt(nullptr, 0, bytes.data(),
			bytes.size());
		kernel->Release();
		std::string expected(kKernelSize, '\0');
		mkyfs_pattern_fill(fSystem[outcome.partition].kernelSeed, 0,
			(uint8_t*)expected.data(), expected.size());
		outcome.intact = bytesRead == (ssize_t)kKernelSize
			&& bytes == expected;
		if (!outcome.intact) {
			outcome.problem = "kernel read " + std::to_string(bytesRead)
				+ " bytes, not those written";
		}
	}

	// the reads a search without faults makes
	uint64 CountSearchReads(FakeBlockDevice& disk)
	{
		disk.ResetCounters();
		BootVolume volume;
		EXPECT_EQ(get_boot_file_system(&fArgs, volume), V_OK);
		uint64 reads = disk.ReadCalls();
		volume.Unset();
		fEnvironment.Restart();
		return reads;
	}

	std::vector<SystemPartition>	fSystem;
};


TEST_F(DiskFaultsTest, InjectedFaultsHitTheChosenReads)
{
	std::string image = MakeMBRDisk("disk.img");
	FakeBlockDevice& disk = AddDisk(image, 0);
	EFI_BLOCK_IO* blockIO = disk.BlockIO();
	const uint32 mediaId = blockIO->Media->MediaId;
	std::vector<uint8> buffer(4 * 512);
	auto read = [&](EFI_LBA lba, size_t blocks) {
		return blockIO->ReadBlocks(blockIO, mediaId, lba, blocks * 512,
			buffer.data());
	};

	// a range: reads that touch it fail, with the status asked for
	disk.SetFaults(FakeDiskFaults::FailBlocks(10, 11, EFI_NO_MEDIA));
	const struct {
		EFI_LBA		lba;
		size_t		blocks;
		EFI_STATUS	status;
	} kRangeCases[] = {
		{ 6, 4, EFI_SUCCESS }, { 7, 4, EFI_NO_MEDIA }, { 11, 1, EFI_NO_MEDIA },
		{ 12, 2, EFI_SUCCESS }, { 9, 4, EFI_NO_MEDIA },
	};
	for (const auto& testCase : kRangeCases) {
		SCOPED_TRACE(testCase.lba);
		EXPECT_EQ(read(testCase.lba, testCase.blocks), testCase.status);
	}
	EXPECT_EQ(disk.FaultsInjected(), 3u);
	// reads past the medium are refused as before, not counted
	EXPECT_EQ(read(65536, 1), EFI_INVALID_PARAMETER);
	EXPECT_EQ(disk.FaultsInjected(), 3u);

	// a read by its number from now on
	disk.SetFaults(FakeDiskFaults::FailCall(3));
	EXPECT_EQ(read(0, 1), EFI_SUCCESS);
	EXPECT_EQ(read(0, 1), EFI_SUCCESS);
	EXPECT_EQ(read(0, 1), EFI_DEVICE_ERROR);
	EXPECT_EQ(read(0, 1), EFI_SUCCESS);
	EXPECT_EQ(disk.FaultsInjected(), 1u);

	// short: the rest of the buffer keeps what it held
	FakeDiskFaults faults = FakeDiskFaults::FailBlocks(0, 0);
	faults.kind = FakeDiskFaults::kShort;
	faults.validBytes = 100;
	disk.SetFaults(faults);
	std::fill(buffer.begin(), buffer.end(), 0xA5);
	uint64 blocksBefore = disk.BlocksRead();
	ASSERT_EQ(read(0, 2), EFI_SUCCESS);
	EXPECT_EQ(disk.BlocksRead(), blocksBefore + 2);
	std::vector<uint8> expected = FileBytes(image, 0, 100);
	expected.resize(2 * 512, 0xA5);
	EXPECT_EQ(std::vector<uint8>(buffer.begin(), buffer.begin() + 1024),
		expected);

	// stale: other blocks' bytes, around the medium's end
	faults.kind = FakeDiskFaults::kStale;
	faults.firstBlock = 0;
	faults.lastBlock = UINT64_MAX;
	faults.staleDistance = -1;
	disk.SetFaults(faults);
	const uint64 lastBlock = blockIO->Media->LastBlock;
	ASSERT_EQ(read(0, 2), EFI_SUCCESS);
	expected = FileBytes(image, lastBlock * 512, 512);
	std::vector<uint8> first = FileBytes(image, 0, 512);
	expected.insert(expected.end(), first.begin(), first.end());
	EXPECT_EQ(std::vector<uint8>(buffer.begin(), buffer.begin() + 1024),
		expected);

	disk.SetFaults(FakeDiskFaults());
	ASSERT_EQ(read(0, 1), EFI_SUCCESS);
	EXPECT_EQ(std::vector<uint8>(buffer.begin(), buffer.begin() + 512), first);
	EXPECT_EQ(disk.FaultsInjected(), 0u);
}


// Reads 1 .. N of a search without faults, each failed in turn. The search
// can do without some of them (one copy of the partition table, the
// partition-map probes of the partitions, the file-system probe before the
// mount) and still finds the volume; without the others it must end with
// an error.
TEST_F(DiskFaultsTest, EveryFailedReadOfTheSearchEndsWithAStatus)
{
	FakeBlockDevice& disk = AddYfsBootDisk();
	const uint64 reads = CountSearchReads(disk);
	ASSERT_GT(reads, 5u);

	const EFI_STATUS kStatuses[] = { EFI_DEVICE_ERROR, EFI_NO_MEDIA,
		EFI_MEDIA_CHANGED };
	int found = 0;
	for (EFI_STATUS efiStatus : kStatuses) {
		for (uint64 call = 1; call <= reads; call++) {
			SCOPED_TRACE("read " + std::to_string(call) + " of "
				+ std::to_string(reads) + " fails with "
				+ std::to_string(efiStatus & ~EFI_ERROR_MASK));
			uint64 injected;
			Outcome outcome = Search(disk,
				FakeDiskFaults::FailCall(call, efiStatus), &injected);
			// the reads before it are those of the clean search
			EXPECT_EQ(injected, 1u);
			EXPECT_LE(outcome.status, V_OK);
			if (outcome.status == V_OK) {
				found++;
				EXPECT_TRUE(outcome.intact) << outcome.problem;
			}
		}
	}
	// with every read failing there is nothing to find
	Outcome outcome = Search(disk, FakeDiskFaults::FailBlocks(0, UINT64_MAX));
	EXPECT_LT(outcome.status, V_OK);
	RecordProperty("search_reads", (int)reads);
	RecordProperty("volumes_found_despite_a_failed_read", found);
}


// Blocks that fail for good. Without its super block, root or "system"
// directory the volume is no boot volume; blocks the search does not need
// change nothing.
TEST_F(DiskFaultsTest, AnUnreadableSystemPartitionIsNoBootVolume)
{
	FakeBlockDevice& disk = AddYfsBootDisk();
	const SystemPartition& system = fSystem[0];
	const uint64 last = system.start + system.blocks - 1;
	const uint64 rootInode = system.layout.BlockOffset(
		system.layout.entries.at("/").id) / 512;
	const struct {
		const char*					name;
		std::pair<uint64, uint64>	blocks;
		bool						found;
	} kCases[] = {
		{ "whole partition", { system.start, last }, false },
		{ "super block", { system.start + 1, system.start + 1 }, false },
		{ "root inode", { rootInode, rootInode + 1 }, false },
		{ "root tree", system.RunBlocks("/"), false },
		{ "system tree", system.RunBlocks("/system"), false },
		{ "modules tree", system.RunBlocks("/system/modules"), true },
		{ "partition's last block", { last, last }, true },
		{ "the disk's last MiB", { 63 * 2048, 64 * 2048 - 1 }, true },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.name);
		uint64 injected;
		Outcome outcome = Search(disk, FakeDiskFaults::FailBlocks(
			testCase.blocks.first, testCase.blocks.second), &injected);
		if (testCase.found) {
			EXPECT_EQ(outcome.status, V_OK);
			EXPECT_EQ(outcome.partition, 0);
			EXPECT_TRUE(outcome.intact) << outcome.problem;
		} else {
			EXPECT_GT(injected, 0u);
			EXPECT_LT(outcome.status, V_OK);
		}
	}
}


// Two system partitions on the boot disk: when the first cannot be read,
// the search goes on to the second.
TEST_F(DiskFaultsTest, TheSearchPassesOverAnUnreadableSystemPartition)
{
	FakeBlockDevice& disk = AddYfsBootDisk(2);
	const SystemPartition& first = fSystem[0];
	const struct {
		const char*					name;
		std::pair<uint64, uint64>	blocks;
	} kCases[] = {
		{ "whole partition", { first.start, first.start + first.blocks - 1 } },
		{ "super block", { first.start + 1, first.start + 1 } },
		{ "system tree", first.RunBlocks("/system") },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.name);
		ClearSerial();
		Outcome outcome = Search(disk, FakeDiskFaults::FailBlocks(
			testCase.blocks.first, testCase.blocks.second));
		EXPECT_EQ(outcome.status, V_OK);
		EXPECT_EQ(outcome.partition, 1);
		EXPECT_TRUE(outcome.intact) << outcome.problem;
		// the log names the partition passed over
		EXPECT_NE(Serial().find("boot partition at "
			+ std::to_string(first.start * 512)), std::string::npos);
	}
	Outcome outcome = Search(disk, FakeDiskFaults());
	EXPECT_EQ(outcome.partition, 0);
}


// Short and stale reads cannot be told from a damaged disk: the search may
// end either way, but it must end, without a sanitizer report. A volume it
// reports then is checked like any other, but only counted.
TEST_F(DiskFaultsTest, ShortAndStaleReadsEndTheSearch)
{
	FakeBlockDevice& disk = AddYfsBootDisk();
	const uint64 reads = CountSearchReads(disk);

	struct Variant {
		const char*				name;
		FakeDiskFaults::Kind	kind;
		uint64					validBytes;
		int64					staleDistance;
	};
	const Variant kVariants[] = {
		{ "nothing arrives", FakeDiskFaults::kShort, 0, 0 },
		{ "100 bytes arrive", FakeDiskFaults::kShort, 100, 0 },
		{ "next block", FakeDiskFaults::kStale, 0, 1 },
		{ "block before", FakeDiskFaults::kStale, 0, -1 },
		{ "a MiB further", FakeDiskFaults::kStale, 0, 2048 },
	};
	for (const Variant& variant : kVariants) {
		int found = 0;
		int intact = 0;
		for (uint64 call = 1; call <= reads; call++) {
			SCOPED_TRACE(std::string(variant.name) + ", read "
				+ std::to_string(call));
			FakeDiskFaults faults;
			faults.kind = variant.kind;
			faults.call = call;
			faults.validBytes = variant.validBytes;
			faults.staleDistance = variant.staleDistance;
			Outcome outcome = Search(disk, faults);
			EXPECT_LE(outcome.status, V_OK);
			if (outcome.status == V_OK) {
				found++;
				intact += outcome.intact;
			}
		}
		RecordProperty(std::string(variant.name) + ": found",
			std::to_string(found) + " of " + std::to_string(reads)
				+ ", intact " + std::to_string(intact));
	}
}

}	// namespace
