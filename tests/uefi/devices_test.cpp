// Boot device discovery against the firmware substitute: EfiDevice reads,
// the boot disk from the loader's own device path, every other disk, boot
// partitions and the disk identifier in the boot volume message.
#include <boot/BootVolume.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/platform.h>
#include <fcntl.h>

#include "devices_fixture.h"

namespace {


// Disk images made by partitioning tools are attached to the firmware substitute, and the platform
// calls are then made in the order the loader needs: boot device first, then the remaining disks,
// then partitions, then the registration of the chosen device. Results are read back from the
// shared globals gBootDevices, gPartitions and gBootVolume, so a test that loops over setups calls
// TearDown() itself to start each from a fresh loader. Expected bytes and sums come straight from
// the image file, independent of the code under test.
TEST_F(DevicesTest, ReadsTransferWholeBlocksAndEndAtTheMedium)
{
	std::string image = MakeMBRDisk("disk.img");
	FakeBlockDevice& disk = AddDisk(image, 0);
	EfiDevice* device = DeviceFor(disk);
	const int64 size = 32 * kMiB;
	EXPECT_EQ(device->Size(), size);

	// The last column counts the blocks the firmware must deliver. Bytes 1000 to 3999 touch blocks
	// 1 to 7, so 7 blocks; 10 bytes at 510 straddle blocks 0 and 1, so 2. A read across the end is
	// cut to what is left, and one starting at or after the end returns 0 without touching the
	// disk.
	const struct {
		int64	position;
		size_t	size;
		ssize_t	result;
		uint64	blocks;
	} kCases[] = {
		{ 512, 512, 512, 1 },
		{ 0, 512, 512, 1 },
		{ 510, 10, 10, 2 },
		{ 1000, 3000, 3000, 7 },
		{ size - 512, 512, 512, 1 },
		{ size - 10, 100, 10, 1 },
		{ size, 512, 0, 0 },
		{ size + 4096, 512, 0, 0 },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.position);
		// Without the reset, the block and call counts would include the cases before this one.
		disk.ResetCounters();
		std::vector<uint8> buffer(testCase.size);
		ASSERT_EQ(device->ReadAt(nullptr, testCase.position, buffer.data(),
			buffer.size()), testCase.result);
		EXPECT_EQ(disk.BlocksRead(), testCase.blocks);
		// a partial first block, the whole ones, a partial last block
		EXPECT_LE(disk.ReadCalls(), 3u);
		// Drops the part of the buffer the read did not fill, so the 100-byte request near the end
		// is compared on its 10 valid bytes.
		buffer.resize(testCase.result);
		EXPECT_EQ(buffer, FileBytes(image, testCase.position, testCase.result));
	}

	uint8 byte;
	EXPECT_EQ(device->ReadAt(nullptr, -1, &byte, 1), V_BAD_VALUE);
	EXPECT_EQ(device->WriteAt(nullptr, 0, &byte, 1), V_NOT_SUPPORTED);
	// Injected last, because the reads above need a working disk.
	disk.SetReadError(EFI_DEVICE_ERROR);
	EXPECT_EQ(device->ReadAt(nullptr, 0, &byte, 1), V_ERROR);
}


TEST_F(DevicesTest, DevicePathOperations)
{
	FakeDevicePath disk = SataPath(0);
	FakeDevicePath partition = SataPath(0);
	partition.HardDrive(1, 2048, 100);
	FakeDevicePath other = SataPath(1);

	EXPECT_EQ(efi_device_path_length(disk.Path()), disk.Length());
	EXPECT_TRUE(efi_device_path_compare(disk.Path(), disk.Path(), false));
	// With false as the third argument both paths must match to the end. With true the second may
	// stop early, so a disk's path matches its partition's path but not the other way round.
	EXPECT_FALSE(efi_device_path_compare(partition.Path(), disk.Path(), false));
	EXPECT_TRUE(efi_device_path_compare(partition.Path(), disk.Path(), true));
	EXPECT_FALSE(efi_device_path_compare(disk.Path(), partition.Path(), true));
	EXPECT_FALSE(efi_device_path_compare(other.Path(), disk.Path(), true));

	// The last node is the one before the end marker, here the hard drive node that HardDrive()
	// appended.
	const EFI_DEVICE_PATH* last = efi_device_path_last_node(partition.Path());
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(efi_device_path_type(last), EFI_DEVICE_PATH_TYPE_MEDIA);

	// a node shorter than its own header, or a path without an end
	FakeDevicePath broken;
	broken.PciRoot();
	EFI_DEVICE_PATH* path = broken.Path();
	// A node's length includes its 4-byte header, so stepping by 2 would land inside the node.
	// Such a path has length 0, no last node, and does not even equal itself.
	path->Length[0] = 2;
	EXPECT_EQ(efi_device_path_length(path), 0u);
	EXPECT_EQ(efi_device_path_last_node(path), nullptr);
	EXPECT_FALSE(efi_device_path_compare(path, path, false));
	std::vector<uint8> endless(8192, 0);
	endless[0] = 1;
	endless[1] = 1;
	// Fills the buffer with 2048 nodes of 4 bytes and no end marker. The walk has to give up and
	// report 0 instead of running on past the buffer.
	for (size_t i = 0; i + 4 <= endless.size(); i += 4) {
		endless[i] = 1;
		endless[i + 2] = 4;
	}
	EXPECT_EQ(efi_device_path_length((EFI_DEVICE_PATH*)endless.data()), 0u);
}


