// A whole disk: partition scanning, the boot-volume search, mounting, and
// everything the mounted volumes hold.
#include <boot/BootVolume.h>
#include <boot/driver_settings.h>
#include <boot/partitions.h>
#include <fake_memory_disk.h>

#include <new>

#include <stdio.h>
#include <stdlib.h>

#include "fuzz_loader.h"


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzRun run;
	// the disk on the first SATA port, the loader's image on it
	FakeDevicePath path;
	path.PciRoot().Pci(0x1F, 2).Sata(0);
	uint32_t blockSize = disk_block_size(data, size);
	std::vector<uint8_t> bytes = disk_with_gpt_checksums(data, size, blockSize);
	FakeMemoryDisk disk(run.Firmware(), bytes.data(), bytes.size(), path,
		blockSize);
	fake_set_loaded_image_device(run.Firmware(), disk.Handle());

	// as the loader does it: the boot-volume search scans the boot device,
	// the mount pass everything else
	BootVolume* bootVolume = new(std::nothrow) BootVolume;
	if (bootVolume != nullptr
		&& get_boot_file_system(run.Args(), *bootVolume) == V_OK)
		register_boot_file_system(*bootVolume);
	mount_file_systems(run.Args());

	// the settings files the loader reads from the boot volume
	static const char* const kSettings[] = { "kernel",
		"/boot/system/settings/kernel",
		"/boot/home/config/settings/kernel/drivers/../drivers/kernel" };
	int settingsFound = 0;
	for (const char* name : kSettings) {
		if (void* settings = load_driver_settings(name)) {
			settingsFound++;
			unload_driver_settings(settings);
		}
	}

	if (getenv("KAVRO_FUZZ_TRACE") != nullptr) {
		fprintf(stderr, "boot volume: %s, settings files: %d\n",
			bootVolume != nullptr && bootVolume->RootDirectory() != nullptr
				? "found" : "none", settingsFound);
		for (boot::Partition* partition = gPartitions.First();
				partition != nullptr; partition = gPartitions.GetNext(partition))
			fprintf(stderr, "partition: %p offset %lld size %lld fs %d\n",
				partition, (long long)partition->offset,
				(long long)partition->size, partition->IsFileSystem());
	}
	walk_tree(gRoot);

	delete bootVolume;
	run.Finish();
	return 0;
}
