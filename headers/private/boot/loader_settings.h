/*
 * The loader's own settings: the file "loader" in the boot volume's driver
 * settings directory, read before the boot menu. Its parameters:
 *   menu_timeout SECONDS	the countdown of the main menu; 0 boots without
 *							the menu
 *   boot_key_window MILLISECONDS
 *							how long after the loader's start the boot keys
 *							(Escape, space) are looked for; 0 does not wait
 */
#ifndef KAVRO_BOOT_LOADER_SETTINGS_H
#define KAVRO_BOOT_LOADER_SETTINGS_H

#include <support/status.h>

class Directory;

// no countdown: the menu waits for a key
const int32 kNoMenuTimeout = -1;
// longer timeouts are taken for typing errors
const int32 kMaxMenuTimeout = 3600;

const int32 kDefaultBootKeyWindow = 500;
const int32 kMaxBootKeyWindow = 10000;

struct loader_settings {
	int32	menu_timeout;		// seconds, or kNoMenuTimeout
	int32	boot_key_window;	// milliseconds
};

// The settings file of the volume (a boot volume's root): what it sets, the
// defaults (kNoMenuTimeout, kDefaultBootKeyWindow) for what it does not set,
// and for everything without a volume or a file. A file that does not parse
// and a value that is not a whole number in its range are logged and give
// the default.
loader_settings get_loader_settings(Directory* volume);

// get_loader_settings(volume).menu_timeout
int32 get_menu_timeout(Directory* volume);

// The timeout of the boot menu for this boot: the settings' timeout, unless
// the boot keys asked for the menu (kBootOptionMenuKey in bootOptions).
int32 boot_menu_timeout(const loader_settings& settings, uint32 bootOptions);

#endif
