/*
 * One driver settings text handed to the kernel. The records form a list,
 * newest first, headed by kernel_args::driver_settings; they and their texts
 * live in kernel-arguments memory.
 */
#ifndef KAVRO_BOOT_DRIVER_SETTINGS_FILE_H
#define KAVRO_BOOT_DRIVER_SETTINGS_FILE_H

#include <boot/pointer64.h>

#define DRIVER_SETTINGS_FILE_NAME_LENGTH 32

// Layout (packed, 52 bytes):
//   0  next    next record or null
//   8  name    NUL-terminated, at most 31 characters
//  40  buffer  the text, NUL-terminated
//  48  size    length of the text without the NUL
struct KAVRO_PACKED driver_settings_file {
	Pointer64<driver_settings_file>	next;
	char							name[DRIVER_SETTINGS_FILE_NAME_LENGTH];
	Pointer64<char>					buffer;
	uint32							size;
};

static_assert(sizeof(driver_settings_file) == 52);
static_assert(__builtin_offsetof(driver_settings_file, name) == 8);
static_assert(__builtin_offsetof(driver_settings_file, buffer) == 40);
static_assert(__builtin_offsetof(driver_settings_file, size) == 48);

#endif
