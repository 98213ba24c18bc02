/*
 * dprintf and panic. The log keeps every message that fits in 16 KiB, with a
 * terminating zero after the last one; the serial port gets every message
 * but the details (dprintf_detail) unless debug output is on.
 */
#include <boot/debug.h>

#include <boot/platform.h>
#include <boot/safemode.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "efi_platform.h"

namespace {

char sBuffer[LOADER_LOG_SIZE];
size_t sBufferPosition = 0;

const size_t kMessageBufferSize = 512;


void
log_message(bool toSerial, const char* format, va_list args)
{
	char message[kMessageBufferSize];
	int length = vsnprintf(message, sizeof(message), format, args);

	if (length <= 0)
		return;
	if ((size_t)length >= sizeof(message))
		length = sizeof(message) - 1;

	if (sBufferPosition + length <= sizeof(sBuffer) - 1) {
		memcpy(sBuffer + sBufferPosition, message, length);
		sBufferPosition += length;
		sBuffer[sBufferPosition] = '\0';
	}

	if (toSerial)
		serial_puts(message, length);
}

}	// namespace


extern "C" void
debug_reset(void)
{
	sBufferPosition = 0;
	sBuffer[0] = '\0';
}


extern "C" void
dprintf(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	log_message(true, format, args);
	va_end(args);
}


extern "C" void
dprintf_detail(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	log_message(debug_output_enabled(), format, args);
	va_end(args);
}


extern "C" bool
debug_output_enabled(void)
{
	return get_safemode_boolean("serial_debug_output", false)
		|| get_safemode_boolean("debug_screen", false);
}


extern "C" char*
platform_debug_get_log_buffer(size_t* _size)
{
	if (_size != nullptr)
		*_size = sizeof(sBuffer);
	return sBuffer;
}


extern "C" void
panic(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	if (kBootServices == nullptr) {
		// after the hand-off began there is no console: the serial port
		// gets the message
		char message[kMessageBufferSize];
		vsnprintf(message, sizeof(message), format, args);
		va_end(args);
		dprintf("*** PANIC ***\n%s", message);
		platform_halt();
	}

	if (kSystemTable != nullptr && kSystemTable->ConOut != nullptr)
		platform_switch_to_text_mode();
	puts("*** PANIC ***");
	vprintf(format, args);
	va_end(args);

	platform_halt();
}
