// The FAT module in the loader's partition scan, as a boot runs it: the
// boot-device pass, then every partition mounted for the menu. By then a
// FAT32 partition has no parent any more, and the PC map takes its boot
// sector for a map of its own (0.5); the FAT module's 0.8 beats that.
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <boot/stage2_args.h>
#include <stdio.h>

#include <string>

#include "fat_fixture.h"

using fixture::quote;
using fixture::shell;

TEST_F(FatTest, FAT32PartitionsAreMountedByTheScan)
{
	std::string volume = Path("volume.img");
	std::string output;
	ASSERT_EQ(make_fat32_image(volume, 40, "-s 1", &output), 0) << output;
	ASSERT_TRUE(fixture::put_file(Path("loader"), "loader"));
	ASSERT_EQ(mtools("mmd -i " + quote(volume) + " ::/EFI ::/EFI/BOOT && mcopy"
		" -i " + quote(volume) + " " + quote(Path("loader"))
		+ " ::/EFI/BOOT/BOOTX64.EFI", &output), 0) << output;

	const struct {
		const char*	what;
		std::string	table;
		const char*	map;
	} kCases[] = {
		{ "an EFI system partition", "sgdisk -o -n 1:2048:+40M -t 1:EF00 "
			"-n 2:0:+2M -t 2:8300", "GUID Partition Map" },
		{ "a FAT32 partition of a PC partition map",
			"printf 'label: dos\\nstart=2048, size=81920, type=c\\n' | sfdisk",
			"Intel Partition Map" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		fEnvironment.Restart();
		fEnvironment.Firmware().ClearSerial();
		std::string disk = Path("disk.img");
		ASSERT_EQ(shell("rm -f " + quote(disk) + " && truncate -s 48M "
			+ quote(disk) + " && " + testCase.table + " " + quote(disk)
			+ " && dd if=" + quote(volume) + " of=" + quote(disk)
			+ " bs=1M seek=1 conv=notrunc status=none", &output), 0) << output;

		HostImageDisk* device = new HostImageDisk(disk, false);
		ASSERT_EQ(add_partitions_for(device, false, true), V_OK);
		device->Release();
		size_t mounting = Log().size();
		stage2_args args = {};
		ASSERT_EQ(mount_file_systems(&args), V_OK);

		ASSERT_EQ(gPartitions.Count(), 1);
		boot::Partition* partition = gPartitions.First();
		EXPECT_EQ(partition->offset, 1024 * 1024);
		EXPECT_STREQ(partition->content_type, "FAT32 Filesystem");
		EXPECT_STREQ(partition->ModuleName(), "file_systems/dosfs/v1");
		EXPECT_TRUE(partition->IsFileSystem());

		// the FAT module mounts it, in the modules' order
		std::string log = Log().substr(mounting);
		char yfs[128];
		snprintf(yfs, sizeof(yfs), "%p Partition::_Mount check for "
			"file_system: YFS Filesystem\r\n%p Partition::_Mount check for "
			"file_system: FAT32 Filesystem\r\ndosfs: mounted a FAT32 volume",
			partition, partition);
		EXPECT_NE(log.find(yfs), std::string::npos) << log;

		int fd = boot_open("/UNKNOWN/EFI/BOOT/BOOTX64.EFI", BOOT_O_RDONLY);
		ASSERT_GE(fd, 0);
		char buffer[16] = {};
		EXPECT_EQ(boot_read(fd, buffer, sizeof(buffer)), 6);
		EXPECT_STREQ(buffer, "loader");
		boot_close(fd);
	}
}
