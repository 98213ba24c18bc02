/*
 * Declares the loader's memory and string routines with C linkage; the copying calls differ in how
 * they treat overlap, termination and truncation.
 */
#ifndef KAVRO_LIBC_STRING_H
#define KAVRO_LIBC_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* dest, const void* source, size_t length);
/* Unlike memcpy, allows the two areas to overlap. */
void* memmove(void* dest, const void* source, size_t length);
void* memset(void* dest, int value, size_t length);
int memcmp(const void* a, const void* b, size_t length);
void* memchr(const void* source, int value, size_t length);

size_t strlen(const char* string);
size_t strnlen(const char* string, size_t maxLength);
char* strcpy(char* dest, const char* source);
/* Adds no NUL when source has length or more characters: "abcd" with length 3 stores just a, b, c. */
char* strncpy(char* dest, const char* source, size_t length);
/* Returns the length of source, so a result of at least size means truncation: "abcdef" with size
   4 stores "abc" and returns 6. */
size_t strlcpy(char* dest, const char* source, size_t size);
size_t strlcat(char* dest, const char* source, size_t size);
char* strcat(char* dest, const char* source);
char* strncat(char* dest, const char* source, size_t length);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t length);
int strcasecmp(const char* a, const char* b);
int strncasecmp(const char* a, const char* b, size_t length);
char* strchr(const char* string, int character);
char* strrchr(const char* string, int character);
char* strstr(const char* string, const char* search);
char* strdup(const char* string);
char* strndup(const char* string, size_t maxLength);

char* strerror(int code);
int strerror_r(int code, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
