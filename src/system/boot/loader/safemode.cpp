/* Safe-mode options, looked up in the driver settings. */
#include <boot/safemode.h>
#include <boot/driver_settings.h>

#include <string.h>

namespace {

// Looks up an option in the safe-mode settings and, if it is missing there, in the kernel
// settings. A failed lookup leaves the size untouched, so the second try still has the full
// buffer.
status_code
get_option(const char* settingsName, const char* parameter, char* buffer,
	size_t* _bufferSize)
{
	void* handle = load_driver_settings(settingsName);
	if (handle == nullptr)
		return V_ENTRY_NOT_FOUND;

	status_code status = V_NAME_NOT_FOUND;
	const char* value = get_driver_parameter(handle, parameter, nullptr,
		nullptr);
	// strlcpy returns the full length of the value, so a result not below the old size means the
	// text was cut.
	if (value != nullptr) {
		*_bufferSize = strlcpy(buffer, value, *_bufferSize);
		status = V_OK;
	}

	unload_driver_settings(handle);
	return status;
}

}	// namespace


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
