// The firmware substitute's memory-backed disk: the loader sees the same
// partitions on it as on the image file it was read from, and its last
// partial block reads as zeros.
#include <gtest/gtest.h>

#include <fake_memory_disk.h>
#include <host_io.h>

#include <devices.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "scan_fixture.h"

namespace {

class MemoryDiskTest : public PartitionScanTest {
protected:
	// Returns the whole file, so the memory disk gets the same bytes, tables included, as the scan
	// of the image saw.
	std::vector<uint8> ReadImage(const std::string& image)
	{
		int fd = host_file_open(image.c_str(), 0);
		EXPECT_GE(fd, 0);
		std::vector<uint8> bytes(host_file_size(fd));
		EXPECT_EQ(host_file_pread(fd, bytes.data(), bytes.size(), 0),
			(int64)bytes.size());
		host_file_close(fd);
		return bytes;
	}

	// outlives the loader's devices, which TearDown releases
	std::vector<uint8>				fBytes;
	// Declared after fBytes and so destroyed before it, as the disk is built on a pointer into
	// that buffer. Both go before the base class's environment, whose firmware the disk uses.
	std::unique_ptr<FakeMemoryDisk>	fMemoryDisk;
};

}	// namespace


TEST_F(MemoryDiskTest, ScansLikeTheImageFile)
{
	std::string image = fImages.Path("gpt.img");
	ASSERT_TRUE(require_tool("sgdisk"));
	ASSERT_TRUE(make_zero_image(image, 1024 * 1024));
	// Alignment 1 lets the first partition start at sector 34, directly behind the primary entry
	// array.
	ASSERT_TRUE(run_command("sgdisk -o -a 1 -n 1:34:1000 -t 1:EF00 -c 1:esp"
		" -n 2:1001:1500 -t 2:8300 -c 2:data '" + image + "'"));

	ASSERT_EQ(add_partitions_for(AddDisk(image), false, true), V_OK);
	std::vector<PartitionInfo> fromFile = partition_list();
	ASSERT_EQ(fromFile.size(), 2u);
	// The first scan has to be gone before the second one, or the final list would hold the
	// partitions of both disks.
	for (Node* device : fDevices)
		device->Release();
	// Without this TearDown would release the same devices a second time.
	fDevices.clear();
	fEnvironment.Restart();

	fBytes = ReadImage(image);
	FakeDevicePath path;
	path.PciRoot().Pci(0x1F, 2).Sata(5);
	fMemoryDisk = std::make_unique<FakeMemoryDisk>(fEnvironment.Firmware(),
		fBytes.data(), fBytes.size(), path);
	EfiDevice* device = new EfiDevice(fMemoryDisk->BlockIO(),
		fMemoryDisk->DevicePath());
	// Hands the device to TearDown, which releases it.
	fDevices.push_back(device);
	ASSERT_EQ(add_partitions_for(device, false, true), V_OK);
	EXPECT_EQ(partition_list(), fromFile);
}


TEST_F(MemoryDiskTest, TheLastPartialBlockReadsAsZeros)
{
	// 1000 bytes fill block 0 and 488 bytes of block 1, so the last block is 1 and its final 24
	// bytes have no data behind them.
	std::vector<uint8> bytes(1000, 0xAB);
	FakeMemoryDisk disk(fEnvironment.Firmware(), bytes.data(), bytes.size(),
		FakeDevicePath().PciRoot().Pci(1));
	EFI_BLOCK_IO* io = disk.BlockIO();
	ASSERT_EQ(io->Media->LastBlock, 1u);

	// Filled with a third value, so that the zeros at the end must come from the read.
	std::vector<uint8> block(512, 0x11);
	ASSERT_EQ(io->ReadBlocks(io, io->Media->MediaId, 1, 512, block.data()),
		EFI_SUCCESS);
	std::vector<uint8> expected(512, 0);
	std::fill(expected.begin(), expected.begin() + 488, 0xAB);
	EXPECT_EQ(block, expected);

	// Each call breaks one rule: block 2 is past the end, 1024 bytes from block 1 run past it, 100
	// bytes are no whole block, and the media ID is not the current one.
	EXPECT_EQ(io->ReadBlocks(io, io->Media->MediaId, 2, 512, block.data()),
		EFI_INVALID_PARAMETER);
	EXPECT_EQ(io->ReadBlocks(io, io->Media->MediaId, 1, 1024, block.data()),
		EFI_INVALID_PARAMETER);
	EXPECT_EQ(io->ReadBlocks(io, io->Media->MediaId, 0, 100, block.data()),
		EFI_BAD_BUFFER_SIZE);
	EXPECT_EQ(io->ReadBlocks(io, io->Media->MediaId + 1, 0, 512, block.data()),
		EFI_MEDIA_CHANGED);
}
