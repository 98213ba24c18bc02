/*
 * Memory block functions. The loader moves whole kernel images and file
 * buffers with these, so the bulk of a block goes a machine word at a time,
 * four words to a loop pass: under an emulator every pass also pays for its
 * branch and counter, and those are the same for one word as for four.
 * Copies store whole words into the aligned destination and load them from
 * wherever the source lies: the loader runs on x86-64 only, which loads a
 * word at any address (a splash row or a piece of a cache line is seldom
 * aligned like its destination).
 */
#include <stdint.h>
#include <string.h>

namespace {

// word accesses into byte buffers of any declared type
typedef uintptr_t __attribute__((may_alias)) word;
// the same at any address
typedef uintptr_t __attribute__((may_alias, aligned(1))) unaligned_word;

const size_t kWordSize = sizeof(word);

inline bool
word_aligned(const void* a)
{
	return ((uintptr_t)a & (kWordSize - 1)) == 0;
}

void
copy_forward(uint8_t* dest, const uint8_t* source, size_t length)
{
	if (length >= kWordSize) {
		while (!word_aligned(dest)) {
			*dest++ = *source++;
			length--;
		}
		// all four loaded before any is stored: memmove copies forward
		// into an overlapping block that starts below the source
		for (; length >= 4 * kWordSize; length -= 4 * kWordSize) {
			word a = ((const unaligned_word*)source)[0];
			word b = ((const unaligned_word*)source)[1];
			word c = ((const unaligned_word*)source)[2];
			word d = ((const unaligned_word*)source)[3];
			((word*)dest)[0] = a;
			((word*)dest)[1] = b;
			((word*)dest)[2] = c;
			((word*)dest)[3] = d;
			dest += 4 * kWordSize;
			source += 4 * kWordSize;
		}
		for (; length >= kWordSize; length -= kWordSize) {
			*(word*)dest = *(const unaligned_word*)source;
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
	if (length >= kWordSize) {
		while (!word_aligned(dest)) {
			*--dest = *--source;
			length--;
		}
		for (; length >= 4 * kWordSize; length -= 4 * kWordSize) {
			dest -= 4 * kWordSize;
			source -= 4 * kWordSize;
			word d = ((const unaligned_word*)source)[3];
			word c = ((const unaligned_word*)source)[2];
			word b = ((const unaligned_word*)source)[1];
			word a = ((const unaligned_word*)source)[0];
			((word*)dest)[3] = d;
			((word*)dest)[2] = c;
			((word*)dest)[1] = b;
			((word*)dest)[0] = a;
		}
		for (; length >= kWordSize; length -= kWordSize) {
			dest -= kWordSize;
			source -= kWordSize;
			*(word*)dest = *(const unaligned_word*)source;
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
