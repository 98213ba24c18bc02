/*
 * The loader's own settings file, read from the boot volume before the
 * boot menu.
 */
#include <boot/loader_settings.h>

#include <boot/driver_settings.h>
#include <boot/platform.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kLoaderSettingsPath
	= "home/config/settings/kernel/drivers/loader";
const char* const kMenuTimeout = "menu_timeout";
const char* const kBootKeyWindow = "boot_key_window";


// one value of decimal digits, at most maximum; -1 for anything else
int32
parse_number(const driver_parameter& parameter, int32 maximum)
{
	if (parameter.value_count != 1)
		return -1;
	const char* text = parameter.values[0];
	if (text[0] == '\0')
		return -1;

	int32 number = 0;
	for (const char* c = text; *c != '\0'; c++) {
		if (*c < '0' || *c > '9')
			return -1;
		number = number * 10 + (*c - '0');
		if (number > maximum)
			return -1;
	}
	return number;
}


// the parameter's number when it is set and good; else the default, and a
// bad value is logged
int32
number_setting(void* handle, const char* name, int32 maximum,
	const char* unit, const char* fallback, int32 defaultValue)
{
	const driver_parameter* parameter
		= get_driver_parameter_entry(handle, name);
	if (parameter == nullptr)
		return defaultValue;
	int32 number = parse_number(*parameter, maximum);
	if (number >= 0)
		return number;
	dprintf("loader settings: bad %s \"%s\" (0 to %d %s); %s\n", name,
		parameter->value_count > 0 ? parameter->values[0] : "", (int)maximum,
		unit, fallback);
	return defaultValue;
}

}	// namespace


loader_settings
get_loader_settings(Directory* volume)
{
	loader_settings settings = { kNoMenuTimeout, kDefaultBootKeyWindow };
	if (volume == nullptr)
		return settings;
	int fd = open_from(volume, kLoaderSettingsPath, O_RDONLY);
	if (fd < 0)
		return settings;

	// an empty file sets nothing; the settings reader refuses it
	struct stat stat;
	bool empty = fstat(fd, &stat) == 0 && stat.st_size == 0;
	void* handle = empty ? nullptr : load_driver_settings_file(fd);
	close(fd);
	if (empty)
		return settings;
	if (handle == nullptr) {
		dprintf("loader settings: the file cannot be read or does not "
			"parse; the menu waits for a key\n");
		return settings;
	}

	settings.menu_timeout = number_setting(handle, kMenuTimeout,
		kMaxMenuTimeout, "seconds", "the menu waits for a key",
		kNoMenuTimeout);
	settings.boot_key_window = number_setting(handle, kBootKeyWindow,
		kMaxBootKeyWindow, "milliseconds", "the boot keys are looked for "
		"for half a second", kDefaultBootKeyWindow);
	unload_driver_settings(handle);
	return settings;
}


int32
get_menu_timeout(Directory* volume)
{
	return get_loader_settings(volume).menu_timeout;
}


int32
boot_menu_timeout(const loader_settings& settings, uint32 bootOptions)
{
	if ((bootOptions & kBootOptionMenuKey) != 0)
		return kNoMenuTimeout;
	return settings.menu_timeout;
}
