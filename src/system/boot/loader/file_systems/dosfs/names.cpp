/*
 * Translates entry names in both directions. For display, UTF-16 long-name units become UTF-8, and
 * the two blank-padded 8.3 fields become one string; for a new entry, a string is checked and
 * split back into those fields. The functions share no state and write only to buffers the caller
 * provides, whose sizes they rely on without being told them.
 */
#include "names.h"

#include <string.h>

namespace FATFS {

namespace {

// trailing blanks do not belong to a field's text
size_t
trimmed_length(const char* field, size_t length)
{
	while (length > 0 && field[length - 1] == ' ')
		length--;
	return length;
}


size_t
copy_field(char* buffer, const char* field, size_t length, bool lowerCase)
{
	for (size_t i = 0; i < length; i++) {
		char c = field[i];
		buffer[i] = lowerCase && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
	}
	return length;
}


bool
is_8_3_character(uint8 c)
{
	// Small letters are refused, as is the dot; bytes from 0x80 up pass unchecked.
	if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
		return true;
	// strchr also finds the terminating NUL of its string, so NUL has to be excluded first.
	return c != '\0' && strchr(" `!#$%&'()*-@^_{}~", c) != nullptr;
}


bool
is_8_3_part(const char* text, size_t length)
{
	for (size_t i = 0; i < length; i++) {
		if (!is_8_3_character((uint8)text[i]))
			return false;
	}
	return true;
}

}	// namespace


bool
ConvertNameToUTF8(const uint16* units, uint32 count, char* buffer)
{
	size_t length = 0;
	for (uint32 i = 0; i < count; i++) {
		uint32 c = units[i];
		uint8 bytes[4];
		size_t size;
		if (c < 0x80) {
			bytes[0] = c;
			size = 1;
		} else if (c < 0x800) {
			bytes[0] = 0xC0 | (c >> 6);
			bytes[1] = 0x80 | (c & 0x3F);
			size = 2;
		} else if (c >= 0xD800 && c <= 0xDBFF) {
			if (i + 1 >= count || units[i + 1] < 0xDC00
				|| units[i + 1] > 0xDFFF)
				return false;
			// The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, stored as F0 9F 98
			// 80. The increment consumes the low half, so the loop does not see it again.
			c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
			bytes[0] = 0xF0 | (c >> 18);
			bytes[1] = 0x80 | ((c >> 12) & 0x3F);
			bytes[2] = 0x80 | ((c >> 6) & 0x3F);
			bytes[3] = 0x80 | (c & 0x3F);
			size = 4;
		} else {
			bytes[0] = 0xE0 | (c >> 12);
			bytes[1] = 0x80 | ((c >> 6) & 0x3F);
			bytes[2] = 0x80 | (c & 0x3F);
			size = 3;
		}
		// The limit leaves room for the NUL. After a failure the buffer may hold an unterminated
		// part of the name.
		if (length + size > (size_t)kMaxNameBytes)
			return false;
		memcpy(buffer + length, bytes, size);
		length += size;
	}
	buffer[length] = '\0';
	return true;
}


void
Set8_3Name(const dir_entry& entry, char* buffer)
{
	size_t nameLength = trimmed_length(entry.name, sizeof(entry.name));
	size_t extensionLength = trimmed_length(entry.extension,
		sizeof(entry.extension));

	size_t length = copy_field(buffer, entry.name, nameLength,
		(entry.caseFlags & kLowerCaseBase) != 0);
	// No dot is written for an empty extension. The longest result is 8 + 1 + 3 characters and the
	// NUL, 13 bytes.
	if (extensionLength > 0) {
		buffer[length++] = '.';
		length += copy_field(buffer + length, entry.extension,
			extensionLength, (entry.caseFlags & kLowerCaseExtension) != 0);
	}
	buffer[length] = '\0';
}


status_code
Make8_3Fields(const char* name, char nameField[8], char extensionField[3])
{
	// The first dot splits the name, so "A.B.C" yields the extension "B.C", which the character
	// check then refuses for its dot.
	const char* dot = strchr(name, '.');
	size_t baseLength = dot != nullptr ? (size_t)(dot - name) : strlen(name);
	const char* extension = dot != nullptr ? dot + 1 : "";
	size_t extensionLength = strlen(extension);

	baseLength = trimmed_length(name, baseLength);
	extensionLength = trimmed_length(extension, extensionLength);

	if (baseLength < 1 || baseLength > 8 || extensionLength > 3
		|| !is_8_3_part(name, baseLength)
		|| !is_8_3_part(extension, extensionLength))
		return V_NOT_SUPPORTED;

	// A first byte of 0xE5 would mark the new entry as deleted, and no
	// name begins with a blank: either would lose the file.
	if ((uint8)name[0] == kDeletedEntry || name[0] == ' ')
		return V_NOT_SUPPORTED;

	// The caller's fields are touched only once every check has passed.
	memset(nameField, ' ', 8);
	memset(extensionField, ' ', 3);
	memcpy(nameField, name, baseLength);
	memcpy(extensionField, extension, extensionLength);
	return V_OK;
}

}	// namespace FATFS
