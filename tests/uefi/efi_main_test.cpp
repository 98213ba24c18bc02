#include <boot/heap.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>

#include <efi_platform.h>

#include "test_environment.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable);


// Without disks (and without the later stages) the loader gives up the way a
// user leaving the menu without a volume does: heap back, success to the
// firmware.
TEST(EfiMainTest, ReturnsToTheFirmwareWhenNothingCanBoot)
{
	FakeFirmware firmware;
	host_reset_loader();
	uint64 pagesBefore = firmware.PagesInUse();

	EXPECT_EQ(efi_main(firmware.ImageHandle(), firmware.SystemTable()),
		(EFI_STATUS)EFI_SUCCESS);

	EXPECT_EQ(kImage, firmware.ImageHandle());
	EXPECT_EQ(kSystemTable, firmware.SystemTable());
	EXPECT_NE(firmware.SerialOutput().find(
		"Welcome to the Kavro boot loader!\r\n"), std::string::npos);
	EXPECT_EQ(gKernelArgs.cpu_count, 1u);
	EXPECT_EQ(gKernelArgs.keep_syslog_buffer, 1);
	EXPECT_EQ(gKernelArgs.save_previous_syslog, 1);
	EXPECT_EQ(firmware.StalledMicroseconds(), 500000u);		// boot keys
	EXPECT_NE(platform_boot_options() & kBootOptionMenu, 0u);
	EXPECT_EQ(firmware.PagesInUse(), pagesBefore);			// heap returned
	host_reset_loader();
}


TEST(EfiMainTest, EscapeAtStartAsksForATextBoot)
{
	FakeFirmware firmware;
	host_reset_loader();
	firmware.QueueKey(SCAN_ESC, 0);
	efi_main(firmware.ImageHandle(), firmware.SystemTable());
	EXPECT_EQ(platform_boot_options(), (uint32)(kBootOptionMenu
		| kBootOptionTextBoot));
	host_reset_loader();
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
