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

// The "/safemode/" or "kernel" settings as load_driver_settings finds them
// (the newest text of that name in kernel_args, else the settings file),
// parsed at the first lookup and kept until a newer text of the name
// comes; null when there are none or they do not parse. The handle is the
// kept one: the caller does not unload it.
void* get_kept_driver_settings(const char* name);
// Lets go of the kept settings, for a new run of the loader in the same
// process.
void safemode_reset();

#endif
