#include <boot/heap.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>

#include <efi_platform.h>

#include "key_script.h"
#include "test_environment.h"

#include <iostream>

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable);


namespace {

// Checks in the process that a reset ends: what fails is written to
// standard error, and the process ends with another status than a reset's.
void
expect_in_child(bool condition, const char* what)
{
	if (!condition) {
		std::cerr << "not so: " << what << "\n";
		exit(1);
	}
}

}	// namespace


// Without disks (and without kernel loading) the menu has no volume to
// offer: "Continue booting" is disabled and the way out is a reset.
TEST(EfiMainDeathTest, WithNothingToBootTheMenuOffersReboot)
{
	EXPECT_EXIT({
		FakeFirmware firmware;
		host_reset_loader();
		KeyScript keys(firmware);
		keys.Press('r', [&](const FakeScreen& screen) {
			expect_in_child(kImage == firmware.ImageHandle(), "image handle");
			expect_in_child(kSystemTable == firmware.SystemTable(),
				"system table");
			expect_in_child(firmware.SerialOutput().find(
				"Welcome to the Kavro boot loader!\r\n") != std::string::npos,
				"welcome on the serial port");
			expect_in_child(gKernelArgs.cpu_count == 1, "one processor");
			expect_in_child(gKernelArgs.keep_syslog_buffer == 1,
				"keep_syslog_buffer");
			expect_in_child(gKernelArgs.save_previous_syslog == 1,
				"save_previous_syslog");
			// the loader's work until the boot volume is part of it
			expect_in_child(firmware.StalledMicroseconds() > 400000
				&& firmware.StalledMicroseconds() <= 500000,
				"what is left of half a second for the boot keys");
			expect_in_child(platform_boot_options() == kBootOptionMenu,
				"the menu is always asked for");
			expect_in_child(screen.Text(11, 8, 34)
				== "Select boot volume (Current: None)", "the main menu");
		});
		efi_main(firmware.ImageHandle(), firmware.SystemTable());
	}, testing::ExitedWithCode(FakeFirmware::kResetExitStatus),
		"fakefw: ResetSystem\\(cold\\)");
}


TEST(EfiMainDeathTest, EscapeAtStartAsksForATextBoot)
{
	EXPECT_EXIT({
		FakeFirmware firmware;
		host_reset_loader();
		firmware.QueueKey(SCAN_ESC, 0);
		KeyScript keys(firmware);
		keys.Press('r', [](const FakeScreen&) {
			expect_in_child(platform_boot_options()
				== (kBootOptionMenu | kBootOptionTextBoot), "text boot");
		});
		efi_main(firmware.ImageHandle(), firmware.SystemTable());
	}, testing::ExitedWithCode(FakeFirmware::kResetExitStatus),
		"fakefw: ResetSystem\\(cold\\)");
}


// The space bar at start: the menu, whatever the boot volume's settings say
TEST(EfiMainDeathTest, SpaceAtStartAsksForTheMenu)
{
	EXPECT_EXIT({
		FakeFirmware firmware;
		host_reset_loader();
		firmware.QueueKey(0, ' ');
		KeyScript keys(firmware);
		keys.Press('r', [](const FakeScreen&) {
			expect_in_child(platform_boot_options()
				== (kBootOptionMenu | kBootOptionMenuKey), "the menu key");
		});
		efi_main(firmware.ImageHandle(), firmware.SystemTable());
	}, testing::ExitedWithCode(FakeFirmware::kResetExitStatus),
		"fakefw: ResetSystem\\(cold\\)");
}


TEST(EfiMainDeathTest, PanicsWithoutAHeap)
{
	EXPECT_DEATH({
		FakeFirmware firmware;
		host_reset_loader();
		firmware.SetPageLimit(16);
		efi_main(firmware.ImageHandle(), firmware.SystemTable());
	}, "Could not initialize heap!");
}
