/*
 * Kernel and module loading from the boot volume, and the settings texts
 * that go to the kernel with them. The entries main calls are in stages.h.
 *
 * Paths below "system/" are opened in the boot volume's system directory
 * (on a packaged volume the root of the mounted system package), all others
 * in its root directory.
 */
#ifndef KAVRO_BOOT_LOADER_H
#define KAVRO_BOOT_LOADER_H

#include <support/status.h>

class BootVolume;
class Directory;

// a descriptor or a negative status
int open_maybe_packaged(BootVolume& volume, const char* path, int openMode);
// whether the volume carries a kernel where load_kernel looks for one
bool is_bootable(Directory* volume);
// loads every file of a module directory; a missing directory is an error
status_code load_modules_from(BootVolume& volume, const char* path);
// a safe-mode settings text ("/safemode/") for the kernel
status_code add_safe_mode_settings(const char* settings);
// forgets a kernel loaded ahead, for a new run in the same process (its
// memory belongs to the firmware)
void loader_reset_loaded_ahead();

#endif