TEST_F(DevicesTest, BootDeviceIsTheWholeDiskOfTheLoaderImage)
{
	// The loader's image sits on the ESP's handle, not the disk's, so the lookup has to get from
	// the partition to the disk that holds it.
	FakeBlockDevice& boot = AddBootDisk(MakeGPTDisk("boot.img"));
	AddDisk(MakeMBRDisk("second.img"), 1);

	ASSERT_EQ(platform_add_boot_device(&fArgs, &gBootDevices), V_OK);
	ASSERT_EQ(gBootDevices.Count(), 1);
	EfiDevice* device = static_cast<EfiDevice*>(gBootDevices.First());
	// the path ends after the disk's SATA node, not with the partition
	EXPECT_TRUE(SamePath(device->DevicePath(), boot.DevicePath()));
	// The size tells the two handles apart as well: the disk has 64 MiB, the ESP only 16384
	// blocks, or 8 MiB.
	EXPECT_EQ(device->BlockIO(), boot.BlockIO());
	EXPECT_EQ(device->Size(), 64 * kMiB);
}


// A virtio-blk disk is a PCI function of its own: its path has no bus or
// disk interface node, PciRoot/Pci(4) for the disk and PciRoot/Pci(4)/HD(..)
// for its partitions. It is found as the boot device and as another disk.
TEST_F(DevicesTest, DisksWithoutAnInterfaceNodeAreFound)
{
	std::string bootImage = MakeGPTDisk("boot.img");
	FakeDevicePath bootPath;
	bootPath.PciRoot().Pci(4);
	fDisks.push_back(std::make_unique<FakeBlockDevice>(
		fEnvironment.Firmware(), bootImage, bootPath));
	FakeBlockDevice& boot = *fDisks.back();
	// The partition path starts as a copy, so adding the hard drive node leaves bootPath naming
	// the whole disk.
	FakeDevicePath espPath = bootPath;
	espPath.HardDrive(1, 2048, 16384);
	fDisks.push_back(std::make_unique<FakeBlockDevice>(
		fEnvironment.Firmware(), bootImage, espPath, 512, 2048 * 512,
		16384 * 512));
	fake_set_loaded_image_device(fEnvironment.Firmware(),
		fDisks.back()->Handle());
	FakeDevicePath secondPath;
	secondPath.PciRoot().Pci(5);
	fDisks.push_back(std::make_unique<FakeBlockDevice>(
		fEnvironment.Firmware(), MakeMBRDisk("second.img"), secondPath));
	FakeBlockDevice& second = *fDisks.back();

	ASSERT_EQ(platform_add_boot_device(&fArgs, &gBootDevices), V_OK);
	ASSERT_EQ(gBootDevices.Count(), 1);
	EfiDevice* device = static_cast<EfiDevice*>(gBootDevices.First());
	EXPECT_TRUE(SamePath(device->DevicePath(), boot.DevicePath()));
	EXPECT_EQ(device->BlockIO(), boot.BlockIO());
	EXPECT_EQ(device->Size(), 64 * kMiB);

	// The ESP has a block device handle too, but must not show up in the list. The boot disk stays
	// first and the second disk follows it.
	ASSERT_EQ(platform_add_block_devices(&fArgs, &gBootDevices), V_OK);
	std::vector<EFI_BLOCK_IO*> blockIOs;
	for (Node* node = gBootDevices.First(); node != nullptr;
			node = gBootDevices.GetNext(node))
		blockIOs.push_back(static_cast<EfiDevice*>(node)->BlockIO());
	EXPECT_EQ(blockIOs, (std::vector<EFI_BLOCK_IO*>{ boot.BlockIO(),
		second.BlockIO() }));
	fake_set_loaded_image_device(fEnvironment.Firmware(), nullptr);
}


