/*
 * The loader's own settings file, read from the boot volume before the
 * boot menu.
 */
#include <boot/loader_settings.h>

#include <boot/BootVolume.h>
#include <boot/driver_settings.h>
#include <boot/platform.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lies in the directory that load_driver_settings() walks, so this file is also among those passed
// to the kernel.
const char* const kLoaderSettingsPath
	= "home/config/settings/kernel/drivers/loader";
const char* const kMenuTimeout = "menu_timeout";


// one value of decimal digits, at most kMaxMenuTimeout
int32
parse_timeout(const driver_parameter& parameter)
{
	if (parameter.value_count != 1)
		return kNoMenuTimeout;
	const char* text = parameter.values[0];
	if (text[0] == '\0')
		return kNoMenuTimeout;

	int32 seconds = 0;
	for (const char* c = text; *c != '\0'; c++) {
		if (*c < '0' || *c > '9')
			return kNoMenuTimeout;
		seconds = seconds * 10 + (*c - '0');
		// Checked after each digit, so a long string of digits ends at the first one that takes it
		// over the limit. "30" goes to 3, then 3 * 10 + 0 = 30.
		if (seconds > kMaxMenuTimeout)
			return kNoMenuTimeout;
	}
	return seconds;
}

}	// namespace


int32
get_menu_timeout(Directory* volume)
{
	if (volume == nullptr)
		return kNoMenuTimeout;
	int fd = open_from(volume, kLoaderSettingsPath, O_RDONLY);
	if (fd < 0)
		return kNoMenuTimeout;

	// an empty file sets nothing; the settings reader refuses it
	struct stat stat;
	// When fstat() fails the file counts as not empty, and the settings reader decides.
	bool empty = fstat(fd, &stat) == 0 && stat.st_size == 0;
	void* handle = empty ? nullptr : load_driver_settings_file(fd);
	close(fd);
	if (empty)
		return kNoMenuTimeout;
	if (handle == nullptr) {
		dprintf("loader settings: the file cannot be read or does not "
			"parse; the menu waits for a key\n");
		return kNoMenuTimeout;
	}

	int32 timeout = kNoMenuTimeout;
	const driver_parameter* parameter
		= get_driver_parameter_entry(handle, kMenuTimeout);
	// A file without the setting prints nothing.
	if (parameter != nullptr) {
		timeout = parse_timeout(*parameter);
		if (timeout == kNoMenuTimeout) {
			dprintf("loader settings: bad %s \"%s\" (0 to %d seconds); the "
				"menu waits for a key\n", kMenuTimeout,
				parameter->value_count > 0 ? parameter->values[0] : "",
				(int)kMaxMenuTimeout);
		}
	}
	// Comes after the message above, which still reads the value through parameter.
	unload_driver_settings(handle);
	return timeout;
}


// kBootOptionMenuKey wins over the file, which is then not read. A null root directory gives
// kNoMenuTimeout, so run_boot() can call this even when no boot volume was found.
int32
boot_menu_timeout(BootVolume& bootVolume, uint32 bootOptions)
{
	if ((bootOptions & kBootOptionMenuKey) != 0)
		return kNoMenuTimeout;
	return get_menu_timeout(bootVolume.RootDirectory());
}
