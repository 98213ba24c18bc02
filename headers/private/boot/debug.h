/* The loader log, the serial port and panic. */
#ifndef KAVRO_BOOT_DEBUG_H
#define KAVRO_BOOT_DEBUG_H

#include <support/types.h>

// size of the in-memory loader log
#define LOADER_LOG_SIZE 16384

#ifdef __cplusplus
extern "C" {
#endif

char* platform_debug_get_log_buffer(size_t* _size);

// A line of detail that every image or entry repeats (a module's program
// header types): logged like dprintf, but sent to the serial port only while
// debug output is on. Each serial write is a firmware call, and a hundred
// modules would make a hundred of them.
void dprintf_detail(const char* format, ...)
	__attribute__((format(__printf__, 1, 2)));
// Whether the boot options asked for debug output (serial or on screen).
bool debug_output_enabled(void);

void serial_init(void);
void serial_enable(void);
void serial_disable(void);
void serial_puts(const char* text, size_t length);
void serial_switch_to_legacy(void);

// For a new run of the loader in the same process: an empty log, and the
// serial port as efi_main finds it (none found yet, firmware output, off).
void debug_reset(void);
void serial_reset(void);

#ifdef __cplusplus
}
#endif

#endif