TEST_F(DevicesTest, NoBootDeviceWithoutADiskBehindTheImage)
{
	const struct {
		const char*	what;
		int			setup;
	} kCases[] = {
		{ "no loaded image protocol", 0 },
		{ "an image path without a disk node", 1 },
		{ "a disk without a medium", 2 },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		// Releases the previous case's nodes and restarts the loader's state. gtest calls it again
		// after the test, which works because fNodes is emptied each time.
		TearDown();
		std::string image = MakeGPTDisk("boot.img");
		if (testCase.setup == 1) {
			FakeDevicePath path;
			// Pci(3) is the whole path here. Unlike Pci(4)/HD(..) in the test above, no partition
			// node follows from which a disk could be derived.
			path.PciRoot().Pci(3);
			fDisks.push_back(std::make_unique<FakeBlockDevice>(
				fEnvironment.Firmware(), image, path));
			fake_set_loaded_image_device(fEnvironment.Firmware(),
				fDisks.back()->Handle());
		} else if (testCase.setup == 2) {
			// AddBootDisk() returns the whole disk, so the medium disappears there and not on the
			// ESP handle the image was loaded from.
			AddBootDisk(image).Media().MediaPresent = false;
		}
		EXPECT_EQ(platform_add_boot_device(&fArgs, &gBootDevices),
			V_ENTRY_NOT_FOUND);
		EXPECT_TRUE(gBootDevices.IsEmpty());
		fake_set_loaded_image_device(fEnvironment.Firmware(), nullptr);
	}
}


TEST_F(DevicesTest, BlockDevicesAddEveryOtherDiskOnce)
{
	FakeBlockDevice& boot = AddBootDisk(MakeGPTDisk("boot.img"));
	FakeBlockDevice& second = AddDisk(MakeMBRDisk("second.img"), 1);
	FakeBlockDevice& empty = AddDisk(MakeMBRDisk("empty.img"), 2);
	empty.Media().MediaPresent = false;

	ASSERT_EQ(platform_add_boot_device(&fArgs, &gBootDevices), V_OK);
	ASSERT_EQ(platform_add_block_devices(&fArgs, &gBootDevices), V_OK);
	// The repeated call must find both disks already listed and add nothing, while the drive
	// without a medium is skipped both times.
	ASSERT_EQ(platform_add_block_devices(&fArgs, &gBootDevices), V_OK);

	std::vector<EFI_BLOCK_IO*> blockIOs;
	for (Node* node = gBootDevices.First(); node != nullptr;
			node = gBootDevices.GetNext(node))
		blockIOs.push_back(static_cast<EfiDevice*>(node)->BlockIO());
	EXPECT_EQ(blockIOs, (std::vector<EFI_BLOCK_IO*>{ boot.BlockIO(),
		second.BlockIO() }));
}


// A disc is one device, named by the path of the boot image the loader came
// from, however many boot images the firmware reports on it; that it was
// booted from an image is known before the boot volume search starts.
class BootDiscTest : public DevicesTest {
protected:
	// Needs at least one boot image, since bootImages[0] is used in either mode. It returns void
	// because the ASSERT macros leave the function with a plain return.
	void Check(int bootImageCount, bool startedFromImage)
	{
		std::string image = MakeMBRDisk("cd.img");
		FakeBlockDevice* boot = nullptr;
		if (!startedFromImage)
			boot = &AddBootDisk(MakeGPTDisk("boot.img"));
		FakeBlockDevice& medium = AddDisk(image, 3);
		medium.Media().ReadOnly = true;
		std::vector<FakeBlockDevice*> bootImages;
		for (int i = 0; i < bootImageCount; i++) {
			FakeDevicePath path = SataPath(3);
			// Boot images lie back to back: image 0 covers blocks 64 to 2943, image 1 starts at
			// 2944.
			path.CdRom(i, 64 + i * 2880, 2880);
			fDisks.push_back(std::make_unique<FakeBlockDevice>(
				fEnvironment.Firmware(), image, path, 512,
				(64 + i * 2880) * 512, 2880 * 512));
			bootImages.push_back(fDisks.back().get());
		}
		if (startedFromImage) {
			fake_set_loaded_image_device(fEnvironment.Firmware(),
				bootImages[0]->Handle());
		}

		ASSERT_EQ(platform_add_boot_device(&fArgs, &gBootDevices), V_OK);
		// At this point nothing has been registered, so the flag can only come from adding the
		// boot device.
		EXPECT_EQ(gBootVolume.GetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, false),
			startedFromImage);
		// After a hard disk start the disc is already listed behind the boot disk, before
		// platform_add_block_devices() has run.
		ASSERT_EQ(gBootDevices.Count(), startedFromImage ? 1 : 2);
		EfiDevice* disc = static_cast<EfiDevice*>(gBootDevices.Last());
		// The device reads through the whole medium's block I/O, although its path is that of the
		// first boot image.
		EXPECT_EQ(disc->BlockIO(), medium.BlockIO());
		EXPECT_TRUE(SamePath(disc->DevicePath(), bootImages[0]->DevicePath()));
		if (boot != nullptr) {
			EXPECT_EQ(static_cast<EfiDevice*>(gBootDevices.First())->BlockIO(),
				boot->BlockIO());
		}

