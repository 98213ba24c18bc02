/*
 * The later stages that main drives: settings, menu, kernel and module
 * loading. Each is implemented by its own subsystem.
 */
#ifndef KAVRO_BOOT_STAGES_H
#define KAVRO_BOOT_STAGES_H

#include <boot/packagefs.h>
#include <support/status.h>

struct stage2_args;
class BootChoices;
class BootVolume;
class Directory;

status_code add_stage2_driver_settings(stage2_args* args);
// Runs the boot menu on the choices so far and leaves the new ones there;
// the kernel receives the safe-mode settings text and the syslog flags of
// every run so far. menuTimeout: the seconds the main menu counts down
// before it goes on booting, when a boot volume is set; negative for none.
status_code user_menu(BootChoices& choices, int32 menuTimeout = -1);
status_code load_kernel(stage2_args* args, BootVolume& volume);
// load_kernel while the boot-key window is still open, for a boot that
// goes on without the menu unless a key changes that. On failure, or once
// dropped, nothing of it is left: no memory, no regions, nothing in the
// kernel arguments, so that the boot after the keys is the one it would
// have been. A failure is not reported; the load after the keys reports it.
// Not done (an error) while a load check is set: checks may count what they
// see.
status_code load_kernel_ahead(stage2_args* args, BootVolume& volume);
void drop_kernel_loaded_ahead();
status_code load_modules(stage2_args* args, BootVolume& volume);
status_code load_driver_settings(stage2_args* args, Directory* volume);
status_code apply_boot_settings();

#endif
