/*
 * The later stages that main drives: settings, menu, kernel and module
 * loading. Each is implemented by its own subsystem.
 */
#ifndef KAVRO_BOOT_STAGES_H
#define KAVRO_BOOT_STAGES_H

#include <boot/packagefs.h>
#include <support/status.h>

struct stage2_args;
class BootVolume;
class Directory;
class PathBlacklist;

status_code add_stage2_driver_settings(stage2_args* args);
status_code user_menu(BootVolume& bootVolume, PathBlacklist& pathBlacklist);
status_code load_kernel(stage2_args* args, BootVolume& volume);
status_code load_modules(stage2_args* args, BootVolume& volume);
status_code load_driver_settings(stage2_args* args, Directory* volume);
status_code apply_boot_settings();

#endif
