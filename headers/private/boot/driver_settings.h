/*
 * Driver settings: small texts of named parameters with values and nested
 * blocks, parsed into a tree whose strings point into a private, modified
 * copy of the text.
 *
 * Text format: a parameter is a name, optionally '=' and values separated by
 * blanks, on one line (ended by a line feed or ';'), optionally followed by a
 * block of nested parameters in braces. Words may be quoted with '"' or '\'';
 * a backslash takes the next character literally. '#' starts a comment that
 * runs to the end of the line. A closing brace must be separated from a
 * preceding word by white space. Blocks nest at most 8 deep.
 */
#ifndef KAVRO_BOOT_DRIVER_SETTINGS_H
#define KAVRO_BOOT_DRIVER_SETTINGS_H

#include <support/status.h>

struct driver_settings_file;

struct driver_parameter {
	char*				name;
	int32				value_count;
	char**				values;
	int32				parameter_count;
	driver_parameter*	parameters;
};

struct driver_settings {
	int32				parameter_count;
	driver_parameter*	parameters;
};

// the largest settings file that is read
#define MAX_DRIVER_SETTINGS_FILE_SIZE	32767

// By name: first the settings texts in kernel_args (newest first), then the
// file of that path (a name starting with '/'), or of that name below the
// driver settings directory of the boot volume. Null when none is found or it
// does not parse.
void* load_driver_settings(const char* name);
// the newest settings text of that name in kernel_args, or null
const driver_settings_file* find_kernel_args_settings(const char* name);
// a handle on a copy of that text (null when it does not parse)
void* load_kernel_args_settings(const driver_settings_file* file);
// the whole of an open file
void* load_driver_settings_file(int fd);
// a null text gives an empty handle
void* parse_driver_settings_string(const char* text);
status_code unload_driver_settings(void* handle);
status_code delete_driver_settings(void* handle);

const driver_settings* get_driver_settings(void* handle);

// Top-level lookups; when a name occurs more than once, the last one counts.
// The first value, noArgValue for a parameter without values, fallbackValue
// for a missing parameter or a bad handle.
const char* get_driver_parameter(void* handle, const char* key,
	const char* fallbackValue, const char* noArgValue);
bool get_driver_boolean_parameter(void* handle, const char* key,
	bool fallbackValue, bool noArgValue);
// the top-level parameter itself (the last of that name), or null
const driver_parameter* get_driver_parameter_entry(void* handle,
	const char* key);

// Writes the tree back as text, one parameter a line with tab indentation,
// or on one line ("flat"). *_bufferSize receives the whole text's length;
// V_BUFFER_OVERFLOW when it and its NUL did not fit, in which case the buffer
// holds the longest prefix of whole pieces that did.
status_code get_driver_settings_string(void* handle, char* buffer,
	ssize_t* _bufferSize, bool flat);

#endif
