/*
 * String functions of the "C" locale. Comparisons order characters as
 * unsigned bytes.
 */
#include <ctype.h>
#include <stddef.h>
#include <string.h>


// Measures, copies, joins, compares and searches null-terminated strings, keeping no state between
// calls. strlcpy and strncat measure the source first and pass the bytes to memcpy, so their
// buffers must not overlap. The appending functions find the destination's terminator and write
// from there, and strstr tests its candidates with strncmp.
extern "C" size_t
strlen(const char* string)
{
	const char* end = string;
	while (*end != '\0')
		end++;
	return end - string;
}


extern "C" size_t
strnlen(const char* string, size_t maxLength)
{
	size_t length = 0;
	while (length < maxLength && string[length] != '\0')
		length++;
	return length;
}


extern "C" char*
strcpy(char* dest, const char* source)
{
	char* target = dest;
	while ((*target++ = *source++) != '\0')
		;
	return dest;
}


// A source of length or more characters leaves dest without a terminator: "abcd" with length 3
// stores just a, b, c. A shorter one is padded with zeros up to length.
extern "C" char*
strncpy(char* dest, const char* source, size_t length)
{
	size_t i = 0;
	for (; i < length && source[i] != '\0'; i++)
		dest[i] = source[i];
	for (; i < length; i++)
		dest[i] = '\0';
	return dest;
}


extern "C" size_t
strlcpy(char* dest, const char* source, size_t size)
{
	size_t length = strlen(source);
	if (size > 0) {
		// The check above keeps size - 1 from wrapping. With size 4, "hello" is cut to "hel" plus
		// the terminator, yet 5 is returned, so a result >= size tells the caller of the cut.
		size_t count = length < size - 1 ? length : size - 1;
		memcpy(dest, source, count);
		dest[count] = '\0';
	}
	return length;
}


extern "C" size_t
strlcat(char* dest, const char* source, size_t size)
{
	// a destination without a terminator inside the buffer is left alone
	size_t destLength = strnlen(dest, size);
	if (destLength == size)
		return size + strlen(source);
	// Appending "cde" to "ab" with size 4 leaves strlcpy 2 bytes: it stores "c" and returns 3, for
	// a total of 5.
	return destLength + strlcpy(dest + destLength, source, size - destLength);
}


extern "C" char*
strcat(char* dest, const char* source)
{
	strcpy(dest + strlen(dest), source);
	return dest;
}


extern "C" char*
strncat(char* dest, const char* source, size_t length)
{
	char* target = dest + strlen(dest);
	// length limits the source, not dest, which needs room for count more characters and the
	// terminator.
	size_t count = strnlen(source, length);
	memcpy(target, source, count);
	target[count] = '\0';
	return dest;
}


extern "C" int
strcmp(const char* a, const char* b)
{
	const unsigned char* left = (const unsigned char*)a;
	const unsigned char* right = (const unsigned char*)b;
	// Testing left alone is enough, since a right string that ends first differs there.
	while (*left != '\0' && *left == *right) {
		left++;
		right++;
	}
	return *left - *right;
}


extern "C" int
strncmp(const char* a, const char* b, size_t length)
{
	const unsigned char* left = (const unsigned char*)a;
	const unsigned char* right = (const unsigned char*)b;
	for (size_t i = 0; i < length; i++) {
		if (left[i] != right[i] || left[i] == '\0')
			return left[i] - right[i];
	}
	return 0;
}


extern "C" int
strcasecmp(const char* a, const char* b)
{
	const unsigned char* left = (const unsigned char*)a;
	const unsigned char* right = (const unsigned char*)b;
	for (;; left++, right++) {
		int difference = tolower(*left) - tolower(*right);
		if (difference != 0 || *left == '\0')
			return difference;
	}
}


extern "C" int
strncasecmp(const char* a, const char* b, size_t length)
{
	const unsigned char* left = (const unsigned char*)a;
	const unsigned char* right = (const unsigned char*)b;
	for (size_t i = 0; i < length; i++) {
		int difference = tolower(left[i]) - tolower(right[i]);
		if (difference != 0 || left[i] == '\0')
			return difference;
	}
	return 0;
}


extern "C" char*
strchr(const char* string, int character)
{
	char c = (char)character;
	for (;; string++) {
		// Matching before the end test lets a search for '\0' find the terminator.
		if (*string == c)
			return (char*)string;
		if (*string == '\0')
			return NULL;
	}
}


extern "C" char*
strrchr(const char* string, int character)
{
	char c = (char)character;
	const char* found = NULL;
	for (;; string++) {
		if (*string == c)
			found = string;
		if (*string == '\0')
			return (char*)found;
	}
}


extern "C" char*
strstr(const char* string, const char* search)
{
	size_t searchLength = strlen(search);
	if (searchLength == 0)
		return (char*)string;

	for (; *string != '\0'; string++) {
		// strncmp stops at the terminator, so a tail shorter than search is not overrun.
		if (*string == *search && strncmp(string, search, searchLength) == 0)
			return (char*)string;
	}
	return NULL;
}
