/*
 * Runs the boot console against a simulated firmware and compares what the firmware recorded with
 * what the console was asked to do. A test creates its FakeFirmware first, then usually calls
 * console_init(), which picks the text mode and leaves boot_stdout usable. Output goes in through
 * boot_stdout or boot_printf and is read back as pieces, while keys are queued in the firmware
 * before the console is asked for them.
 */
#include <boot/console.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <boot/platform.h>
#include <boot/vfs.h>
#include <stdio.h>

#include "test_environment.h"

namespace {

// Narrows the recorded UTF-16 pieces to plain strings so that they compare with literals. Units
// from 0x80 up become '?', so a test that cares about their value has to read OutputPieces()
// itself.
std::vector<std::string>
pieces(const FakeFirmware& firmware)
{
	std::vector<std::string> result;
	for (const std::u16string& piece : firmware.OutputPieces()) {
		std::string text;
		for (char16_t unit : piece)
			text += unit < 0x80 ? (char)unit : '?';
		result.push_back(text);
	}
	return result;
}

}	// namespace


TEST(ConsoleTest, PicksTheHighestUsableMode)
{
	FakeFirmware firmware;
	// Mode 1 has the most rows but is marked unusable, and mode 3 is usable but has no size, which
	// leaves mode 2 with 100 by 31.
	firmware.SetTextModes({ { 80, 25, true }, { 80, 50, false },
		{ 100, 31, true }, { 0, 0, true } });
	EXPECT_EQ(console_init(), V_OK);
	EXPECT_EQ(firmware.CurrentTextMode(), 2);
	EXPECT_EQ(console_width(), 100);
	EXPECT_EQ(console_height(), 31);
	EXPECT_FALSE(firmware.CursorVisible());
	EXPECT_EQ(firmware.ClearScreenCalls(), 1);
	EXPECT_EQ(firmware.TextSetModeCalls(), 1);
	EXPECT_NE(boot_stdout, nullptr);

	// The switch resets the console once and must still end in mode 2.
	platform_switch_to_text_mode();
	EXPECT_EQ(firmware.ResetCalls(), 1);
	EXPECT_EQ(firmware.CurrentTextMode(), 2);
}


// A mode set again would only clear the screen a second time.
TEST(ConsoleTest, KeepsTheModeAlreadySet)
{
	FakeFirmware firmware;
	firmware.SetTextModes({ { 80, 25, true }, { 100, 31, false } });
	EXPECT_EQ(console_init(), V_OK);
	EXPECT_EQ(firmware.CurrentTextMode(), 0);
	EXPECT_EQ(firmware.TextSetModeCalls(), 0);
	EXPECT_EQ(firmware.ClearScreenCalls(), 1);
	EXPECT_EQ(console_width(), 80);
	EXPECT_EQ(firmware.CursorRow(), 0);
}


TEST(ConsoleTest, SplitsOutputAtLineFeedsAndNuls)
{
	FakeFirmware firmware;
	console_init();
	struct Case {
		std::string					bytes;
		std::vector<std::string>	expected;
	};
	// Strings holding a NUL are given a length, since the constructor would otherwise stop at it.
	// A line feed ends its piece as CR LF, and a NUL ends one without being output, so a lone NUL
	// still yields an empty piece.
	const Case cases[] = {
		{ std::string("a\nb"), { "a\r\n", "b" } },
		{ std::string("x\0y", 3), { "x", "y" } },
		{ std::string("\n\n"), { "\r\n", "\r\n" } },
		{ std::string("\0", 1), { "" } },
	};
	for (const Case& c : cases) {
		firmware.ClearOutput();
		ConsoleNode* console = (ConsoleNode*)boot_stdout;
		// The result counts the bytes taken, not the units put out: "a\nb" returns 3 though 4
		// units are shown.
		EXPECT_EQ(console->Write(c.bytes.data(), c.bytes.size()),
			(ssize_t)c.bytes.size());
		EXPECT_EQ(pieces(firmware), c.expected);
	}

	// bytes above 0x7f are widened as signed values
	firmware.ClearOutput();
	// As a signed char 0xe9 is -23, which becomes 0xffe9 in 16 bits.
	const char high[] = { (char)0xe9 };
	((ConsoleNode*)boot_stdout)->Write(high, 1);
	ASSERT_EQ(firmware.OutputPieces().size(), 1u);
	EXPECT_EQ(firmware.OutputPieces()[0][0], (char16_t)0xffe9);

	// printf cuts at 511 characters
	firmware.ClearOutput();
	boot_printf("%s", std::string(600, 'z').c_str());
	EXPECT_EQ(firmware.OutputText().size(), 511u);
	EXPECT_EQ(((ConsoleNode*)boot_stdout)->Read(nullptr, 0), V_ERROR);
}


TEST(ConsoleTest, TranslatesKeys)
{
	FakeFirmware firmware;
	console_init();
	struct Case {
		UINT16	scanCode;
		CHAR16	character;
		int		key;
	};
	// Keys without a translation return 0 instead of being waited past.
	const Case cases[] = {
		{ SCAN_UP, 0, kKeyUp }, { SCAN_DOWN, 0, kKeyDown },
		{ SCAN_RIGHT, 0, kKeyRight }, { SCAN_LEFT, 0, kKeyLeft },
		{ SCAN_PAGE_UP, 0, kKeyPageUp }, { SCAN_PAGE_DOWN, 0, kKeyPageDown },
		{ SCAN_HOME, 0, kKeyHome }, { SCAN_END, 0, kKeyEnd },
		{ SCAN_ESC, 0, 0x1b }, { 0, 0x0d, 0x0d }, { 0, 'q', 'q' },
		{ SCAN_INSERT, 0, 0 }, { SCAN_DELETE, 0, 0 }, { 0x0b, 0, 0 },
	};
	for (const Case& c : cases) {
		firmware.QueueKey(c.scanCode, c.character);
		EXPECT_EQ(console_wait_for_key(), c.key) << c.scanCode;
	}
	EXPECT_EQ(kKeyRight, 0x40000003);
}


// one look at the keyboard, without waiting: the window is the caller's
TEST(ConsoleTest, BootKeysWithoutWaiting)
{
	struct Case {
		UINT16	scanCode;
		CHAR16	character;
		bool	pressed;
		uint32	options;
	};
	const Case cases[] = {
		{ 0, 0, false, 0 },
		{ SCAN_ESC, 0, true, kBootOptionTextBoot },
		{ 0, ' ', true, kBootOptionMenu },
		{ 0, 'x', true, 0 },
	};
	for (const Case& c : cases) {
		FakeFirmware firmware;
		if (c.pressed)
			firmware.QueueKey(c.scanCode, c.character);
		EXPECT_EQ(console_check_boot_keys(), c.options);
		EXPECT_EQ(firmware.StalledMicroseconds(), 0u);
	}
}


TEST(ConsoleTest, ColoursAndCursor)
{
	FakeFirmware firmware;
	console_init();
	console_set_color(WHITE, BLUE);
	EXPECT_EQ(firmware.Attribute(), 0x1f);
	// Only the low bits count: 0x1e gives foreground 0xe and 0x13 gives background 3, together
	// 0x3e.
	console_set_color(0x1e, 0x13);		// out-of-range bits are masked
	EXPECT_EQ(firmware.Attribute(), 0x3e);
	console_set_cursor(7, 3);
	EXPECT_EQ(firmware.CursorColumn(), 7);
	EXPECT_EQ(firmware.CursorRow(), 3);
	console_show_cursor();
	EXPECT_TRUE(firmware.CursorVisible());
}
