/*
 * The console on the firmware's simple text output and input protocols.
 */
#include <boot/console.h>

#include <boot/platform.h>
#include <boot/vfs.h>
#include <stdio.h>

#include "arch_cpu.h"
#include "efi_platform.h"
#include "start.h"

namespace {

// Puts the loader's standard streams on the firmware's text console and offers the screen and
// keyboard calls around it. console_init picks a text mode, records its size and points stdin,
// stdout and stderr at the two Console objects, whose WriteAt turns bytes into firmware strings.
// Keys take a separate path: the wait and poll functions read the firmware's input protocol
// directly and pass each stroke through translate_key.
class Console : public ConsoleNode {
public:
	// Being constexpr, it lets sInput and sOutput be initialized at compile time, with no start-up
	// constructor needed.
	constexpr Console() {}

	virtual ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize);
	virtual ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize);
};

Console sInput;
Console sOutput;

UINTN sScreenMode = 0;
UINTN sScreenWidth = 80;
UINTN sScreenHeight = 25;

// firmware strings are written in pieces of at most this many units
const size_t kPieceLength = 255;


// Terminates the piece, prints it and resets the caller's length through the reference, so the
// same array can be filled again.
void
output_piece(CHAR16* piece, size_t& length)
{
	piece[length] = 0;
	kSystemTable->ConOut->OutputString(kSystemTable->ConOut, piece);
	length = 0;
}

}	// namespace


ssize_t
Console::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	// Reading through the stream is refused; keys are fetched with the console_wait_for_key
	// functions.
	return V_ERROR;
}


ssize_t
Console::WriteAt(void* cookie, off_t pos, const void* buffer, size_t bufferSize)
{
	const char* bytes = (const char*)buffer;
	// At most 254 units are pending when a byte is taken up. A newline then adds two, making 256,
	// and the terminator goes to index 256, within the 258 units.
	CHAR16 piece[kPieceLength + 3];
	size_t length = 0;

	for (size_t i = 0; i < bufferSize; i++) {
		char c = bytes[i];
		// A zero byte would end the firmware string early, so it is dropped and only flushes what
		// is pending.
		if (c == '\0') {
			output_piece(piece, length);
			continue;
		}
		if (c == '\n') {
			// The firmware's line feed only moves down a row; the carriage return brings the
			// cursor back to the first column.
			piece[length++] = '\r';
			piece[length++] = '\n';
			output_piece(piece, length);
			continue;
		}
		// bytes are widened as signed values, as the firmware font expects
		piece[length++] = (CHAR16)(int16)(int8)c;
		if (length >= kPieceLength)
			output_piece(piece, length);
	}
	if (length > 0)
		output_piece(piece, length);
	return bufferSize;
}


status_code
console_init(void)
{
	SIMPLE_TEXT_OUTPUT_INTERFACE* out = kSystemTable->ConOut;
	UINTN bestMode = 0;
	bool found = false;
	for (INT32 mode = 0; mode < out->Mode->MaxMode; mode++) {
		UINTN columns, rows;
		if (out->QueryMode(out, mode, &columns, &rows) != EFI_SUCCESS)
			continue;
		if (columns * rows == 0)
			continue;
		bestMode = mode;
		sScreenWidth = columns;
		sScreenHeight = rows;
		found = true;
	}
	if (!found)
		bestMode = 0;
	sScreenMode = bestMode;
	// Setting the mode the console is already in only clears the screen,
	// which happens right below anyway; on a graphics console each clear
	// repaints the whole frame buffer.
	if (out->Mode == nullptr || out->Mode->Mode != (INT32)sScreenMode)
		out->SetMode(out, sScreenMode);
	console_hide_cursor();
	console_clear_screen();

	stdin = (FILE*)static_cast<ConsoleNode*>(&sInput);
	stdout = (FILE*)static_cast<ConsoleNode*>(&sOutput);
	stderr = (FILE*)static_cast<ConsoleNode*>(&sOutput);
	return V_OK;
}


int
console_width(void)
{
	return sScreenWidth;
}


int
console_height(void)
{
	return sScreenHeight;
}


