// host_reset_loader between two runs of the loader in one process: the second
// run finds the log empty, the serial port unset and off, no bytes read from
// disks and no safe-mode settings parsed by the first.
#include <boot/debug.h>
#include <boot/loader.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/safemode.h>
#include <fake_memory_disk.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <string>
#include <vector>

#include "../../src/system/boot/uefi/devices.h"
#include "fake_ports.h"
#include "test_environment.h"

namespace {

std::string
log_text()
{
	size_t size;
	const char* log = platform_debug_get_log_buffer(&size);
	return std::string(log, boot_strnlen(log, size));
}

}	// namespace


TEST(HostResetTest, EachRunFindsTheLoaderAsANewProcessDoes)
{
	std::vector<uint8> bytes(64 * 1024, 0x5a);
	for (int run = 0; run < 2; run++) {
		SCOPED_TRACE(run);
		TestEnvironment environment(false);
		FakeFirmware& firmware = environment.Firmware();

		EXPECT_EQ(log_text(), "");
		EXPECT_EQ(disk_bytes_read(), 0u);
		// the serial port is off until efi_main turns it on
		boot_dprintf("before serial\n");
		EXPECT_EQ(firmware.SerialOutput(), "");

		serial_init();
		serial_enable();
		std::string line = "run " + std::to_string(run) + "\n";
		boot_dprintf("%s", line.c_str());
		EXPECT_EQ(log_text(), "before serial\n" + line);
		EXPECT_EQ(firmware.SerialOutput(), "run " + std::to_string(run)
			+ "\r\n");

		FakeDevicePath path;
		path.PciRoot().Pci(0x1F, 2).Sata(0);
		FakeMemoryDisk disk(firmware, bytes.data(), bytes.size(), path);
		// a disk as the platform hands them out; the reset releases it
		EfiDevice* device = new EfiDevice(disk.BlockIO(),
			disk.DevicePath());
		gBootDevices.Add(device);
		uint8 block[512];
		EXPECT_EQ(device->ReadAt(nullptr, 0, block, sizeof(block)), 512);
		EXPECT_EQ(disk_bytes_read(), 512u);

		// each run its own settings: the first run's parsed text must not
		// answer for the second's
		// (of the same length, where a new record may take the old place)
		std::string settings = run == 0 ? "disable_smp true" : "disable_apic yes";
		ASSERT_EQ(add_safe_mode_settings(settings.c_str()), V_OK);
		EXPECT_EQ(get_safemode_boolean("disable_smp", false), run == 0);
		EXPECT_EQ(get_safemode_boolean("disable_apic", false), run == 1);

		// the hand-off's switch to the UART does not outlive the run
		fake_port_writes().clear();
		serial_switch_to_legacy();
	}
}
