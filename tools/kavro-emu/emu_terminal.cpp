/*
 * Turns the host terminal into a raw keyboard and a full-screen display. Starting saves the
 * terminal's settings and switches to raw input; drawing builds one string for the whole screen
 * and writes it out; reading gathers bytes until they decode into a key. The saved settings, the
 * started flag and the unread bytes are kept between calls, and the flag decides whether stopping
 * has anything to restore.
 */
#include "emu_terminal.h"

#include <fake_screen.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "emu_keys.h"

namespace {

struct termios sSaved;
bool sStarted = false;
// Bytes read but not yet decoded; one read may bring several keys, and the rest stay here for the
// next call.
std::string sPending;

// EFI colours 0-7 (black, blue, green, cyan, red, magenta, brown, light
// grey) in ANSI's order
const int kAnsiColour[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };


void
write_all(const std::string& text)
{
	size_t done = 0;
	// write() may take part of the text, so the loop sends the rest; on an error the remainder is
	// dropped silently.
	while (done < text.size()) {
		ssize_t written = ::write(STDOUT_FILENO, text.data() + done,
			text.size() - done);
		if (written <= 0)
			return;
		done += written;
	}
}


// waits up to timeout milliseconds for input; false when none came
bool
read_more(int timeout)
{
	struct pollfd descriptor = { STDIN_FILENO, POLLIN, 0 };
	if (poll(&descriptor, 1, timeout) <= 0)
		return false;
	char buffer[64];
	ssize_t bytes = ::read(STDIN_FILENO, buffer, sizeof(buffer));
	if (bytes <= 0)
		return false;
	sPending.append(buffer, bytes);
	return true;
}

}	// namespace


bool
emu_terminal_available()
{
	return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}


bool
emu_terminal_start()
{
	if (sStarted)
		return true;
	if (tcgetattr(STDIN_FILENO, &sSaved) != 0)
		return false;
	struct termios raw = sSaved;
	raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
		| IXON);
	// Without ISIG Ctrl-C arrives as byte 3, which emu_terminal_read_key() has to handle itself.
	raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
	raw.c_cflag |= CS8;
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
		return false;
	sStarted = true;
	atexit(emu_terminal_stop);
	write_all("\x1b[?25l\x1b[2J\x1b[H");
	return true;
}


void
emu_terminal_stop()
{
	if (!sStarted)
		return;
	// Cleared first, so the atexit call after an explicit stop does nothing.
	sStarted = false;
	tcsetattr(STDIN_FILENO, TCSANOW, &sSaved);
	write_all("\x1b[0m\x1b[?25h\r\n");
}


std::string
emu_ansi_attribute(int attribute)
{
	// 0x1f gives foreground 15 and background 1: 90 + 7 and 40 + 4, so \x1b[0;97;44m.
	int foreground = attribute & 0x0f;
	int background = (attribute >> 4) & 0x07;
	return "\x1b[0;" + std::to_string((foreground >= 8 ? 90 : 30)
		+ kAnsiColour[foreground & 7]) + ";"
		+ std::to_string(40 + kAnsiColour[background]) + "m";
}


void
emu_terminal_draw(const FakeScreen& screen, bool cursorVisible)
{
	std::string out = "\x1b[?25l\x1b[H";
	int current = -1;
	for (int row = 0; row < screen.Rows(); row++) {
		out += "\x1b[" + std::to_string(row + 1) + ";1H";
		for (int column = 0; column < screen.Columns(); column++) {
			int attribute = screen.AttributeAt(column, row);
			if (attribute != current) {
				out += emu_ansi_attribute(attribute);
				current = attribute;
			}
			char16_t character = screen.CharAt(column, row);
			// the console's box drawing and arrows, in UTF-8
			switch (character) {
				case 0x2500: out += "\xe2\x94\x80"; break;
				case 0x2502: out += "\xe2\x94\x82"; break;
				case 0x250c: out += "\xe2\x94\x8c"; break;
				case 0x2510: out += "\xe2\x94\x90"; break;
				case 0x2514: out += "\xe2\x94\x94"; break;
				case 0x2518: out += "\xe2\x94\x98"; break;
				case 0x2191: out += "\xe2\x86\x91"; break;
				case 0x2193: out += "\xe2\x86\x93"; break;
				default:
					out += character >= 0x20 && character < 0x7f
						? (char)character : ' ';
			}
		}
	}
	out += "\x1b[0m\x1b[" + std::to_string(screen.CursorRow() + 1) + ";"
		+ std::to_string(screen.CursorColumn() + 1) + "H";
	if (cursorVisible)
		out += "\x1b[?25h";
	write_all(out);
}


bool
emu_terminal_read_key(EFI_INPUT_KEY& _key)
{
	while (true) {
		if (sPending.empty() && !read_more(-1))
			return false;
		if ((unsigned char)sPending[0] == 0x03) {
			// _exit() runs no atexit handlers, so the terminal is restored here.
			emu_terminal_stop();
			write_all("kavro-emu: interrupted\r\n");
			_exit(130);
		}
		size_t used = emu_terminal_key(sPending, true, _key);
		// the rest of an escape sequence comes at once, or not at all
		while (used == 0) {
			// After 50 ms without input more is false, and the decoder has to settle for the bytes
			// it has, such as a lone Escape.
			bool more = read_more(50);
			used = emu_terminal_key(sPending, more, _key);
		}
		sPending.erase(0, used);
		// Bytes that decode to no key are consumed and the wait goes on.
		if (_key.ScanCode != 0 || _key.UnicodeChar != 0)
			return true;
	}
}
