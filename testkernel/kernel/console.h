/*
 * Output of the test kernel: the COM1 UART by port I/O (the loader left it
 * at 115200 baud), and the end of the run through QEMU's isa-debug-exit
 * device.
 */
#ifndef KAVRO_TESTKERNEL_CONSOLE_H
#define KAVRO_TESTKERNEL_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

// the value written to the debug-exit port; QEMU exits with (value << 1) | 1
#define TEST_KERNEL_PASS	0x10
#define TEST_KERNEL_FAIL	0x11

void console_char(char c);
void console_text(const char* text);
void console_hex(uint64_t value);
void console_decimal(uint64_t value);
// two hex digits per byte, no separators
void console_bytes(const void* data, size_t size);

// A line built from pieces and written at once.
class Line {
public:
	Line& operator<<(const char* text);
	Line& operator<<(uint64_t value);		// decimal
	Line& Hex(uint64_t value);				// 0x...
	void End();								// writes the line

	const char* Text() const { return fBuffer; }

private:
	char	fBuffer[512];
	size_t	fLength = 0;
};

[[noreturn]] void exit_qemu(uint8_t code);

#endif
