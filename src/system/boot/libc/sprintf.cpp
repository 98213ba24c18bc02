/* The buffer forms of the printf family, all on vsnprintf. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>


extern "C" int
snprintf(char* buffer, size_t size, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	int length = vsnprintf(buffer, size, format, args);
	va_end(args);
	return length;
}


// The caller vouches for the room.
extern "C" int
vsprintf(char* buffer, const char* format, va_list args)
{
	return vsnprintf(buffer, SIZE_MAX, format, args);
}


extern "C" int
sprintf(char* buffer, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	int length = vsprintf(buffer, format, args);
	va_end(args);
	return length;
}
