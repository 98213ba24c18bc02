/* What the compiler may call for copies and clears of its own. */
#include <stddef.h>

extern "C" void*
memcpy(void* to, const void* from, size_t size)
{
	char* target = (char*)to;
	const char* source = (const char*)from;
	for (size_t i = 0; i < size; i++)
		target[i] = source[i];
	return to;
}


extern "C" void*
memset(void* to, int value, size_t size)
{
	char* target = (char*)to;
	for (size_t i = 0; i < size; i++)
		target[i] = (char)value;
	return to;
}


extern "C" void*
memmove(void* to, const void* from, size_t size)
{
	char* target = (char*)to;
	const char* source = (const char*)from;
	// When target lies above source, an upward copy would overwrite bytes not yet read: moving 4
	// bytes from 100 to 102 would destroy 102 first. Such moves run from the end.
	if (target < source) {
		for (size_t i = 0; i < size; i++)
			target[i] = source[i];
	} else {
		// i stays one above the index, since an unsigned i could not pass below zero to end the
		// loop.
		for (size_t i = size; i > 0; i--)
			target[i - 1] = source[i - 1];
	}
	return to;
}


extern "C" int
memcmp(const void* a, const void* b, size_t size)
{
	// As unsigned bytes, 0x80 against 0x7f gives 1, not a negative result.
	const unsigned char* left = (const unsigned char*)a;
	const unsigned char* right = (const unsigned char*)b;
	for (size_t i = 0; i < size; i++) {
		if (left[i] != right[i])
			return left[i] - right[i];
	}
	return 0;
}
