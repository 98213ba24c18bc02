/*
 * Declares the loader's heap, number parsing and sorting under the standard C names.
 */
#ifndef KAVRO_LIBC_STDLIB_H
#define KAVRO_LIBC_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
/* On failure the old block stays allocated, so keep its pointer until the result is checked. */
void* realloc(void* pointer, size_t newSize);
void free(void* pointer);

long strtol(const char* string, char** end, int base);
unsigned long strtoul(const char* string, char** end, int base);
long long strtoll(const char* string, char** end, int base);
unsigned long long strtoull(const char* string, char** end, int base);
int atoi(const char* string);

void qsort(void* base, size_t count, size_t size,
	int (*compare)(const void*, const void*));

#ifdef __cplusplus
}
#endif

#endif
