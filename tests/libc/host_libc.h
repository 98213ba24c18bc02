/*
 * The host C library as an oracle for the loader's own C routines (which the
 * tests call by their boot_ names): small wrappers that also report how the
 * host signalled range errors.
 */
#ifndef KAVRO_TESTS_HOST_LIBC_H
#define KAVRO_TESTS_HOST_LIBC_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int host_vsnprintf(char* buffer, size_t size, const char* format,
	va_list args);
int host_snprintf(char* buffer, size_t size, const char* format, ...);

// strtol and friends; *_rangeError tells whether the host reported ERANGE
long host_strtol(const char* string, char** end, int base, int* _rangeError);
unsigned long host_strtoul(const char* string, char** end, int base,
	int* _rangeError);
long long host_strtoll(const char* string, char** end, int base,
	int* _rangeError);
unsigned long long host_strtoull(const char* string, char** end, int base,
	int* _rangeError);

// character classes in the "C" locale, by name ("alpha", "digit", ...,
// "upper" for toupper as "toupper")
int host_ctype(const char* name, int c);

int host_memcmp(const void* a, const void* b, size_t length);
int host_strcmp(const char* a, const char* b);
int host_strncmp(const char* a, const char* b, size_t length);
int host_strcasecmp(const char* a, const char* b);
int host_strncasecmp(const char* a, const char* b, size_t length);
const char* host_strchr(const char* string, int character);
const char* host_strrchr(const char* string, int character);
const char* host_strstr(const char* string, const char* search);
const void* host_memchr(const void* source, int value, size_t length);

#ifdef __cplusplus
}
#endif

#endif
