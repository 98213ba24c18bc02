/*
 * Driver settings handles: loading settings texts by name (from the kernel
 * arguments or from a file), lookups and freeing.
 */
#include "driver_settings_private.h"

#include <boot/kernel_args.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kSettingsDirectory = "/boot/home/config/settings";
const char* const kDriverSettingsSubdirectory = "/kernel/drivers/";
const size_t kMaxPathLength = 320;


// takes ownership of text, also on failure
settings_handle*
new_settings(char* text)
{
	settings_handle* handle
		= (settings_handle*)malloc(sizeof(settings_handle));
	if (handle == nullptr) {
		free(text);
		return nullptr;
	}

	handle->magic = SETTINGS_HANDLE_MAGIC;
	// The handle keeps this text until unload_driver_settings() frees it.
	handle->text = text;
	handle->settings.parameter_count = 0;
	handle->settings.parameters = nullptr;

	// A null text skips the parser and still gives a valid handle, one with no parameters.
	if (text != nullptr
		&& parse_driver_settings_text(text, &handle->settings) != V_OK) {
		handle->magic = 0;
		free(text);
		free(handle);
		return nullptr;
	}
	return handle;
}


// The descriptor stays the caller's: it is left open on success and on failure alike.
void*
load_driver_settings_from_file(int fd)
{
	struct stat stat;
	// An empty file gives no handle, unlike an empty kernel arguments record, which
	// load_kernel_args_settings() still passes on as an empty text.
	if (fstat(fd, &stat) != 0 || stat.st_size <= 0
		|| stat.st_size > MAX_DRIVER_SETTINGS_FILE_SIZE)
		return nullptr;

	size_t size = stat.st_size;
	// One byte more than the file, for the terminator: the parser is given no length.
	char* text = (char*)malloc(size + 1);
	if (text == nullptr)
		return nullptr;

	// the whole file, wherever the descriptor's position is
	size_t bytesRead = 0;
	while (bytesRead < size) {
		// A call may return less than was asked for. If the first one yields 600 of 1000 bytes,
		// the next asks for 400 at offset 600.
		ssize_t result = read_pos(fd, bytesRead, text + bytesRead,
			size - bytesRead);
		if (result <= 0)
			break;
		bytesRead += result;
	}
	// An error or an early end leaves a partial text, which is dropped rather than parsed.
	if (bytesRead != size) {
		free(text);
		return nullptr;
	}

	text[size] = '\0';
	return new_settings(text);
}


const driver_parameter*
find_parameter(settings_handle* handle, const char* key)
{
	if (handle == nullptr || key == nullptr)
		return nullptr;

	// the last occurrence of a name counts
	const driver_settings& settings = handle->settings;
	// With the same name at indexes 1 and 4, the search from the end returns index 4. A count of 0
	// starts at -1 and skips the loop. Names are compared with case, unlike the boolean words.
	for (int32 i = settings.parameter_count - 1; i >= 0; i--) {
		if (strcmp(settings.parameters[i].name, key) == 0)
			return &settings.parameters[i];
	}
	return nullptr;
}


// The word list must end with a null pointer, as no count is passed.
bool
matches_any(const char* value, const char* const* words)
{
	for (; *words != nullptr; words++) {
		if (strcasecmp(value, *words) == 0)
			return true;
	}
	return false;
}

}	// namespace


// The result points into the kernel arguments list itself, so callers must not free it.
const driver_settings_file*
find_kernel_args_settings(const char* name)
{
	// record names hold at most 31 characters
	if (name == nullptr || strlen(name) >= DRIVER_SETTINGS_FILE_NAME_LENGTH)
		return nullptr;

	// the list is short and built by the loader itself; the bound only
	// guards against a damaged link
	const driver_settings_file* file = gKernelArgs.driver_settings;
	for (int32 i = 0; file != nullptr && i < 4096; i++, file = file->next) {
		if (strncmp(file->name, name, sizeof(file->name)) == 0)
			return file;
	}
	return nullptr;
}


void*
load_kernel_args_settings(const driver_settings_file* file)
{
	size_t size = file->buffer != nullptr ? file->size : 0;
	// The text is copied because the handle frees its text on unload, while the record stays in
	// the kernel arguments.
	char* text = (char*)malloc(size + 1);
	if (text == nullptr)
		return nullptr;
	memcpy(text, file->buffer, size);
	text[size] = '\0';
	return new_settings(text);
}