		// Registering the disc sets the flag even when the loader itself came from the hard disk.
		ASSERT_EQ(platform_register_boot_device(disc), V_OK);
		int32 method;
		ASSERT_EQ(gBootVolume.FindInt32(BOOT_METHOD, &method), V_OK);
		EXPECT_EQ(method, 1);
		EXPECT_TRUE(gBootVolume.GetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, false));

		// every device is already known
		int32 count = gBootDevices.Count();
		ASSERT_EQ(platform_add_block_devices(&fArgs, &gBootDevices), V_OK);
		EXPECT_EQ(gBootDevices.Count(), count);
		fake_set_loaded_image_device(fEnvironment.Firmware(), nullptr);
	}
};


TEST_F(BootDiscTest, StartedFromItsOneBootImage)
{
	Check(1, true);
}


TEST_F(BootDiscTest, StartedFromTheFirstOfTwoBootImages)
{
	Check(2, true);
}


TEST_F(BootDiscTest, StartedFromAHardDiskWithTheDiscInTheDrive)
{
	Check(2, false);
}


TEST_F(DevicesTest, BootPartitionsOfTheBootDisk)
{
	const struct {
		const char*	what;
		bool		damagePrimary;
	} kCases[] = {
		{ "intact tables", false },
		// the table comes from the backup; the disk still holds it
		{ "damaged primary header", true },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		TearDown();
		std::string bootImage = MakeGPTDisk("boot.img");
		std::string otherImage = MakeGPTDisk("other.img");
		if (testCase.damagePrimary) {
			uint8 garbage[4] = { 1, 2, 3, 4 };
			int fd = host_file_open(bootImage.c_str(), 1);
			// Block 1 holds the primary GPT header, and byte 16 begins its checksum. Overwriting
			// it makes the header invalid while the partition entries stay untouched.
			host_file_pwrite(fd, garbage, sizeof(garbage), 512 + 16);
			host_file_close(fd);
		}
		EfiDevice* boot = DeviceFor(AddDisk(bootImage, 0));
		EfiDevice* other = DeviceFor(AddDisk(otherImage, 1));
		EfiDevice* mbr = DeviceFor(AddDisk(MakeMBRDisk("mbr.img"), 2));

		// platform_get_boot_partitions() picks from gPartitions, so the partitions of all three
		// disks have to be added first.
		ASSERT_EQ(add_partitions_for(boot, false, true), V_OK);
		ASSERT_EQ(add_partitions_for(other, false, true), V_OK);
		ASSERT_EQ(add_partitions_for(mbr, false, true), V_OK);
		// 3 + 3 GPT partitions, FAT, logical, extended
		ASSERT_EQ(gPartitions.Count(), 9);

		boot::PartitionArray bootPartitions;
		ASSERT_EQ(platform_get_boot_partitions(&fArgs, boot, &gPartitions,
			&bootPartitions), V_OK);
		// only the system's own type counts on a GPT disk, and only the one
		// on this disk; a PC map partition counts when it lies within it
		std::vector<int64> offsets;
		for (int32 i = 0; i < bootPartitions.Count(); i++)
			offsets.push_back(bootPartitions.ItemAt(i)->offset);
		// The other GPT disk has a system partition at the same offset, so counting it by mistake
		// would show up as 18432 * 512 appearing twice.
		EXPECT_EQ(offsets, (std::vector<int64>{ 18432 * 512, 2048 * 512,
			12288 * 512, 10240 * 512 }));
		// they stay in the partition list
		EXPECT_EQ(gPartitions.Count(), 9);
	}
}


