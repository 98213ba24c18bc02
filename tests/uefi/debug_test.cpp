#include <boot/debug.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <boot/console.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <host_reset.h>
#include <stdio.h>

#include <boot/loader.h>
#include <string.h>

#include <string>

#include "fake_ports.h"
#include "test_environment.h"

namespace {

// Measures the text up to its first NUL, not the capacity, which is checked to be 16384 on each
// call.
size_t
log_length()
{
	size_t size;
	char* log = platform_debug_get_log_buffer(&size);
	EXPECT_EQ(size, 16384u);
	return boot_strnlen(log, size);
}

}	// namespace


// one test: the log only ever grows, so its cases build on each other
TEST(DebugOutputTest, LogKeepsWhatFitsAndSerialGetsEverything)
{
	FakeFirmware firmware;
	// the loader as the firmware starts it, also when an earlier test in
	// this process wrote to the log or switched the serial port
	host_reset_loader();
	console_init();
	serial_init();
	serial_enable();
	EXPECT_EQ(firmware.SerialBaudRate(), 115200u);
	EXPECT_EQ(firmware.SerialDataBits(), 8);
	EXPECT_EQ(firmware.SerialParity(), NoParity);
	EXPECT_EQ(firmware.SerialStopBits(), OneStopBit);

	firmware.ClearSerial();
	boot_dprintf("one\r\ntwo\n");
	EXPECT_EQ(firmware.SerialOutput(), "one\r\ntwo\r\n");
	// a message is one firmware call, however many lines it has
	EXPECT_EQ(firmware.SerialWrites(), 1u);
	EXPECT_TRUE(firmware.OutputText().empty());		// never on screen

	firmware.ClearSerial();
	boot_dprintf("%s", std::string(600, 'm').c_str());
	EXPECT_EQ(firmware.SerialOutput(), std::string(511, 'm'));
	EXPECT_EQ(firmware.SerialWrites(), 1u);
	// 511 line feeds are 1022 bytes on the wire: still one call
	firmware.ClearSerial();
	boot_dprintf("%s", std::string(600, '\n').c_str());
	std::string lineFeeds;
	for (int i = 0; i < 511; i++)
		lineFeeds += "\r\n";
	EXPECT_EQ(firmware.SerialOutput(), lineFeeds);
	EXPECT_EQ(firmware.SerialWrites(), 1u);

	// fill the log to 16000 bytes
	size_t length = log_length();
	ASSERT_LT(length, 16000u);
	while (length < 16000) {
		size_t chunk = std::min<size_t>(500, 16000 - length);
		boot_dprintf("%s", std::string(chunk, 'f').c_str());
		length = log_length();
	}
	ASSERT_EQ(length, 16000u);

	firmware.ClearSerial();
	boot_dprintf("%s", std::string(384, 'n').c_str());		// does not fit
	EXPECT_EQ(log_length(), 16000u);
	EXPECT_EQ(firmware.SerialOutput().size(), 384u);
	boot_dprintf("%s", std::string(383, 'y').c_str());		// fits exactly
	EXPECT_EQ(log_length(), 16383u);

	serial_disable();
	firmware.ClearSerial();
	boot_dprintf("quiet\n");
	EXPECT_TRUE(firmware.SerialOutput().empty());
}


// A detail line (one per module) is logged, and reaches the serial port only
// when the boot options turn debug output on, either kind of it.
TEST(DebugOutputTest, DetailsGoToSerialOnlyWithDebugOutput)
{
	const char* const options[] = { nullptr, "serial_debug_output true",
		"debug_screen true", "serial_debug_output false" };
	for (const char* option : options) {
		SCOPED_TRACE(option != nullptr ? option : "no option");
		TestEnvironment environment;
		// an empty log and the serial port on, as efi_main leaves them
		environment.Restart();
		FakeFirmware& firmware = environment.Firmware();
		if (option != nullptr) {
			ASSERT_EQ(add_safe_mode_settings(option), V_OK);
		}
		bool wanted = option != nullptr
			&& strstr(option, "true") != nullptr;
		EXPECT_EQ(debug_output_enabled(), wanted);

		firmware.ClearSerial();
		size_t before = log_length();
		dprintf_detail("detail %d\n", 7);
		EXPECT_EQ(log_length(), before + 9);
		size_t size;
		const char* log = platform_debug_get_log_buffer(&size);
		EXPECT_EQ(std::string(log + before), "detail 7\n");
		EXPECT_EQ(firmware.SerialOutput(), wanted ? "detail 7\r\n" : "");
	}
}


TEST(DebugOutputTest, SerialIsSkippedWithoutUsableProtocol)
{
	for (bool present : { false, true }) {
		FakeFirmware firmware;
		host_reset_loader();
		firmware.SetSerialPresent(present);
		firmware.SetSerialAttributesResult(EFI_DEVICE_ERROR);
		serial_init();
		serial_enable();
		boot_dprintf("lost\n");
		EXPECT_TRUE(firmware.SerialOutput().empty());
	}
}


TEST(DebugOutputTest, LegacySwitchProgramsTheUart)
{
	FakeFirmware firmware;
	// A leftover second port, which the switch has to clear.
	gKernelArgs.serial_ports[2] = 0x2f8;
	fake_port_writes().clear();
	serial_switch_to_legacy();
	EXPECT_EQ(gKernelArgs.serial_ports[0], 0x3f8);
	EXPECT_EQ(gKernelArgs.serial_ports[1], 0);
	EXPECT_EQ(gKernelArgs.serial_ports[2], 0);
	EXPECT_EQ(gKernelArgs.serial_ports[3], 0);
	std::vector<std::pair<uint16, uint8>> writes;
	for (const FakePortWrite& boot_write : fake_port_writes())
		writes.emplace_back(boot_write.port, boot_write.value);
	// The order matters: 0x80 in the line control register turns the next two ports into the
	// divisor latch, set to 1 for 115200 baud. Writing 3 closes the latch and selects 8 data bits,
	// no parity and one stop bit.
	EXPECT_EQ(writes, (std::vector<std::pair<uint16, uint8>>{
		{ 0x3fb, 0x80 }, { 0x3f8, 1 }, { 0x3f9, 0 }, { 0x3fb, 3 } }));

	fake_port_writes().clear();
	serial_enable();
	boot_dprintf("a\n");
	ASSERT_EQ(fake_port_writes().size(), 3u);		// a, CR, LF
	EXPECT_EQ(fake_port_writes()[1].value, '\r');
}


TEST(PanicDeathTest, ShowsTheMessageOnTheConsoleAndStops)
{
	// The block runs in a child process, whose stderr is matched against the pattern, so the
	// firmware and console are set up inside it.
	EXPECT_DEATH({
		FakeFirmware firmware;
		console_init();
		panic("disk %d is on fire\n", 3);
	}, "\\*\\*\\* PANIC \\*\\*\\*\r\ndisk 3 is on fire");
}
