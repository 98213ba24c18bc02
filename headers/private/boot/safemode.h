/*
 * Safe-mode options: parameters of the "/safemode/" driver settings (the
 * menu's choices), falling back to the kernel's own "kernel" settings.
 */
#ifndef KAVRO_BOOT_SAFEMODE_H
#define KAVRO_BOOT_SAFEMODE_H

#include <support/status.h>

#define SAFEMODE_DRIVER_SETTINGS	"/safemode/"
#define KERNEL_DRIVER_SETTINGS		"kernel"

// Copies the option's value into buffer (truncated like strlcpy) and stores
// its full length in *_bufferSize. V_ENTRY_NOT_FOUND when neither settings
// exist, V_NAME_NOT_FOUND when the parameter is missing or has no value.
status_code get_safemode_option(const char* parameter, char* buffer,
	size_t* _bufferSize);
bool get_safemode_boolean(const char* parameter, bool defaultValue);

#endif
