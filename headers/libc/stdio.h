/*
 * The loader's stdio. The streams are console nodes (see boot/vfs.h): the
 * formatting calls format into a 512-byte buffer (at most 511 characters) and
 * hand the text to the node's Write; they do not use the descriptor table.
 */
#ifndef KAVRO_LIBC_STDIO_H
#define KAVRO_LIBC_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifndef EOF
#	define EOF (-1)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct boot_stream FILE;

extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;

int printf(const char* format, ...) __attribute__((format(__printf__, 1, 2)));
int vprintf(const char* format, va_list args);
int fprintf(FILE* stream, const char* format, ...)
	__attribute__((format(__printf__, 2, 3)));
int vfprintf(FILE* stream, const char* format, va_list args);
int sprintf(char* buffer, const char* format, ...)
	__attribute__((format(__printf__, 2, 3)));
int vsprintf(char* buffer, const char* format, va_list args);
int snprintf(char* buffer, size_t size, const char* format, ...)
	__attribute__((format(__printf__, 3, 4)));
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int puts(const char* text);
int fputs(const char* text, FILE* stream);
int fputc(int character, FILE* stream);
int putc(int character, FILE* stream);
int putchar(int character);

/* Diagnostics: the loader log and, while enabled, the serial port. */
void dprintf(const char* format, ...) __attribute__((format(__printf__, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
