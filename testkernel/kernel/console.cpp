/*
 * Polled output to the serial port, with no interrupts or queue. Text, numbers and byte dumps all
 * go out through console_char, so they share its waiting and newline handling. Line gathers pieces
 * in its own buffer instead and sends nothing until End.
 */
#include "console.h"

#include "arch.h"

namespace {

const uint16_t kSerialPort = 0x3f8;
const uint16_t kLineStatus = kSerialPort + 5;
const uint8_t kTransmitterEmpty = 0x20;
const uint16_t kDebugExitPort = 0xf4;

const char kDigits[] = "0123456789abcdef";

}	// namespace


void
console_char(char c)
{
	// The nested call gets '\r', not '\n', so it goes no deeper.
	if (c == '\n')
		console_char('\r');
	// A byte written before the transmitter is empty could overwrite one still waiting.
	while ((inb(kLineStatus) & kTransmitterEmpty) == 0)
		cpu_pause();
	outb(kSerialPort, c);
}


void
console_text(const char* text)
{
	while (*text != '\0')
		console_char(*text++);
}


void
console_hex(uint64_t value)
{
	console_text("0x");
	bool started = false;
	for (int shift = 60; shift >= 0; shift -= 4) {
		int digit = (value >> shift) & 0xf;
		// Skips leading zeros but keeps later ones: 0x1f0 prints as 0x1f0, and 0 as 0x0 through
		// the last test.
		if (digit != 0 || started || shift == 0) {
			console_char(kDigits[digit]);
			started = true;
		}
	}
}


void
console_decimal(uint64_t value)
{
	char digits[24];
	int count = 0;
	// Digits come out lowest first, 407 as 7, 0, 4, so they are printed backwards. Testing at the
	// end gives 0 its digit.
	do {
		digits[count++] = '0' + value % 10;
		value /= 10;
	} while (value != 0);
	while (count > 0)
		console_char(digits[--count]);
}


void
console_bytes(const void* data, size_t size)
{
	const uint8_t* bytes = (const uint8_t*)data;
	for (size_t i = 0; i < size; i++) {
		console_char(kDigits[bytes[i] >> 4]);
		console_char(kDigits[bytes[i] & 0xf]);
	}
}


Line&
Line::operator<<(const char* text)
{
	// One byte stays free for the terminator; text beyond it is dropped.
	while (*text != '\0' && fLength < sizeof(fBuffer) - 1)
		fBuffer[fLength++] = *text++;
	fBuffer[fLength] = '\0';
	return *this;
}


Line&
Line::operator<<(uint64_t value)
{
	char digits[24];
	int count = 0;
	do {
		digits[count++] = '0' + value % 10;
		value /= 10;
	} while (value != 0);
	while (count > 0 && fLength < sizeof(fBuffer) - 1)
		fBuffer[fLength++] = digits[--count];
	fBuffer[fLength] = '\0';
	return *this;
}


Line&
Line::Hex(uint64_t value)
{
	*this << "0x";
	bool started = false;
	for (int shift = 60; shift >= 0 && fLength < sizeof(fBuffer) - 1;
			shift -= 4) {
		int digit = (value >> shift) & 0xf;
		if (digit != 0 || started || shift == 0) {
			fBuffer[fLength++] = kDigits[digit];
			started = true;
		}
	}
	fBuffer[fLength] = '\0';
	return *this;
}


void
Line::End()
{
	console_text(fBuffer);
	console_char('\n');
	fLength = 0;
	fBuffer[0] = '\0';
}


void
exit_qemu(uint8_t code)
{
	// 0x10 ends QEMU with status 33, 0x11 with 35.
	outb(kDebugExitPort, code);
	// without the device the machine just stops
	halt_forever();
}
