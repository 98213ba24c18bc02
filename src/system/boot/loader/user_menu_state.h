/*
 * State of the boot menu (user_menu.cpp) that its other files and the host
 * library's reset see: the boot volume and path blacklist of the running
 * menu, and the settings text, which lives as long as the loader and grows
 * with every menu run (the reset releases it, to start a new run of the
 * loader in the same process).
 */
#ifndef KAVRO_USER_MENU_STATE_H
#define KAVRO_USER_MENU_STATE_H

#include <support/types.h>

class BlacklistRootMenu;
class BootVolume;
class PathBlacklist;

namespace user_menu_state {

// the caller's boot volume and path blacklist while a menu runs, else null
extern BootVolume* sBootVolume;
extern PathBlacklist* sPathBlacklist;
// the submenu of "Blacklist entries" while a menu runs, else null
extern BlacklistRootMenu* sBlacklistRootMenu;

struct SafeModeOptions {
	char*	text;		// null while nothing was ever appended
	size_t	length;
	size_t	capacity;
};

extern SafeModeOptions sSafeModeOptionsBuffer;

void release_safe_mode_options();

}	// namespace user_menu_state

#endif
