/*
 * The terminal as the machine's screen and keyboard: the firmware
 * substitute's text screen drawn with ANSI colours and cursor moves, and
 * keys read in raw mode. The terminal's own state comes back when the
 * program ends, however it ends.
 */
#ifndef KAVRO_EMU_EMU_TERMINAL_H
#define KAVRO_EMU_EMU_TERMINAL_H

#include <efi.h>

#include <string>

class FakeScreen;

// true when standard input and output are a terminal
bool emu_terminal_available();
// raw input, hidden cursor, a cleared screen; false when it cannot be had
bool emu_terminal_start();
// the terminal as it was, the cursor below the drawn screen; idempotent
void emu_terminal_stop();

// the whole screen, each cell in its colours, and the cursor where the
// firmware has it
void emu_terminal_draw(const FakeScreen& screen, bool cursorVisible);

// the next key from the terminal; false at the end of input. Ctrl-C ends
// the program (reported as interrupted).
bool emu_terminal_read_key(EFI_INPUT_KEY& _key);

// the ANSI escape sequence for an EFI text attribute
std::string emu_ansi_attribute(int attribute);

#endif
