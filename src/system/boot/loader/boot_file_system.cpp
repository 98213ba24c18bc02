/*
 * Finding the boot volume on the boot device, and registering it once the
 * kernel has been loaded from it.
 */
#include <boot/BootVolume.h>

#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/vfs.h>
#include <stdio.h>
#include <string.h>
#include <support/KMessage.h>

namespace {

// the device the boot volume came from
Node* sBootDevice = nullptr;
// how many devices at the start of gBootDevices the search has scanned:
// their partitions are in gPartitions already
int32 sScannedDeviceCount = 0;

}	// namespace


void
boot_volume_reset()
{
	sBootDevice = nullptr;
	sScannedDeviceCount = 0;
	gBootVolume.Unset();
}


Node*
get_boot_device()
{
	return sBootDevice;
}


bool
boot_device_was_scanned(Node* device)
{
	int32 index = 0;
	for (Node* scanned = gBootDevices.First();
			scanned != nullptr && index < sScannedDeviceCount;
			scanned = gBootDevices.GetNext(scanned), index++) {
		if (scanned == device)
			return true;
	}
	return false;
}


status_code
get_boot_file_system(stage2_args* args, BootVolume& bootVolume)
{
	sBootDevice = nullptr;
	sScannedDeviceCount = 0;

	status_code status = platform_add_boot_device(args, &gBootDevices);
	if (status < V_OK)
		return status;

	for (Node* device = gBootDevices.First(); device != nullptr;
			device = gBootDevices.GetNext(device)) {
		// scanned as the boot device, nothing mounted
		sScannedDeviceCount++;
		if (add_partitions_for(device, false, true) != V_OK)
			continue;

		boot::PartitionArray bootPartitions;
		if (platform_get_boot_partitions(args, device, &gPartitions,
				&bootPartitions) != V_OK || bootPartitions.IsEmpty())
			continue;

		for (int32 i = 0; i < bootPartitions.Count(); i++) {
			boot::Partition* partition = bootPartitions.ItemAt(i);

			Directory* root;
			if (partition->Mount(&root, true) != V_OK) {
				dprintf("boot partition at %lld: no file system mounts\n",
					(long long)partition->offset);
				gPartitions.Remove(partition);
				delete partition;
				continue;
			}

			// a mounted partition stays mounted even when it cannot boot
			status = bootVolume.SetTo(root);
			root->Release();
			if (status == V_OK) {
				dprintf("boot volume: partition at %lld\n",
					(long long)partition->offset);
				sBootDevice = device;
				return V_OK;
			}
			dprintf("boot partition at %lld is no boot volume: %s\n",
				(long long)partition->offset, strerror(status));
		}
	}

	return V_ERROR;
}


status_code
register_boot_file_system(BootVolume& bootVolume)
{
	Directory* rootDirectory = bootVolume.RootDirectory();
	if (rootDirectory == nullptr)
		return V_BAD_VALUE;

	status_code status = gRoot->AddLink("boot", rootDirectory);
	if (status != V_OK)
		return status;

	boot::Partition* partition;
	status = gRoot->GetPartitionFor(rootDirectory, &partition);
	if (status != V_OK) {
		dprintf("register_boot_file_system(): could not locate boot volume in "
			"root!\n");
		return status;
	}

	int64 offset = partition->offset;
	gBootVolume.SetData(BOOT_VOLUME_PARTITION_OFFSET, V_INT64_TYPE, &offset,
		sizeof(offset));

	if (bootVolume.IsPackaged()) {
		gBootVolume.SetBool(BOOT_VOLUME_PACKAGED, true);
		const char* stateName = bootVolume.PackagesStateName();
		if (stateName != nullptr)
			gBootVolume.AddString(BOOT_VOLUME_PACKAGES_STATE, stateName);
	}

	Node* device = partition->Device();
	if (device == nullptr) {
		dprintf("register_boot_file_system(): could not get boot device!\n");
		return V_ERROR;
	}

	return platform_register_boot_device(device);
}
