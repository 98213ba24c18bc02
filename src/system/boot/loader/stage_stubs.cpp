/*
 * Entries of the stages that are not part of the loader yet.
 */
#include <boot/BootVolume.h>
#include <boot/stages.h>

#include <stdio.h>


// There is no menu to show yet, so the user cannot choose anything: the
// volume that was found stays the choice. Without one nothing can be chosen,
// and main ends on its path for "no bootable volume".
status_code
user_menu(BootVolume& bootVolume, PathBlacklist& pathBlacklist)
{
	if (bootVolume.RootDirectory() == nullptr) {
		dprintf("boot menu not available, no volume to boot\n");
		return V_NOT_SUPPORTED;
	}
	dprintf("boot menu not available, booting the volume found\n");
	return V_OK;
}


void
packagefs_apply_path_blacklist(Directory* systemDirectory,
	const PathBlacklist& pathBlacklist)
{
}
