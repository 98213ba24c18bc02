/* Screen and keyboard of the platform console. */
#ifndef KAVRO_BOOT_CONSOLE_H
#define KAVRO_BOOT_CONSOLE_H

#include <support/status.h>

// key codes of console_wait_for_key beyond plain characters
enum {
	kKeyUp = 0x40000000,
	kKeyDown,
	kKeyLeft,
	kKeyRight,
	kKeyPageUp,
	kKeyPageDown,
	kKeyHome,
	kKeyEnd,
	kKeyEscape = 0x1b,
};

// the 16 text colours
enum console_color {
	BLACK, BLUE, GREEN, CYAN, RED, PURPLE, BROWN, GRAY,
	DARK_GRAY, BRIGHT_BLUE, BRIGHT_GREEN, BRIGHT_CYAN, BRIGHT_RED,
	BRIGHT_PURPLE, YELLOW, WHITE
};

status_code console_init(void);
int console_width(void);
int console_height(void);
void console_set_cursor(int32 x, int32 y);
void console_show_cursor(void);
void console_hide_cursor(void);
void console_set_color(int32 foreground, int32 background);
void console_clear_screen(void);
int console_wait_for_key(void);
// waits at most microseconds for a key: true with its code in _key, false
// when the time ran out
bool console_wait_for_key_timeout(uint32 microseconds, int* _key);
// the boot options of a boot key waiting in the keyboard's queue, without
// waiting for one (0 for none, or for another key, which is dropped)
uint32 console_check_boot_keys(void);

#endif
