/* Internals shared by the driver settings loader, parser and writer. */
#ifndef KAVRO_LOADER_DRIVER_SETTINGS_PRIVATE_H
#define KAVRO_LOADER_DRIVER_SETTINGS_PRIVATE_H

#include <boot/driver_settings.h>

#define SETTINGS_HANDLE_MAGIC	0x44727653

// what the load functions hand out as an opaque pointer (32 bytes)
struct settings_handle {
	uint32				magic;
	driver_settings		settings;
	char*				text;		// owned, cut up by the parser; may be null
};

static_assert(sizeof(settings_handle) == 32);

// null for null or a pointer that does not carry the magic
settings_handle* settings_handle_from(void* handle);

// Parses text in place into a tree (the strings point into text). On failure
// nothing is left allocated: V_BAD_DATA, V_ERROR (unbalanced braces),
// V_LINK_LIMIT (blocks too deep) or V_NO_MEMORY.
status_code parse_driver_settings_text(char* text, driver_settings* settings);
void free_driver_parameters(driver_parameter* parameters, int32 count);

#endif
