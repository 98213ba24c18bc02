/*
 * The host library's reset: a new run of the loader in the same process.
 * Each module puts back its own state; the list undoes a run from what it
 * built last to what it built first, so that a module lets go of its
 * objects while the modules below it, and the run's heap, still exist.
 */
#include <host_reset.h>

#include <boot/BootVolume.h>
#include <boot/block_cache.h>
#include <boot/boot_notes.h>
#include <boot/debug.h>
#include <boot/heap.h>
#include <boot/kernel_args.h>
#include <boot/load_check.h>
#include <boot/loader.h>
#include <boot/loader_variables.h>
#include <boot/measured_boot.h>
#include <boot/partitions.h>
#include <boot/safemode.h>
#include <boot/secure_boot.h>
#include <boot/stage2_args.h>
#include <boot/user_menu.h>
#include <boot/vfs.h>

#include "../uefi/acpi.h"
#include "../uefi/counted_device.h"
#include "../uefi/cpu.h"
#include "../uefi/devices.h"
#include "../uefi/mmu.h"
#include "../uefi/smp.h"
#include "../uefi/start.h"
#include "../uefi/video.h"


void
host_reset_loader()
{
	measured_boot_reset();
	safemode_reset();
	boot_notes_reset();
	user_menu_set_notice(nullptr);
	vfs_reset();
	partitions_reset();
	block_cache_reset();
	boot_volume_reset();
	devices_reset();
	video_reset();
	loader_state_reset();
	secure_boot_reset();
	stage2_args args = {};
	heap_release(&args);
	loader_reset_loaded_ahead();
	mmu_reset();
	kernel_args_reset();
	load_check_reset();
	acpi_reset();
	smp_reset();
	start_reset();
	cpu_reset();
	counted_device_reset();
	serial_reset();
	debug_reset();
}


void
host_set_partition_modules(const partition_module_info* const* modules)
{
	partitions_use_partition_modules(modules);
}


void
host_set_file_system_modules(const file_system_module_info* const* modules)
{
	partitions_use_file_system_modules(modules);
}
