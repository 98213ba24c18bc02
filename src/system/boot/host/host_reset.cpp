/*
 * The host library's reset: a new run of the loader in the same process.
 * It undoes what a run keeps until the hand-off, in the order the loader
 * built it up, while the run's heap still exists.
 */
#include <host_reset.h>

#include <boot/BootVolume.h>
#include <boot/block_cache.h>
#include <boot/heap.h>
#include <boot/kernel_args.h>
#include <boot/partitions.h>
#include <boot/stage2_args.h>
#include <boot/vfs.h>
#include <stdlib.h>
#include <string.h>
#include <support/KMessage.h>
#include <unistd.h>

#include "../loader/kernel_args_state.h"
#include "../loader/module_tables_state.h"
#include "../loader/user_menu_state.h"
#include "../uefi/acpi_state.h"
#include "../uefi/cpu.h"
#include "../uefi/device_paths_state.h"
#include "../uefi/mmu_state.h"
#include "../uefi/smp_state.h"
#include "../uefi/start_state.h"
#include "../uefi/video_state.h"


namespace {

void
close_descriptors()
{
	for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++) {
		while (get_node_from(fd) != nullptr)
			close(fd);
	}
}


void
release_root()
{
	if (gRoot == nullptr)
		return;
	gRoot->Release();
	gRoot = nullptr;
}


void
release_partitions_and_devices()
{
	while (boot::Partition* partition = gPartitions.RemoveHead())
		delete partition;
	while (Node* device = gBootDevices.RemoveHead())
		device->Release();
}


void
forget_device_paths(DevicePathList& list)
{
	while (device_path_entry* entry = list.RemoveHead()) {
		free(entry->path);
		delete entry;
	}
}


// The regions' pages belong to the firmware substitute and go with it.
void
forget_regions()
{
	using namespace mmu_state;
	while (memory_region* region = allocated_memory_regions) {
		allocated_memory_regions = region->next;
		delete region;
	}
	next_virtual_address = KERNEL_REGIONS_BASE;
	staging = nullptr;
}


void
forget_kernel_args()
{
	using namespace kernel_args_heap_state;
	sFirstFree = nullptr;
	sFree = kKernelArgsChunkSize;
	sLast = nullptr;
	memset(&gKernelArgs, 0, sizeof(gKernelArgs));
}

// The platform's findings about the machine: ACPI root, clock, start-up
// pages (which belong to the firmware substitute), descriptor table.
void
forget_machine()
{
	acpi_state::sAcpiRsdt = nullptr;
	acpi_state::sAcpiXsdt = nullptr;
	acpi_state::sNumEntries = -1;
	acpi_state::sInitialized = false;
	gTimeConversionFactor = 0;
	smp_state::sStartBlock = 0;
	smp_state::sStartCode = 0;
	start_state::sDescriptorTable = gBootGDT;
	start_state::sDescriptorTableRegister = &gLongGDTR;
}

}	// namespace


void
host_reset_loader()
{
	close_descriptors();
	release_root();
	release_partitions_and_devices();
	block_cache_reset();
	gBootVolume.Unset();
	forget_device_paths(device_paths_state::sMessagingDevices);
	forget_device_paths(device_paths_state::sMediaDevices);
	user_menu_state::release_safe_mode_options();
	video_state::forget();
	stage2_args args = {};
	heap_release(&args);
	forget_regions();
	forget_kernel_args();
	forget_machine();
	host_set_partition_modules(nullptr);
	host_set_file_system_modules(nullptr);
}


void
host_set_partition_modules(const partition_module_info* const* modules)
{
	using namespace module_tables_state;
	sPartitionModules = modules != nullptr ? modules : kPartitionModules;
}


void
host_set_file_system_modules(const file_system_module_info* const* modules)
{
	using namespace module_tables_state;
	sFileSystemModules = modules != nullptr ? modules : kFileSystemModules;
}
