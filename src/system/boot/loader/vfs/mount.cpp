/*
 * Mounting every partition of every disk, for the boot menu.
 */
#include <boot/BootVolume.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/vfs.h>
#include <stdio.h>


status_code
mount_file_systems(stage2_args* args)
{
	// the boot device was scanned without mounting: mount what it holds now
	boot::PartitionList::Iterator iterator = gPartitions.GetIterator();
	while (boot::Partition* partition = iterator.Next()) {
		if (partition->IsFileSystem())
			continue;
		if (partition->Scan(true, false) < V_OK && !partition->IsFileSystem()) {
			iterator.Remove();
			delete partition;
		}
	}

	status_code status = platform_add_block_devices(args, &gBootDevices);
	if (status < V_OK)
		return status;

	// the devices the boot volume search scanned are in gPartitions already
	for (Node* device = gBootDevices.First(); device != nullptr;
			device = gBootDevices.GetNext(device)) {
		if (!boot_device_was_scanned(device))
			add_partitions_for(device, true, false);
	}

	return gPartitions.IsEmpty() ? V_ENTRY_NOT_FOUND : V_OK;
}


status_code
rescan_file_systems(stage2_args* args)
{
	// the devices known before are mounted already
	Node* last = gBootDevices.Last();
	status_code status = platform_rescan_block_devices(args, &gBootDevices);
	if (status < V_OK)
		return status;

	int32 added = 0;
	for (Node* device = last != nullptr ? gBootDevices.GetNext(last)
				: gBootDevices.First();
			device != nullptr; device = gBootDevices.GetNext(device)) {
		add_partitions_for(device, true, false);
		added++;
	}
	dprintf("rescan: %d new disk%s\n", (int)added, added == 1 ? "" : "s");
	return V_OK;
}
