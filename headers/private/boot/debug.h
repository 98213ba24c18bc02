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
