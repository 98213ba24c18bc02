/* The diagnostic dump of a message. */
#include "KMessagePrivate.h"

#include <string.h>

namespace VPrivate {


// Integers whose size does not fit their type leave the switch by break and, like types without a
// case, end at the raw address and byte count.
static void
dump_element(KMessage::PrintFunction print, type_code type,
	const void* data, int32 size)
{
	int64 value = 0;
	switch (type) {
		case V_STRING_TYPE:
			// a string element that lacks its terminator is shown up to its
			// size only
			print("\"%.*s\"\n", (int)strnlen((const char*)data, size),
				(const char*)data);
			return;
		case V_BOOL_TYPE:
			print("%s\n", size > 0 && *(const uint8*)data != 0
				? "true" : "false");
			return;
		case V_INT8_TYPE:
			if (size != 1)
				break;
			value = *(const int8*)data;
			// The value is sign-extended to 64 bits, so an int8 of -1 prints as -1
			// (0xffffffffffffffff).
			print("%lld (0x%llx)\n", (long long)value, (long long)value);
			return;
		case V_INT16_TYPE:
			if (size != 2)
				break;
			int16 value16;
			// The element may not be aligned for its type, so its bytes are copied instead of read
			// through a cast pointer.
			memcpy(&value16, data, 2);
			value = value16;
			print("%lld (0x%llx)\n", (long long)value, (long long)value);
			return;
		case V_INT32_TYPE:
			if (size != 4)
				break;
			int32 value32;
			memcpy(&value32, data, 4);
			value = value32;
			print("%lld (0x%llx)\n", (long long)value, (long long)value);
			return;
		case V_INT64_TYPE:
			if (size != 8)
				break;
			memcpy(&value, data, 8);
			print("%lld (0x%llx)\n", (long long)value, (long long)value);
			return;
	}
	print("data at %p, %ld bytes\n", data, (long)size);
}


void
KMessage::Dump(PrintFunction print) const
{
	print("KMessage: buffer: %p (size/capacity: %ld/%ld), flags: %#x\n",
		fBuffer, (long)ContentSize(), (long)fBufferCapacity,
		(unsigned)fFlags);

	KMessageField field;
	while (GetNextField(&field) == V_OK) {
		const char* name = field.Name();
		int padding = 17 - (int)strlen(name);
		// A negative width would make %*s pad to its absolute value: a 20-character name gives -3,
		// hence three stray blanks. A 5-character name gets 12.
		if (padding < 0)
			padding = 0;
		type_code type = field.TypeCode();
		// There is no terminator here; the %.4s below keeps the print within the four characters.
		char typeText[4] = { (char)(type >> 24), (char)(type >> 16),
			(char)(type >> 8), (char)type };
		print("  field: \"%s\"%*s (%.4s): ", name, padding, "", typeText);

		int32 count = field.CountElements();
		// A single element stays on the field's line; none or several end that line first.
		if (count != 1)
			print("\n");
		for (int32 i = 0; i < count; i++) {
			if (count != 1)
				print("    [%2d] ", (int)i);
			int32 size;
			const void* data = field.ElementAt(i, &size);
			dump_element(print, type, data, size);
		}
	}
}


}	// namespace VPrivate
