/* UTF-16LE partition names to UTF-8. */
#include <boot/efi_gpt.h>

#include <string.h>


size_t
to_utf8(const uint16* name, size_t length, char* buffer, size_t bufferSize)
{
	if (bufferSize == 0)
		return 0;

	size_t written = 0;
	for (size_t i = 0; i < length; i++) {
		uint16 unit;
		// the name sits unaligned inside packed on-disk entries
		memcpy(&unit, name + i, sizeof(unit));
		if (unit == 0)
			break;

		uint32 codePoint = unit;
		if (unit >= 0xDC00 && unit <= 0xDFFF) {
			// a low surrogate without its high one
			break;
		}
		if (unit >= 0xD800 && unit <= 0xDBFF) {
			if (i + 1 >= length)
				break;
			uint16 low;
			memcpy(&low, name + i + 1, sizeof(low));
			if (low < 0xDC00 || low > 0xDFFF)
				break;
			codePoint = (((uint32)(unit & 0x3FF) << 10) | (low & 0x3FF))
				+ 0x10000;
			i++;
		}

		uint8 bytes[4];
		size_t count;
		if (codePoint < 0x80) {
			bytes[0] = codePoint;
			count = 1;
		} else if (codePoint < 0x800) {
			bytes[0] = 0xC0 | (codePoint >> 6);
			bytes[1] = 0x80 | (codePoint & 0x3F);
			count = 2;
		} else if (codePoint < 0x10000) {
			bytes[0] = 0xE0 | (codePoint >> 12);
			bytes[1] = 0x80 | ((codePoint >> 6) & 0x3F);
			bytes[2] = 0x80 | (codePoint & 0x3F);
			count = 3;
		} else {
			bytes[0] = 0xF0 | (codePoint >> 18);
			bytes[1] = 0x80 | ((codePoint >> 12) & 0x3F);
			bytes[2] = 0x80 | ((codePoint >> 6) & 0x3F);
			bytes[3] = 0x80 | (codePoint & 0x3F);
			count = 4;
		}

		// a code point is written whole or not at all, and one byte always
		// stays free for the terminator
		if (written + count + 1 > bufferSize)
			continue;
		memcpy(buffer + written, bytes, count);
		written += count;
	}

	buffer[written] = '\0';
	return written + 1;
}
