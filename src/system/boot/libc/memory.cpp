/*
 * Memory block functions. The loader moves whole kernel images and file
 * buffers with these, so the bulk of a block goes a machine word at a time
 * when source and destination share their alignment, four words to a loop
 * pass: under an emulator every pass also pays for its branch and counter,
 * and those are the same for one word as for four.
 */
#include <stdint.h>
#include <string.h>

namespace {

// word accesses into byte buffers of any declared type
typedef uintptr_t __attribute__((may_alias)) word;

const size_t kWordSize = sizeof(word);

inline bool
same_alignment(const void* a, const void* b)
{
	return (((uintptr_t)a ^ (uintptr_t)b) & (kWordSize - 1)) == 0;
}

inline bool
word_aligned(const void* a)
{
	return ((uintptr_t)a & (kWordSize - 1)) == 0;
}

void
copy_forward(uint8_t* dest, const uint8_t* source, size_t length)
{
	if (length >= kWordSize && same_alignment(dest, source)) {
		while (!word_aligned(dest)) {
			*dest++ = *source++;
			length--;
		}
		for (; length >= 4 * kWordSize; length -= 4 * kWordSize) {
			word a = ((const word*)source)[0];
			word b = ((const word*)source)[1];
			word c = ((const word*)source)[2];
			word d = ((const word*)source)[3];
			((word*)dest)[0] = a;
			((word*)dest)[1] = b;
			((word*)dest)[2] = c;
			((word*)dest)[3] = d;
			dest += 4 * kWordSize;
			source += 4 * kWordSize;
		}
		for (; length >= kWordSize; length -= kWordSize) {
			*(word*)dest = *(const word*)source;
			dest += kWordSize;
			source += kWordSize;
		}
	}
	while (length-- > 0)
		*dest++ = *source++;
}

void
copy_backward(uint8_t* dest, const uint8_t* source, size_t length)
{
	dest += length;
	source += length;
	if (length >= kWordSize && same_alignment(dest, source)) {
		while (!word_aligned(dest)) {
			*--dest = *--source;
			length--;
		}
		for (; length >= 4 * kWordSize; length -= 4 * kWordSize) {
			dest -= 4 * kWordSize;
			source -= 4 * kWordSize;
			word d = ((const word*)source)[3];
			word c = ((const word*)source)[2];
			word b = ((const word*)source)[1];
			word a = ((const word*)source)[0];
			((word*)dest)[3] = d;
			((word*)dest)[2] = c;
			((word*)dest)[1] = b;
			((word*)dest)[0] = a;
		}
		for (; length >= kWordSize; length -= kWordSize) {
			dest -= kWordSize;
			source -= kWordSize;
			*(word*)dest = *(const word*)source;
		}
	}
	while (length-- > 0)
		*--dest = *--source;
}

}	// namespace


extern "C" void*
memcpy(void* dest, const void* source, size_t length)
{
	copy_forward((uint8_t*)dest, (const uint8_t*)source, length);
	return dest;
}


extern "C" void*
memmove(void* dest, const void* source, size_t length)
{
	// copying forward is safe unless the destination starts inside the source
	if ((uintptr_t)dest - (uintptr_t)source >= length)
		copy_forward((uint8_t*)dest, (const uint8_t*)source, length);
	else
		copy_backward((uint8_t*)dest, (const uint8_t*)source, length);
	return dest;
}


extern "C" void*
memset(void* dest, int value, size_t length)
{
	uint8_t* bytes = (uint8_t*)dest;
	uint8_t byte = (uint8_t)value;

	if (length >= kWordSize) {
		while (!word_aligned(bytes)) {
			*bytes++ = byte;
			length--;
		}
		word pattern = (word)-1 / 0xff * byte;
		for (; length >= 4 * kWordSize; length -= 4 * kWordSize) {
			((word*)bytes)[0] = pattern;
			((word*)bytes)[1] = pattern;
			((word*)bytes)[2] = pattern;
			((word*)bytes)[3] = pattern;
			bytes += 4 * kWordSize;
		}
		for (; length >= kWordSize; length -= kWordSize) {
			*(word*)bytes = pattern;
			bytes += kWordSize;
		}
	}
	while (length-- > 0)
		*bytes++ = byte;
	return dest;
}


extern "C" int
memcmp(const void* a, const void* b, size_t length)
{
	const uint8_t* left = (const uint8_t*)a;
	const uint8_t* right = (const uint8_t*)b;
	for (size_t i = 0; i < length; i++) {
		if (left[i] != right[i])
			return left[i] - right[i];
	}
	return 0;
}


extern "C" void*
memchr(const void* source, int value, size_t length)
{
	const uint8_t* bytes = (const uint8_t*)source;
	uint8_t byte = (uint8_t)value;
	for (size_t i = 0; i < length; i++) {
		if (bytes[i] == byte)
			return (void*)(bytes + i);
	}
	return NULL;
}