TEST_F(DevicesTest, NoBootPartitionOnADiskOfOtherTypes)
{
	std::string image = Path("linux.img");
	ASSERT_TRUE(Run("truncate -s 16M '" + image + "'"));
	ASSERT_TRUE(Run("sgdisk -o -n 1:2048:0 -t 1:8300 '" + image + "'"));
	EfiDevice* disk = DeviceFor(AddDisk(image, 0));
	// The scan succeeds and does see the Linux partition, so the failure below is due to its type
	// and not to an unreadable table.
	ASSERT_EQ(add_partitions_for(disk, false, true), V_OK);

	boot::PartitionArray bootPartitions;
	EXPECT_EQ(platform_get_boot_partitions(&fArgs, disk, &gPartitions,
		&bootPartitions), V_ENTRY_NOT_FOUND);
	EXPECT_TRUE(bootPartitions.IsEmpty());
}


TEST_F(DevicesTest, DiskIdentifierSamplesTheDisk)
{
	std::string image = MakeGPTDisk("boot.img");
	FakeBlockDevice& disk = AddDisk(image, 0);
	EfiDevice* device = DeviceFor(disk);
	const int64 size = 64 * kMiB;

	// Adds up a block as 128 little-endian 32-bit words, wrapping on overflow: the bytes 1 0 0 0
	// and 0 1 0 0 give 1 + 256 = 257. The cast keeps a top byte of 128 or more from being shifted
	// into the sign bit of an int.
	auto sum_at = [&](int64 offset) {
		std::vector<uint8> sample = FileBytes(image, offset, 512);
		sample.resize(512, 0);
		uint32 sum = 0;
		for (size_t i = 0; i < 512; i += 4) {
			sum += sample[i] | (sample[i + 1] << 8) | (sample[i + 2] << 16)
				| ((uint32)sample[i + 3] << 24);
		}
		return sum;
	};

	std::set<int64> fifthOffsets;
	for (int boot = 0; boot < 5; boot++) {
		ASSERT_EQ(platform_register_boot_device(device), V_OK);
		const void* data;
		int32 dataSize;
		ASSERT_EQ(gBootVolume.FindData(BOOT_VOLUME_DISK_IDENTIFIER, V_RAW_TYPE,
			&data, &dataSize), V_OK);
		// The samples start at byte 19, and each of the five takes 12 bytes, an 8-byte offset and
		// a 4-byte sum: 19 + 5 * 12 = 79.
		ASSERT_EQ(dataSize, 79);
		const uint8* identifier = (const uint8*)data;

		int32 busType, deviceType;
		int64 deviceSize;
		boot_memcpy(&busType, identifier, 4);
		boot_memcpy(&deviceType, identifier + 4, 4);
		// Fields such as this one at byte 11 are not aligned, so they are copied out instead of
		// read through a cast pointer.
		boot_memcpy(&deviceSize, identifier + 11, 8);
		EXPECT_EQ(busType, 0);
		EXPECT_EQ(deviceType, 0);
		EXPECT_EQ(deviceSize, size);

		// For 64 MiB, size / 1024 is 65536, which puts the last two fixed samples at 69632 and
		// 71680.
		const int64 kFixed[4] = { 0, 512, size / 1024 + 4096,
			size / 1024 + 6144 };
		for (int i = 0; i < 5; i++) {
			int64 offset;
			uint32 sum;
			boot_memcpy(&offset, identifier + 19 + i * 12, 8);
			boot_memcpy(&sum, identifier + 19 + i * 12 + 8, 4);
			if (i < 4)
				EXPECT_EQ(offset, kFixed[i]) << i;
			else {
				// The fifth offset is not predictable, so only its block alignment and upper limit
				// are checked; its sum is then verified at whatever offset was stored.
				EXPECT_EQ(offset % 512, 0);
				EXPECT_LT(offset, size);
				fifthOffsets.insert(offset);
			}
			EXPECT_EQ(sum, sum_at(offset)) << i;
		}

		int32 method;
		ASSERT_EQ(gBootVolume.FindInt32(BOOT_METHOD, &method), V_OK);
		EXPECT_EQ(method, 0);
		// With true as the default, a missing field would fail here, so the flag must really be
		// stored as false.
		EXPECT_FALSE(gBootVolume.GetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, true));
	}
	// the fields are replaced, not added again
	VPrivate::KMessageField field;
	ASSERT_EQ(gBootVolume.FindField(BOOT_VOLUME_DISK_IDENTIFIER, &field), V_OK);
	EXPECT_EQ(field.CountElements(), 1);
	// the fifth sample moves from boot to boot
	EXPECT_GT(fifthOffsets.size(), 1u);

	// The same device now counts as booted from an image, just because its medium is read-only.
	// The default is false this time, so the field must be present and true.
	disk.Media().ReadOnly = true;
	ASSERT_EQ(platform_register_boot_device(device), V_OK);
	EXPECT_TRUE(gBootVolume.GetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, false));
}

}	// namespace
