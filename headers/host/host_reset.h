/*
 * Host programs run the loader many times in one process: every test starts
 * from a loader as the firmware would start it. host_reset_loader releases
 * what a run of the loader keeps until the hand-off (descriptors, the root
 * file system, partitions, devices, the boot volume message, device paths,
 * the heap, regions, kernel-arguments memory) and puts the loader's global
 * state back to how a new process finds it, the log, the serial port and
 * the disk byte count included; each module resets its own. Call it while
 * the firmware substitute of that run still exists.
 */
#ifndef KAVRO_HOST_HOST_RESET_H
#define KAVRO_HOST_HOST_RESET_H

struct partition_module_info;
struct file_system_module_info;

void host_reset_loader();

// Scanning with other module tables until the next reset (null: the
// loader's own).
void host_set_partition_modules(const partition_module_info* const* modules);
void host_set_file_system_modules(
	const file_system_module_info* const* modules);

#endif
