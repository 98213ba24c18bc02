/*
 * Entries of the stages that are not part of the loader yet. Each reports
 * that it cannot do its work, never success, so main ends on its path for
 * "no bootable volume" and returns to the firmware.
 */
#include <boot/stages.h>

#include <boot/BootVolume.h>
#include <boot/kernel_args.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>


status_code
add_stage2_driver_settings(stage2_args* args)
{
	return V_OK;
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


// The two entries of kernel loading that the boot menu needs, ahead of the
// rest of it: a volume is bootable when it holds a kernel where loading
// looks for one ("system/" lies in the system directory, which BootVolume
// finds), and the menu's settings text becomes a "/safemode/" settings file
// of the kernel.

bool
is_bootable(Directory* volume)
{
	static const char* const kKernelPaths[] = {
		"kernel_x86",
		"kernel_x86_64",
	};

	if (volume->IsEmpty())
		return false;

	BootVolume bootVolume;
	if (bootVolume.SetTo(volume) != V_OK)
		return false;

	for (const char* path : kKernelPaths) {
		int fd = open_from(bootVolume.SystemDirectory(), path, O_RDONLY);
		if (fd >= 0) {
			close(fd);
			return true;
		}
	}
	return false;
}


status_code
add_safe_mode_settings(const char* settings)
{
	if (settings == nullptr || settings[0] == '\0')
		return V_OK;

	size_t length = strlen(settings);
	char* buffer = (char*)kernel_args_malloc(length + 1);
	if (buffer == nullptr)
		return V_NO_MEMORY;
	driver_settings_file* file = (driver_settings_file*)kernel_args_malloc(
		sizeof(driver_settings_file));
	if (file == nullptr) {
		kernel_args_free(buffer);
		return V_NO_MEMORY;
	}

	memcpy(buffer, settings, length + 1);
	memset(file, 0, sizeof(driver_settings_file));
	strlcpy(file->name, "/safemode/", sizeof(file->name));
	file->buffer = buffer;
	file->size = length;
	file->next = gKernelArgs.driver_settings;
	gKernelArgs.driver_settings = file;
	return V_OK;
}
