/*
 * Safe-mode options, looked up in the driver settings. Each settings text
 * handed to the kernel is parsed once, at its first lookup, and kept: the
 * loader asks several questions of the same text.
 */
#include <boot/safemode.h>
#include <boot/driver_settings.h>
#include <boot/driver_settings_file.h>

#include <stdlib.h>
#include <string.h>

namespace {

// The parsed form of a settings text in kernel_args, with the record and a
// copy of the text it was parsed from: a newer text of the name, or a text
// changed in its record, is parsed anew. While kernel_args holds no text of
// the name, the parsed settings file (no record, no copy).
struct KeptSettings {
	const driver_settings_file*	file;
	char*						text;
	uint32						size;
	void*						handle;
};

KeptSettings sSafeModeSettings;
KeptSettings sKernelSettings;


void
forget(KeptSettings& kept)
{
	if (kept.handle != nullptr)
		unload_driver_settings(kept.handle);
	free(kept.text);
	kept = {};
}


bool
is_kept(const KeptSettings& kept, const driver_settings_file* file)
{
	if (kept.handle == nullptr || kept.file != file)
		return false;
	if (file == nullptr)
		return true;
	const char* text = file->buffer;
	return file->size == kept.size
		&& (kept.size == 0 || memcmp(text, kept.text, kept.size) == 0);
}


KeptSettings&
kept_settings_for(const char* name)
{
	return strcmp(name, SAFEMODE_DRIVER_SETTINGS) == 0
		? sSafeModeSettings : sKernelSettings;
}


status_code
get_option(const char* settingsName, const char* parameter, char* buffer,
	size_t* _bufferSize)
{
	void* handle = get_kept_driver_settings(settingsName);
	if (handle == nullptr)
		return V_ENTRY_NOT_FOUND;

	status_code status = V_NAME_NOT_FOUND;
	const char* value = get_driver_parameter(handle, parameter, nullptr,
		nullptr);
	if (value != nullptr) {
		*_bufferSize = strlcpy(buffer, value, *_bufferSize);
		status = V_OK;
	}
	return status;
}

}	// namespace


void*
get_kept_driver_settings(const char* name)
{
	if (name == nullptr || (strcmp(name, SAFEMODE_DRIVER_SETTINGS) != 0
			&& strcmp(name, KERNEL_DRIVER_SETTINGS) != 0))
		return nullptr;

	const driver_settings_file* file = find_kernel_args_settings(name);
	KeptSettings& kept = kept_settings_for(name);
	if (is_kept(kept, file))
		return kept.handle;

	// a failure is not kept: the file may be there at a later lookup
	forget(kept);
	if (file == nullptr) {
		kept.handle = load_driver_settings(name);
		return kept.handle;
	}

	const char* text = file->buffer;
	size_t size = text != nullptr ? file->size : 0;
	kept.text = (char*)malloc(size + 1);
	if (kept.text == nullptr)
		return nullptr;
	memcpy(kept.text, text, size);
	kept.size = size;
	kept.handle = load_kernel_args_settings(file);
	if (kept.handle == nullptr) {
		forget(kept);
		return nullptr;
	}
	kept.file = file;
	return kept.handle;
}


void
safemode_reset()
{
	forget(sSafeModeSettings);
	forget(sKernelSettings);
}


status_code
get_safemode_option(const char* parameter, char* buffer, size_t* _bufferSize)
{
	status_code status = get_option(SAFEMODE_DRIVER_SETTINGS, parameter, buffer,
		_bufferSize);
	if (status != V_OK)
		status = get_option(KERNEL_DRIVER_SETTINGS, parameter, buffer,
			_bufferSize);
	return status;
}


bool
get_safemode_boolean(const char* parameter, bool defaultValue)
{
	char value[16];
	size_t length = sizeof(value);
	if (get_safemode_option(parameter, value, &length) != V_OK)
		return defaultValue;

	// A value that is present but not listed here yields false, not the default.
	return strcasecmp(value, "on") == 0 || strcasecmp(value, "true") == 0
		|| strcasecmp(value, "yes") == 0 || strcasecmp(value, "enabled") == 0
		|| strcmp(value, "1") == 0;
}
