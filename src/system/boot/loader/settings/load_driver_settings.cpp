/*
 * Settings texts for the kernel: the files of the boot volume's driver
 * settings directory, the platform arguments and the menu's safe-mode
 * options, each a driver_settings_file record in kernel-arguments memory.
 * Also the settings that concern the loader itself.
 */
#include <boot/loader.h>

#include <boot/addr_range.h>
#include <boot/boot_notes.h>
#include <boot/driver_settings.h>
#include <boot/kernel_args.h>
#include <boot/safemode.h>
#include <boot/stage2_args.h>
#include <boot/stages.h>
#include <boot/vfs.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kDriverSettingsPath = "home/config/settings/kernel/drivers";


void
push_settings_file(driver_settings_file* file, const char* name, char* text,
	size_t size)
{
	strlcpy(file->name, name, sizeof(file->name));
	file->buffer = text;
	file->size = size;
	file->next = gKernelArgs.driver_settings;
	gKernelArgs.driver_settings = file;
}


// One file of the settings directory; the status says why it was skipped.
status_code
load_settings_file(Directory* directory, const char* name)
{
	struct stat stat;
	int fd = open_with_stat(directory, name, stat);
	if (fd < 0)
		return fd;
	if (stat.st_size < 0) {
		close(fd);
		return V_BAD_DATA;
	}
	size_t size = stat.st_size;

	char* text = (char*)kernel_args_malloc(size + 1);
	if (text == nullptr) {
		close(fd);
		return V_NO_MEMORY;
	}
	if (read(fd, text, size) != (ssize_t)size) {
		kernel_args_free(text);
		close(fd);
		return V_IO_ERROR;
	}
	driver_settings_file* file = (driver_settings_file*)kernel_args_malloc(
		sizeof(driver_settings_file));
	if (file == nullptr) {
		kernel_args_free(text);
		close(fd);
		return V_NO_MEMORY;
	}

	text[size] = '\0';
	push_settings_file(file, name, text, size);
	close(fd);
	return V_OK;
}

}	// namespace


status_code
load_driver_settings(stage2_args* args, Directory* volume)
{
	// the boot goes on without settings it cannot list
	NotedDirectory directory(open_from(volume, kDriverSettingsPath, O_RDONLY),
		"settings", kDriverSettingsPath);
	if (directory.InitCheck() != V_OK)
		return directory.Unlistable() ? V_OK : directory.InitCheck();

	char name[256];
	while (directory.NextEntry(name, sizeof(name))) {
		errno = 0;
		status_code status = load_settings_file(directory.Get(), name);
		// a file whose status cannot be read without a reason is passed over
		// in silence
		if (status != V_OK && status != 0) {
			dprintf("Could not load \"%s\" error %x\n", name, status);
			boot_note("the settings file %s (%s)", name, strerror(status));
		}
	}
	return V_OK;
}


status_code
add_safe_mode_settings(const char* settings)
{
	if (settings == nullptr || settings[0] == '\0')
		return V_OK;

	size_t length = strlen(settings);
	char* text = (char*)kernel_args_malloc(length + 1);
	if (text == nullptr)
		return V_NO_MEMORY;
	driver_settings_file* file = (driver_settings_file*)kernel_args_malloc(
		sizeof(driver_settings_file));
	if (file == nullptr) {
		kernel_args_free(text);
		return V_NO_MEMORY;
	}

	memcpy(text, settings, length + 1);
	push_settings_file(file, SAFEMODE_DRIVER_SETTINGS, text, length);
	return V_OK;
}


status_code
add_stage2_driver_settings(stage2_args* args)
{
	if (args->arguments == nullptr)
		return V_OK;

	for (const char** argument = args->arguments;
			args->argument_count-- != 0 && *argument != nullptr; argument++) {
		dprintf("adding args: '%s'\n", *argument);
		add_safe_mode_settings(*argument);
	}
	return V_OK;
}


status_code
apply_boot_settings()
{
	void* kernelSettings = get_kept_driver_settings(KERNEL_DRIVER_SETTINGS);
	void* safeModeSettings
		= get_kept_driver_settings(SAFEMODE_DRIVER_SETTINGS);

	if ((kernelSettings != nullptr && get_driver_boolean_parameter(
				kernelSettings, "4gb_memory_limit", false, false))
		|| (safeModeSettings != nullptr && get_driver_boolean_parameter(
				safeModeSettings, "4gb_memory_limit", false, false)))
		ignore_physical_memory_ranges_beyond_4gb();
	return V_OK;
}