void
console_set_cursor(int32 x, int32 y)
{
	kSystemTable->ConOut->SetCursorPosition(kSystemTable->ConOut, x, y);
}


void
console_show_cursor(void)
{
	kSystemTable->ConOut->EnableCursor(kSystemTable->ConOut, TRUE);
}


void
console_hide_cursor(void)
{
	kSystemTable->ConOut->EnableCursor(kSystemTable->ConOut, FALSE);
}


void
console_set_color(int32 foreground, int32 background)
{
	// The foreground takes the low four bits and the background the next four: 15 on 1 gives 0x1f.
	kSystemTable->ConOut->SetAttribute(kSystemTable->ConOut,
		(foreground & 0x0f) | ((background << 4) & 0xf0));
}


void
console_clear_screen(void)
{
	kSystemTable->ConOut->ClearScreen(kSystemTable->ConOut);
}


static int
translate_key(const EFI_INPUT_KEY& key)
{
	// Printable keys arrive with a character; cursor keys and Escape have 0 there and are told
	// apart by scan code. Unlisted keys give 0.
	if (key.UnicodeChar != 0)
		return key.UnicodeChar;
	switch (key.ScanCode) {
		case SCAN_UP:			return kKeyUp;
		case SCAN_DOWN:			return kKeyDown;
		case SCAN_LEFT:			return kKeyLeft;
		case SCAN_RIGHT:		return kKeyRight;
		case SCAN_PAGE_UP:		return kKeyPageUp;
		case SCAN_PAGE_DOWN:	return kKeyPageDown;
		case SCAN_HOME:			return kKeyHome;
		case SCAN_END:			return kKeyEnd;
		case SCAN_ESC:			return kKeyEscape;
		default:				return 0;
	}
}


namespace {

// What the menus waited for a person is left out of the boot's own time.
class KeyWait {
public:
	KeyWait() : fStart(arch_read_tsc()) {}
	~KeyWait() { gKeyWaitTicks += arch_read_tsc() - fStart; }

private:
	uint64	fStart;
};

}	// namespace


int
console_wait_for_key(void)
{
	KeyWait wait;
	SIMPLE_INPUT_INTERFACE* in = kSystemTable->ConIn;
	EFI_INPUT_KEY key;
	while (true) {
		UINTN index;
		kBootServices->WaitForEvent(1, &in->WaitForKey, &index);
		EFI_STATUS status = in->ReadKeyStroke(in, &key);
		if (status == EFI_NOT_READY)
			continue;
		if (status == EFI_SUCCESS)
			return translate_key(key);
	}
}


// The keyboard is polled between short stalls: every firmware offers Stall,
// and no timer event has to be created and closed again.
bool
console_wait_for_key_timeout(uint32 microseconds, int* _key)
{
	const uint32 kStep = 10000;
	KeyWait wait;
	SIMPLE_INPUT_INTERFACE* in = kSystemTable->ConIn;
	uint32 waited = 0;
	while (true) {
		EFI_INPUT_KEY key;
		if (in->ReadKeyStroke(in, &key) == EFI_SUCCESS) {
			*_key = translate_key(key);
			return true;
		}
		if (waited >= microseconds)
			return false;
		uint32 step = microseconds - waited < kStep
			? microseconds - waited : kStep;
		kBootServices->Stall(step);
		waited += step;
	}
}


uint32
console_check_boot_keys(void)
{
	SIMPLE_INPUT_INTERFACE* in = kSystemTable->ConIn;
	EFI_INPUT_KEY key;
	if (in->ReadKeyStroke(in, &key) != EFI_SUCCESS)
		return 0;
	if (key.UnicodeChar == 0 && key.ScanCode == SCAN_ESC)
		return kBootOptionTextBoot;
	if (key.UnicodeChar == ' ')
		return kBootOptionMenu;
	return 0;
}


extern "C" void
platform_switch_to_text_mode(void)
{
	// A reset may change the text mode, so the one chosen in console_init is set again afterwards.
	kSystemTable->ConOut->Reset(kSystemTable->ConOut, FALSE);
	kSystemTable->ConOut->SetMode(kSystemTable->ConOut, sScreenMode);
}
