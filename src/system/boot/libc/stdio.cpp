/*
 * The loader's C streams. A FILE is a console node in disguise: the console
 * points stdin, stdout and stderr at its nodes once it is up. Until then the
 * streams are null, and output to a null stream is dropped (and reported as
 * a failure, since nothing was written).
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <boot/vfs.h>


FILE* stdin;
FILE* stdout;
FILE* stderr;

// formatted output goes through a buffer of this size; longer text is cut
static const size_t kFormatBufferSize = 512;


static ssize_t
write_stream(FILE* stream, const void* data, size_t length)
{
	if (stream == NULL)
		return EOF;
	return reinterpret_cast<ConsoleNode*>(stream)->Write(data, length);
}


extern "C" int
vfprintf(FILE* stream, const char* format, va_list args)
{
	if (stream == NULL)
		return EOF;

	char buffer[kFormatBufferSize];
	int length = vsnprintf(buffer, sizeof(buffer), format, args);
	if (length < 0)
		return EOF;
	if ((size_t)length >= sizeof(buffer))
		length = sizeof(buffer) - 1;

	ssize_t written = write_stream(stream, buffer, length);
	return written < 0 ? EOF : (int)written;
}


extern "C" int
fprintf(FILE* stream, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	int length = vfprintf(stream, format, args);
	va_end(args);
	return length;
}


extern "C" int
vprintf(const char* format, va_list args)
{
	return vfprintf(stdout, format, args);
}


extern "C" int
printf(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	int length = vfprintf(stdout, format, args);
	va_end(args);
	return length;
}


extern "C" int
fputs(const char* text, FILE* stream)
{
	return write_stream(stream, text, strlen(text)) < 0 ? EOF : 0;
}


extern "C" int
puts(const char* text)
{
	if (fputs(text, stdout) < 0)
		return EOF;
	return fputs("\n", stdout);
}


extern "C" int
fputc(int character, FILE* stream)
{
	unsigned char byte = (unsigned char)character;
	return write_stream(stream, &byte, 1) < 0 ? EOF : byte;
}


extern "C" int
putc(int character, FILE* stream)
{
	return fputc(character, stream);
}


extern "C" int
putchar(int character)
{
	return fputc(character, stdout);
}
