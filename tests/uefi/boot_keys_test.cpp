// The boot-key window: the keys are looked at on entry without waiting, and
// again when the window ends, after what is left of it has been waited for
// on the firmware's clock.
#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <gtest/gtest.h>

#include "arch_cpu.h"
#include "cpu.h"
#include "fake_cpu.h"
#include "start.h"
#include "test_environment.h"

TEST(BootKeysTest, OnlyTheRestOfTheWindowIsWaitedFor)
{
	struct Case {
		const char*	name;
		uint32		window;			// milliseconds
		uint64		workDone;		// microseconds since the entry
		uint64		waited;			// microseconds
	};
	const Case cases[] = {
		{ "half a second, 120 ms of it taken by the work", 500, 120000,
			380000 },
		{ "the work took longer than the window", 500, 700000, 0 },
		{ "a window of 0 does not wait", 0, 1000, 0 },
		{ "two seconds", 2000, 50000, 1950000 },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TestEnvironment environment(false);
		fake_cpu::SetCounterRate(2000000000);
		// calibrated as the window would calibrate it, then the entry
		cpu_init();
		gBootStartTime = arch_read_tsc();
		fake_cpu::Advance(c.workDone * 1000);

		uint64 before = environment.Firmware().StalledMicroseconds();
		platform_wait_for_boot_keys(c.window);
		uint64 waited = environment.Firmware().StalledMicroseconds() - before;
		// the clock's reads and the calibration's error: within 0.3 %
		EXPECT_NEAR((double)waited, (double)c.waited, 1500.0);
	}
}


// A key pressed while the loader worked is seen when the window ends; one
// seen at the entry stays seen.
TEST(BootKeysTest, KeysAreLookedAtAgainWhenTheWindowEnds)
{
	struct Case {
		const char*	name;
		UINT16		scanCode;
		CHAR16		character;
		uint32		options;
	};
	const Case cases[] = {
		{ "nothing", 0, 0, kBootOptionMenu },
		{ "space", 0, ' ', kBootOptionMenu | kBootOptionMenuKey },
		{ "escape", SCAN_ESC, 0, kBootOptionMenu | kBootOptionTextBoot },
		{ "another key", 0, 'q', kBootOptionMenu },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TestEnvironment environment(false);
		FakeFirmware& firmware = environment.Firmware();
		uint32 optionsBefore = platform_boot_options();
		if (c.character != 0 || c.scanCode != 0)
			firmware.QueueKeyAt(100000, c.scanCode, c.character);
		platform_wait_for_boot_keys(500);
		// what the keys add (the options only grow until the next entry)
		const uint32 kKeys = kBootOptionTextBoot | kBootOptionMenuKey;
		EXPECT_EQ(platform_boot_options() & ~optionsBefore & kKeys,
			c.options & ~optionsBefore & kKeys);
	}
}
