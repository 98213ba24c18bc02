// The host C library behind the oracle wrappers.
#include "host_libc.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>


// Consumes args: the caller must not read further arguments from it and still has to call
// va_end().
extern "C" int
host_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
	return vsnprintf(buffer, size, format, args);
}


extern "C" int
host_snprintf(char* buffer, size_t size, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	// Variable arguments can't be passed on to snprintf(), so the va_list variant does the work.
	int length = vsnprintf(buffer, size, format, args);
	va_end(args);
	return length;
}


// Result is deduced from the function passed in, so one body serves all four conversions.
template<typename Result>
static Result
convert(Result (*function)(const char*, char**, int), const char* string,
	char** end, int base, int* _rangeError)
{
	// The strto functions set errno on failure but never clear it; without this an earlier ERANGE
	// would be reported again.
	errno = 0;
	Result value = function(string, end, base);
	*_rangeError = errno == ERANGE;
	return value;
}


// LONG_MAX may be a parsed value or a clamped one; only *_rangeError tells them apart.
extern "C" long
host_strtol(const char* string, char** end, int base, int* _rangeError)
{
	return convert(strtol, string, end, base, _rangeError);
}


extern "C" unsigned long
host_strtoul(const char* string, char** end, int base, int* _rangeError)
{
	return convert(strtoul, string, end, base, _rangeError);
}


extern "C" long long
host_strtoll(const char* string, char** end, int base, int* _rangeError)
{
	return convert(strtoll, string, end, base, _rangeError);
}


extern "C" unsigned long long
host_strtoull(const char* string, char** end, int base, int* _rangeError)
{
	return convert(strtoull, string, end, base, _rangeError);
}


// Class entries answer zero or nonzero, the two case conversions return the converted character. c
// must be EOF or an unsigned char value.
extern "C" int
host_ctype(const char* name, int c)
{
	static const struct {
		const char*	name;
		int			(*function)(int);
	} kClasses[] = {
		{ "alnum", isalnum }, { "alpha", isalpha }, { "digit", isdigit },
		{ "xdigit", isxdigit }, { "space", isspace }, { "upper", isupper },
		{ "lower", islower }, { "print", isprint }, { "punct", ispunct },
		{ "cntrl", iscntrl }, { "graph", isgraph }, { "toupper", toupper },
		{ "tolower", tolower },
	};
	for (const auto& entry : kClasses) {
		if (strcmp(entry.name, name) == 0)
			return entry.function(c);
	}
	// A misspelt name stops the test program instead of passing for a "no".
	abort();
}


// Only the sign of the result is specified, here and in the string comparisons below, so callers
// shouldn't compare magnitudes.
extern "C" int
host_memcmp(const void* a, const void* b, size_t length)
{
	return memcmp(a, b, length);
}


extern "C" int
host_strcmp(const char* a, const char* b)
{
	return strcmp(a, b);
}


extern "C" int
host_strncmp(const char* a, const char* b, size_t length)
{
	return strncmp(a, b, length);
}


extern "C" int
host_strcasecmp(const char* a, const char* b)
{
	return strcasecmp(a, b);
}


extern "C" int
host_strncasecmp(const char* a, const char* b, size_t length)
{
	return strncasecmp(a, b, length);
}


// The result points into string, or is null. Searching for 0 finds the terminator.
extern "C" const char*
host_strchr(const char* string, int character)
{
	return strchr(string, character);
}


extern "C" const char*
host_strrchr(const char* string, int character)
{
	return strrchr(string, character);
}


// An empty search string matches at the start of string.
extern "C" const char*
host_strstr(const char* string, const char* search)
{
	return strstr(string, search);
}


extern "C" const void*
host_memchr(const void* source, int value, size_t length)
{
	return memchr(source, value, length);
}
