/*
 * The loader's own settings: the file "loader" in the boot volume's driver
 * settings directory, read before the boot menu. Its one parameter is
 * menu_timeout SECONDS, the countdown of the main menu; 0 boots without the
 * menu.
 */
#ifndef KAVRO_BOOT_LOADER_SETTINGS_H
#define KAVRO_BOOT_LOADER_SETTINGS_H

#include <support/status.h>

class BootVolume;
class Directory;

// no countdown: the menu waits for a key
const int32 kNoMenuTimeout = -1;
// longer timeouts are taken for typing errors
const int32 kMaxMenuTimeout = 3600;

// The timeout the settings file of the volume (a boot volume's root) sets,
// or kNoMenuTimeout without a file or a parameter. A file that does not
// parse and a value that is not a whole number from 0 to kMaxMenuTimeout are
// logged and give kNoMenuTimeout.
int32 get_menu_timeout(Directory* volume);

// The timeout of the boot menu for this boot: the boot volume's setting,
// unless no boot volume was found or the boot keys asked for the menu
// (kBootOptionMenuKey in bootOptions).
int32 boot_menu_timeout(BootVolume& bootVolume, uint32 bootOptions);

#endif
