// The boot volume search on the boot device and its registration, with a
// file-system module of the test's own over real GPT and MBR disks.
#include <boot/BootVolume.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/platform.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "devices_fixture.h"
#include "memory_fs.h"

namespace {

// mounts partitions of the system's type; those at kNoSystemOffset hold
// no "system" directory
int64 sNoSystemOffset = -1;
int sMounts = 0;


status_code
test_get_file_system(boot::Partition* partition, Directory** _root)
{
	sMounts++;
	if (partition->type == nullptr
		|| boot_strcmp(partition->type, "Vey File System") != 0)
		return V_ERROR;
	MemoryDirectory* root = new MemoryDirectory("volume", 1);
	if (partition->offset != sNoSystemOffset)
		root->AddDirectory("system", 2);
	*_root = root;
	return V_OK;
}


file_system_module_info sTestFileSystem = {
	"test/fs", "Test File System", nullptr, test_get_file_system };
const file_system_module_info* const kTestFileSystems[] = {
	&sTestFileSystem, nullptr };


class BootVolumeSearchTest : public DevicesTest {
protected:
	void SetUp() override
	{
		sNoSystemOffset = -1;
		sMounts = 0;
		host_set_file_system_modules(kTestFileSystems);
	}
};


TEST_F(BootVolumeSearchTest, FindsAndRegistersTheSystemPartitionOfTheBootDisk)
{
	AddBootDisk(MakeGPTDisk("boot.img"));
	AddDisk(MakeMBRDisk("second.img"), 1);

	BootVolume volume;
	ASSERT_EQ(get_boot_file_system(&fArgs, volume), V_OK);
	ASSERT_NE(volume.RootDirectory(), nullptr);
	ASSERT_NE(volume.SystemDirectory(), nullptr);
	EXPECT_FALSE(volume.IsPackaged());
	EXPECT_EQ(get_boot_device(), gBootDevices.First());
	// only the boot partition was offered to the file systems
	EXPECT_EQ(sMounts, 1);

	ASSERT_EQ(register_boot_file_system(volume), V_OK);
	int64 offset;
	ASSERT_EQ(gBootVolume.FindInt64(BOOT_VOLUME_PARTITION_OFFSET, &offset),
		V_OK);
	EXPECT_EQ(offset, 18432 * 512);
	const void* identifier;
	int32 size;
	EXPECT_EQ(gBootVolume.FindData(BOOT_VOLUME_DISK_IDENTIFIER, V_RAW_TYPE,
		&identifier, &size), V_OK);
	EXPECT_FALSE(gBootVolume.GetBool(BOOT_VOLUME_PACKAGED, false));

	// the "boot" link leads to the volume
	struct boot_stat status;
	EXPECT_EQ(boot_get_stat(gRoot, "boot/system", &status), V_OK);
	EXPECT_TRUE(BOOT_S_ISDIR(status.st_mode));

	// mounting everything later skips the boot disk and adds the other
	ASSERT_EQ(mount_file_systems(&fArgs), V_OK);
	EXPECT_EQ(gBootDevices.Count(), 2);
}


TEST_F(BootVolumeSearchTest, AVolumeWithoutSystemIsNoBootVolume)
{
	AddBootDisk(MakeGPTDisk("boot.img"));
	sNoSystemOffset = 18432 * 512;

	BootVolume volume;
	EXPECT_EQ(get_boot_file_system(&fArgs, volume), V_ERROR);
	EXPECT_EQ(volume.RootDirectory(), nullptr);
	EXPECT_EQ(volume.SystemDirectory(), nullptr);
	// the mounted partition stays
	bool mounted = false;
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition))
		mounted |= partition->IsFileSystem();
	EXPECT_TRUE(mounted);
}


TEST_F(BootVolumeSearchTest, PartitionsThatDoNotMountAreDropped)
{
	// an MBR boot disk: every partition within it is a boot partition
	std::string image = MakeMBRDisk("boot.img");
	AddDisk(image, 0);
	FakeBlockDevice& partition = AddPartitionHandle(image, 0, 1, 2048, 8192);
	fake_set_loaded_image_device(fEnvironment.Firmware(), partition.Handle());

	BootVolume volume;
	EXPECT_EQ(get_boot_file_system(&fArgs, volume), V_ERROR);
	EXPECT_EQ(sMounts, 3);
	EXPECT_TRUE(gPartitions.IsEmpty());
}


TEST_F(BootVolumeSearchTest, SetToNeedsASystemDirectory)
{
	MemoryDirectory* root = new MemoryDirectory("volume", 1);
	BootVolume volume;
	EXPECT_EQ(volume.SetTo(nullptr), V_BAD_VALUE);
	EXPECT_EQ(volume.SetTo(root), V_ENTRY_NOT_FOUND);
	EXPECT_EQ(volume.RootDirectory(), nullptr);
	EXPECT_EQ(root->RefCount(), 1);

	root->AddFile("system", "not a directory", 2);
	EXPECT_EQ(volume.SetTo(root), V_ENTRY_NOT_FOUND);

	MemoryDirectory* good = new MemoryDirectory("good", 3);
	good->AddLink("system", "real", 4);
	good->AddDirectory("real", 5);
	ASSERT_EQ(volume.SetTo(good), V_OK);
	EXPECT_EQ(good->RefCount(), 2);
	volume.Unset();
	EXPECT_EQ(good->RefCount(), 1);
	good->Release();
	root->Release();
}

}	// namespace
