// Settings text: parsed, written back (indented and flat), parsed again; the
// two trees must be the same. The text is also loaded as a file.
#include <boot/driver_settings.h>
#include <boot/vfs.h>
#include <loader_libc.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_loader.h"

namespace {

bool
same_values(const char* a, const char* b)
{
	return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}


bool
same_trees(const driver_parameter* a, int32 aCount, const driver_parameter* b,
	int32 bCount)
{
	if (aCount != bCount)
		return false;
	for (int32 i = 0; i < aCount; i++) {
		if (!same_values(a[i].name, b[i].name)
			|| a[i].value_count != b[i].value_count)
			return false;
		for (int32 j = 0; j < a[i].value_count; j++) {
			if (!same_values(a[i].values[j], b[i].values[j]))
				return false;
		}
		if (!same_trees(a[i].parameters, a[i].parameter_count,
				b[i].parameters, b[i].parameter_count))
			return false;
	}
	return true;
}


// the whole text; a buffer too small for it holds a prefix of it
std::string
write_back(void* handle, bool flat)
{
	// a buffer for the NUL alone tells the length
	ssize_t length = 1;
	char none[1];
	status_code status = get_driver_settings_string(handle, none, &length,
		flat);
	if ((status != V_OK && status != V_BUFFER_OVERFLOW) || length < 0
		|| none[0] != '\0')
		abort();
	std::vector<char> buffer(length + 1);
	ssize_t size = buffer.size();
	if (get_driver_settings_string(handle, buffer.data(), &size, flat) != V_OK
		|| size != length || buffer[length] != '\0'
		|| strlen(buffer.data()) != (size_t)length)
		abort();
	std::string text(buffer.data(), length);

	std::vector<char> half(length / 2 + 1);
	size = half.size();
	status = get_driver_settings_string(handle, half.data(), &size, flat);
	if (length > 0 && (status != V_BUFFER_OVERFLOW || size != length
			|| memchr(half.data(), '\0', half.size()) == nullptr
			|| text.compare(0, strlen(half.data()), half.data()) != 0))
		abort();
	return text;
}


void
round_trip(void* handle)
{
	const driver_settings* settings = get_driver_settings(handle);
	if (settings == nullptr)
		abort();
	for (bool flat : { false, true }) {
		std::string text = write_back(handle, flat);
		void* again = parse_driver_settings_string(text.c_str());
		if (again == nullptr)
			abort();
		const driver_settings* reparsed = get_driver_settings(again);
		if (!same_trees(settings->parameters, settings->parameter_count,
				reparsed->parameters, reparsed->parameter_count))
			abort();
		unload_driver_settings(again);
	}

	// lookups with names the tree has
	for (int32 i = 0; i < settings->parameter_count; i++) {
		const char* name = settings->parameters[i].name;
		get_driver_parameter(handle, name, "fallback", "none");
		get_driver_boolean_parameter(handle, name, false, true);
	}
}

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzRun run(true, false);

	// the parser reads a C string: the text up to its first NUL
	std::string text((const char*)data, size);
	text.resize(strlen(text.c_str()));
	if (void* handle = parse_driver_settings_string(text.c_str())) {
		round_trip(handle);
		unload_driver_settings(handle);
	}

	// the same bytes as a settings file, NULs and all
	MemoryDisk* file = new MemoryDisk(data, size, "settings");
	int fd = open_node(file, BOOT_O_RDONLY);
	if (fd >= 0) {
		if (void* handle = load_driver_settings_file(fd)) {
			round_trip(handle);
			unload_driver_settings(handle);
		}
		boot_close(fd);
	}
	file->Release();

	run.Finish();
	return 0;
}
