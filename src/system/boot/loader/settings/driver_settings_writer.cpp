/* Writes a driver settings tree back as text. */
#include "driver_settings_private.h"

#include <string.h>

namespace {

// Collects the text piece by piece. A piece is written only while the text
// so far and its NUL still fit; the length of the whole text is counted
// regardless.
class SettingsWriter {
public:
	SettingsWriter(char* buffer, size_t size)
		:
		fBuffer(buffer),
		fSize(size),
		fLength(0)
	{
		fBuffer[0] = '\0';
	}

	void Add(const char* text, size_t length)
	{
		if (fLength + length < fSize && fLength + length >= fLength) {
			memcpy(fBuffer + fLength, text, length);
			fBuffer[fLength + length] = '\0';
		} else {
			// nothing after a piece that did not fit may be written
			fSize = 0;
		}
		fLength += length;
	}

	void Add(const char* text) { Add(text, strlen(text)); }
	void Add(char c) { Add(&c, 1); }

	void AddTabs(int32 count)
	{
		for (int32 i = 0; i < count; i++)
			Add('\t');
	}

	// Quoted when the parser would otherwise read it differently. Inside
	// quotes, '"' and '\' are escaped.
	void AddString(const char* string);

	size_t Length() const { return fLength; }

private:
	char*	fBuffer;
	size_t	fSize;
	size_t	fLength;
};


bool
needs_quotes(const char* string)
{
	if (string[0] == '\0')
		return true;
	for (const char* c = string; *c != '\0'; c++) {
		if (strchr(" \t\n\r\v\f;\"'\\={}#", *c) != nullptr)
			return true;
	}
	return false;
}


void
SettingsWriter::AddString(const char* string)
{
	if (string == nullptr)
		return;
	if (!needs_quotes(string)) {
		Add(string);
		return;
	}

	Add('"');
	for (const char* c = string; *c != '\0'; c++) {
		if (*c == '"' || *c == '\\')
			Add('\\');
		Add(*c);
	}
	Add('"');
}


void
write_parameter(SettingsWriter& writer, const driver_parameter& parameter,
	int32 level, bool flat)
{
	if (!flat)
		writer.AddTabs(level);
	writer.AddString(parameter.name);
	if (flat && parameter.value_count > 0)
		writer.Add(" =");
	for (int32 i = 0; i < parameter.value_count; i++) {
		writer.Add(' ');
		writer.AddString(parameter.values[i]);
	}

	if (parameter.parameter_count > 0) {
		writer.Add(" {");
		if (!flat)
			writer.Add('\n');
		for (int32 i = 0; i < parameter.parameter_count; i++) {
			const driver_parameter& child = parameter.parameters[i];
			write_parameter(writer, child, level + 1, flat);
			if (child.parameter_count == 0)
				writer.Add(flat ? "; " : "\n");
		}
		if (!flat) {
			writer.AddTabs(level);
			writer.Add("}\n");
		} else
			writer.Add('}');
	}
}

}	// namespace


status_code
get_driver_settings_string(void* _handle, char* buffer, ssize_t* _bufferSize,
	bool flat)
{
	settings_handle* handle = settings_handle_from(_handle);
	if (handle == nullptr || buffer == nullptr || _bufferSize == nullptr
		|| *_bufferSize <= 0)
		return V_BAD_VALUE;

	SettingsWriter writer(buffer, *_bufferSize);
	const driver_settings& settings = handle->settings;
	for (int32 i = 0; i < settings.parameter_count; i++) {
		const driver_parameter& parameter = settings.parameters[i];
		write_parameter(writer, parameter, 0, flat);
		if (parameter.parameter_count == 0)
			writer.Add(flat ? "; " : "\n");
	}

	bool fits = writer.Length() < (size_t)*_bufferSize;
	*_bufferSize = writer.Length();
	return fits ? V_OK : V_BUFFER_OVERFLOW;
}