settings_handle*
settings_handle_from(void* handle)
{
	settings_handle* settings = (settings_handle*)handle;
	// Null and a wrong magic look the same to callers: lookups then act as if the parameter were
	// absent, and unloading returns V_BAD_VALUE.
	if (settings == nullptr || settings->magic != SETTINGS_HANDLE_MAGIC)
		return nullptr;
	return settings;
}


void*
load_driver_settings(const char* name)
{
	if (name == nullptr)
		return nullptr;

	// A kernel arguments record wins over a file of the same name. If loading it fails, the result
	// is null and the file is not tried.
	const driver_settings_file* file = find_kernel_args_settings(name);
	if (file != nullptr)
		return load_kernel_args_settings(file);

	char path[kMaxPathLength];
	// An absolute path is used as it stands; a plain name such as "foo" becomes
	// "/boot/home/config/settings/kernel/drivers/foo".
	if (name[0] == '/') {
		strlcpy(path, name, sizeof(path));
	} else {
		strlcpy(path, kSettingsDirectory, sizeof(path));
		strlcat(path, kDriverSettingsSubdirectory, sizeof(path));
		strlcat(path, name, sizeof(path));
	}

	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return nullptr;

	void* handle = load_driver_settings_from_file(fd);
	// The handle works on its own copy in memory, so the file is no longer needed.
	close(fd);
	return handle;
}


void*
load_driver_settings_file(int fd)
{
	return load_driver_settings_from_file(fd);
}


void*
parse_driver_settings_string(const char* text)
{
	char* copy = nullptr;
	if (text != nullptr) {
		// The caller keeps its string; the handle needs one it can free.
		copy = strdup(text);
		if (copy == nullptr)
			return nullptr;
	}
	return new_settings(copy);
}


status_code
unload_driver_settings(void* _handle)
{
	settings_handle* handle = settings_handle_from(_handle);
	if (handle == nullptr)
		return V_BAD_VALUE;

	// The parameter array is reached through the handle, so the handle itself goes last.
	free_driver_parameters(handle->settings.parameters,
		handle->settings.parameter_count);
	free(handle->text);
	// a stale pointer to the freed handle must not pass as a handle
	handle->magic = 0;
	free(handle);
	return V_OK;
}


// Frees the handle only; the settings file on disk stays.
status_code
delete_driver_settings(void* handle)
{
	return unload_driver_settings(handle);
}


const driver_settings*
get_driver_settings(void* _handle)
{
	settings_handle* handle = settings_handle_from(_handle);
	// The settings live inside the handle, so this pointer ends with unload_driver_settings().
	return handle != nullptr ? &handle->settings : nullptr;
}


const char*
get_driver_parameter(void* handle, const char* key, const char* fallbackValue,
	const char* noArgValue)
{
	const driver_parameter* parameter
		= find_parameter(settings_handle_from(handle), key);
	if (parameter == nullptr)
		return fallbackValue;
	// A parameter that is present without values is told apart from a missing one. With several
	// values, the first is returned.
	if (parameter->value_count == 0)
		return noArgValue;
	return parameter->values[0];
}


const driver_parameter*
get_driver_parameter_entry(void* handle, const char* key)
{
	return find_parameter(settings_handle_from(handle), key);
}


bool
get_driver_boolean_parameter(void* handle, const char* key,
	bool fallbackValue, bool noArgValue)
{
	static const char* const kTrueWords[]
		= { "true", "yes", "on", "enable", "enabled", nullptr };
	static const char* const kFalseWords[]
		= { "false", "no", "off", "disable", "disabled", nullptr };

	const driver_parameter* parameter
		= find_parameter(settings_handle_from(handle), key);
	if (parameter == nullptr)
		return fallbackValue;
	if (parameter->value_count == 0)
		return noArgValue;

	// Only the first value counts, in any case: "ON" is true, "Disabled" is false. An unknown word
	// such as "maybe" gives fallbackValue, not noArgValue.
	const char* value = parameter->values[0];
	if (strcmp(value, "1") == 0 || matches_any(value, kTrueWords))
		return true;
	if (strcmp(value, "0") == 0 || matches_any(value, kFalseWords))
		return false;
	return fallbackValue;
}
