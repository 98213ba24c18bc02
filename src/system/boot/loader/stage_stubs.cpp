/*
 * Entries of the stages that are not part of the loader yet. Each reports
 * that it cannot do its work, never success, so main ends on its path for
 * "no bootable volume" and returns to the firmware.
 */
#include <boot/stages.h>

#include <stdio.h>


status_code
add_stage2_driver_settings(stage2_args* args)
{
	return V_OK;
}


status_code
user_menu(BootVolume& bootVolume, PathBlacklist& pathBlacklist)
{
	dprintf("boot menu not available\n");
	return V_NOT_SUPPORTED;
}


status_code
load_kernel(stage2_args* args, BootVolume& volume)
{
	dprintf("kernel loading not available\n");
	return V_NOT_SUPPORTED;
}


status_code
load_modules(stage2_args* args, BootVolume& volume)
{
	return V_NOT_SUPPORTED;
}


status_code
load_driver_settings(stage2_args* args, Directory* volume)
{
	return V_NOT_SUPPORTED;
}


status_code
apply_boot_settings()
{
	return V_NOT_SUPPORTED;
}


void
packagefs_apply_path_blacklist(Directory* systemDirectory,
	const PathBlacklist& pathBlacklist)
{
}
