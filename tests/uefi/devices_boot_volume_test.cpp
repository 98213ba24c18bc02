// The boot volume search on the boot device and its registration, with a
// file-system module of the test's own over real GPT and MBR disks.
#include <boot/BootVolume.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/platform.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <boot/menu.h>
#include <boot/user_menu.h>

#include "devices_fixture.h"
#include "memory_fs.h"

namespace {

// mounts partitions of the system's type; those at kNoSystemOffset hold
// no "system" directory
int64 sNoSystemOffset = -1;
int sMounts = 0;
// the volumes hold a kernel, so that the boot volume menu lists them
bool sWithKernel = false;


status_code
test_get_file_system(boot::Partition* partition, Directory** _root)
{
	sMounts++;
	if (partition->type == nullptr
		|| boot_strcmp(partition->type, "Vey File System") != 0)
		return V_ERROR;
	MemoryDirectory* root = new MemoryDirectory("volume", 1);
	if (partition->offset != sNoSystemOffset) {
		MemoryDirectory* system = root->AddDirectory("system", 2);
		if (sWithKernel)
			system->AddFile("kernel_x86_64", "ELF", 3);
	}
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
		sWithKernel = false;
		host_set_file_system_modules(kTestFileSystems);
	}

	// the boot volume search and every disk mounted, as before the menu
	void MountAll()
	{
		BootVolume volume;
		ASSERT_EQ(get_boot_file_system(&fArgs, volume), V_OK);
		ASSERT_EQ(mount_file_systems(&fArgs), V_OK);
	}

	static std::vector<Node*> Volumes()
	{
		std::vector<Node*> volumes;
		void* cookie;
		if (gRoot->Open(&cookie, BOOT_O_RDONLY) != V_OK)
			return volumes;
		Node* node;
		while (gRoot->GetNextNode(cookie, &node) == V_OK)
			volumes.push_back(node);
		gRoot->Close(cookie);
		return volumes;
	}

	static std::vector<std::string> VolumeLabels(Menu* menu)
	{
		std::vector<std::string> labels;
		for (int32 i = 0; i < menu->CountItems(); i++) {
			MenuItem* item = menu->ItemAt(i);
			if (item->Target() == user_menu_boot_volume)
				labels.push_back(item->Label());
		}
		return labels;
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


// A disk attached after the loader started (a USB stick at the menu) is
// found by the rescan and its volumes mounted; the volumes mounted before
// stay as they are, and a rescan that finds nothing new changes nothing.
TEST_F(BootVolumeSearchTest, RescanMountsTheDisksAttachedSince)
{
	AddBootDisk(MakeGPTDisk("boot.img"));
	MountAll();
	std::vector<Node*> before = Volumes();
	ASSERT_EQ(before.size(), 1u);

	AddDisk(MakeGPTDisk("stick.img"), 3);
	ASSERT_EQ(rescan_file_systems(&fArgs), V_OK);
	EXPECT_EQ(gBootDevices.Count(), 2);
	std::vector<Node*> after = Volumes();
	ASSERT_EQ(after.size(), 2u);
	EXPECT_EQ(after[0], before[0]);

	int mounts = sMounts;
	ASSERT_EQ(rescan_file_systems(&fArgs), V_OK);
	EXPECT_EQ(Volumes(), after);
	EXPECT_EQ(sMounts, mounts);
}


// "Select Boot Volume" tells volumes of the same name apart by their disk
// and partition; "Rescan volumes" puts the new ones in the menu it was
// chosen in, and stays the item it was.
TEST_F(BootVolumeSearchTest, RescanListsNewVolumesToldApartByDiskAndPartition)
{
	sWithKernel = true;
	AddBootDisk(MakeGPTDisk("boot.img"));
	MountAll();

	Menu* menu = add_boot_volume_menu();
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(VolumeLabels(menu), (std::vector<std::string>{ "volume" }));
	MenuItem* rescan = menu->FindItem("Rescan volumes");
	ASSERT_NE(rescan, nullptr);
	EXPECT_EQ(rescan->Target(), user_menu_rescan_volumes);

	AddDisk(MakeGPTDisk("stick.img"), 3);
	EXPECT_TRUE(user_menu_rescan_volumes(menu, rescan));
	EXPECT_EQ(VolumeLabels(menu), (std::vector<std::string>{
		"volume (disk 1, partition 2)", "volume (disk 2, partition 2)" }));
	EXPECT_EQ(menu->FindItem("Rescan volumes"), rescan);
	int32 count = menu->CountItems();
	ASSERT_GE(count, 5);
	EXPECT_EQ(menu->ItemAt(2)->Type(), MENU_ITEM_SEPARATOR);
	EXPECT_EQ(menu->ItemAt(count - 2), rescan);
	EXPECT_STREQ(menu->ItemAt(count - 1)->Label(), "Return to main menu");
	delete menu;
}


// An unattended boot whose kernel did not load goes on with the next
// mounted volume that holds a kernel, and says so; after the last there is
// none.
TEST_F(BootVolumeSearchTest, NextBootVolumeIsTheNextOneWithAKernel)
{
	std::vector<MemoryDirectory*> volumes;
	for (const char* name : { "A", "B", "C", "D" }) {
		MemoryDirectory* volume = new MemoryDirectory(name, volumes.size() + 1);
		MemoryDirectory* system = volume->AddDirectory("system", 10);
		if (std::string(name) != "B")
			system->AddFile("kernel_x86_64", "ELF", 11);
		ASSERT_EQ(gRoot->AddVolume(volume, nullptr), V_OK);
		volume->Release();
		volumes.push_back(volume);
	}

	BootVolume volume;
	EXPECT_EQ(set_next_boot_volume(volume, volumes[0]), V_OK);
	EXPECT_EQ(volume.RootDirectory(), volumes[2]);
	volume.Unset();
	EXPECT_EQ(set_next_boot_volume(volume, volumes[2]), V_OK);
	EXPECT_EQ(volume.RootDirectory(), volumes[3]);
	volume.Unset();
	EXPECT_EQ(set_next_boot_volume(volume, volumes[3]), V_ENTRY_NOT_FOUND);
	EXPECT_EQ(volume.RootDirectory(), nullptr);

	std::string screen = fEnvironment.Firmware().OutputText();
	std::erase(screen, '\r');
	EXPECT_NE(screen.find("Booting \"C\" instead\nBooting \"D\" instead\n"),
		std::string::npos) << screen;
}
