/*
 * Where a boot's time goes: the time-stamp counter at named points of the
 * boot, logged as times since the entry once the clock is calibrated, just
 * before the kernel is entered ("boot phases: ").
 */
#ifndef KAVRO_UEFI_BOOT_PHASES_H
#define KAVRO_UEFI_BOOT_PHASES_H

#include <support/types.h>

// forgets earlier points; counter is the time-stamp counter at the entry
void boot_phases_start(uint64 counter);
// a point of the platform layer's own (the core marks its points through
// platform_mark_boot_phase)
void boot_phase(const char* name);
// one line with every point, in microseconds since the entry
void boot_phases_print();

#endif
