// A whole disk: partition scanning, the boot-volume search, mounting, and
// everything the mounted volumes hold.
#include <boot/BootVolume.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <fake_memory_disk.h>

#include <new>

#include "fuzz_loader.h"


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzRun run;
	// the disk on the first SATA port, the loader's image on it
	FakeDevicePath path;
	path.PciRoot().Pci(0x1F, 2).Sata(0);
	FakeMemoryDisk disk(run.Firmware(), data, size, path);
	fake_set_loaded_image_device(run.Firmware(), disk.Handle());

	if (platform_add_boot_device(run.Args(), &gBootDevices) == V_OK)
		add_partitions_for(gBootDevices.First(), false, true);

	BootVolume* bootVolume = new(std::nothrow) BootVolume;
	if (bootVolume != nullptr
		&& get_boot_file_system(run.Args(), *bootVolume) == V_OK)
		register_boot_file_system(*bootVolume);
	mount_file_systems(run.Args());

	walk_tree(gRoot);

	delete bootVolume;
	run.Finish();
	return 0;
}
