// The main menu's timeout: the "loader" settings file of the boot volume,
// the countdown on the firmware substitute's clock, and a key that stops it.
#include <boot/BootChoices.h>
#include <boot/BootVolume.h>
#include <boot/PathBlacklist.h>
#include <boot/console.h>
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/loader_settings.h>
#include <boot/platform.h>
#include <boot/stages.h>
#include <boot/vfs.h>
#include <gtest/gtest.h>

#include <string>

#include "key_script.h"
#include "memory_fs.h"
#include "test_environment.h"

namespace {

const int kCountdownRow = 21;
const int kSelected = WHITE | GRAY << 4;


std::string
countdown_line(int seconds)
{
	return "Booting in " + std::to_string(seconds)
		+ " seconds, press any key to stop";
}


// the screen row of the item with that label, -1 for none
int
row_of(const FakeScreen& screen, const std::string& label)
{
	for (int row = 8; row < screen.Rows() - 4; row++) {
		if (screen.Text(11, row, label.size() + 1) == label + " ")
			return row;
	}
	return -1;
}


class MenuTimeoutTest : public testing::Test {
protected:
	// a bootable volume; settings null: no "loader" file
	MemoryDirectory* NewVolume(const char* settings)
	{
		MemoryDirectory* volume = new MemoryDirectory("Kavro", 1);
		volume->AddDirectory("system", 2)->AddFile("kernel_x86_64", "ELF", 3);
		MemoryDirectory* drivers = volume->AddDirectory("home", 10)
			->AddDirectory("config", 11)->AddDirectory("settings", 12)
			->AddDirectory("kernel", 13)->AddDirectory("drivers", 14);
		drivers->AddFile("kernel", "disable_smp true\n", 15);
		if (settings != nullptr)
			drivers->AddFile("loader", settings, 16);
		return volume;
	}

	// a boot volume in gRoot whose settings set the timeout
	void SetBootVolume(const char* settings)
	{
		MemoryDirectory* volume = NewVolume(settings);
		gRoot->AddVolume(volume, nullptr);
		volume->Release();
		ASSERT_EQ(fBootVolume.SetTo(volume), V_OK);
	}

	std::string LoaderLog()
	{
		size_t size;
		const char* log = platform_debug_get_log_buffer(&size);
		return std::string(log, strnlen(log, size));
	}

	// what the log got after `before`: nothing for null, else that text
	void ExpectLoggedSince(const std::string& before, const char* expected)
	{
		std::string logged = LoaderLog().substr(before.size());
		if (expected == nullptr)
			EXPECT_EQ(logged, "");
		else
			EXPECT_NE(logged.find(expected), std::string::npos) << logged;
	}

	FakeFirmware& Firmware() { return fEnvironment.Firmware(); }

	TestEnvironment		fEnvironment;
	BootChoices			fChoices;
	BootVolume&			fBootVolume = fChoices.Volume();
	PathBlacklist&		fBlacklist = fChoices.Blacklist();
};

}	// namespace


TEST_F(MenuTimeoutTest, TheSettingsFile)
{
	struct Case {
		const char*	settings;	// null: no file
		int32		timeout;
		const char*	logged;		// null: nothing
	};
	const char* const kUnparsable = "loader settings: the file cannot be read "
		"or does not parse; the menu waits for a key";
	const Case cases[] = {
		{ nullptr, kNoMenuTimeout, nullptr },
		{ "", kNoMenuTimeout, nullptr },
		{ "other_setting 3\n", kNoMenuTimeout, nullptr },
		{ "menu_timeout 5\n", 5, nullptr },
		{ "menu_timeout = 0", 0, nullptr },
		{ "# unattended\n\nmenu_timeout 3600\n", 3600, nullptr },
		{ "menu_timeout 007\n", 7, nullptr },
		{ "menu_timeout 2\nmenu_timeout 9\n", 9, nullptr },
		{ "menu_timeout 3601\n", kNoMenuTimeout,
			"loader settings: bad menu_timeout \"3601\" (0 to 3600 seconds); "
			"the menu waits for a key" },
		{ "menu_timeout 99999999999999999999\n", kNoMenuTimeout,
			"bad menu_timeout \"99999999999999999999\"" },
		{ "menu_timeout -1\n", kNoMenuTimeout, "bad menu_timeout \"-1\"" },
		{ "menu_timeout +5\n", kNoMenuTimeout, "bad menu_timeout \"+5\"" },
		{ "menu_timeout 5s\n", kNoMenuTimeout, "bad menu_timeout \"5s\"" },
		{ "menu_timeout five\n", kNoMenuTimeout, "bad menu_timeout \"five\"" },
		{ "menu_timeout \"\"\n", kNoMenuTimeout, "bad menu_timeout \"\"" },
		{ "menu_timeout\n", kNoMenuTimeout, "bad menu_timeout \"\"" },
		{ "menu_timeout 5 6\n", kNoMenuTimeout, "bad menu_timeout \"5\"" },
		{ "menu_timeout \"5\n", kNoMenuTimeout, kUnparsable },
		{ "menu_timeout 5\n}\n", kNoMenuTimeout, kUnparsable },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.settings != nullptr ? c.settings : "(no file)");
		MemoryDirectory* volume = NewVolume(c.settings);
		std::string before = LoaderLog();
		EXPECT_EQ(get_menu_timeout(volume), c.timeout);
		ExpectLoggedSince(before, c.logged);
		volume->Release();
	}
	EXPECT_EQ(get_menu_timeout(nullptr), kNoMenuTimeout);
}


// The boot-key window beside the timeout: milliseconds, 0 to 10000, half a
// second when it is not set or not good.
TEST_F(MenuTimeoutTest, TheBootKeyWindowSetting)
{
	struct Case {
		const char*	settings;	// null: no file
		int32		window;
		int32		timeout;
		const char*	logged;		// null: nothing
	};
	const Case cases[] = {
		{ nullptr, 500, kNoMenuTimeout, nullptr },
		{ "menu_timeout 3\n", 500, 3, nullptr },
		{ "boot_key_window 0\n", 0, kNoMenuTimeout, nullptr },
		{ "boot_key_window 0\nmenu_timeout 0\n", 0, 0, nullptr },
		{ "boot_key_window 1500\n", 1500, kNoMenuTimeout, nullptr },
		{ "boot_key_window 10000\n", 10000, kNoMenuTimeout, nullptr },
		{ "boot_key_window 10001\nmenu_timeout 2\n", 500, 2,
			"loader settings: bad boot_key_window \"10001\" (0 to 10000 "
			"milliseconds); the boot keys are looked for for half a second" },
		{ "boot_key_window -1\n", 500, kNoMenuTimeout,
			"bad boot_key_window \"-1\"" },
		{ "boot_key_window 0.5\n", 500, kNoMenuTimeout,
			"bad boot_key_window \"0.5\"" },
		{ "boot_key_window\n", 500, kNoMenuTimeout,
			"bad boot_key_window \"\"" },
		{ "boot_key_window 0\n}\n", 500, kNoMenuTimeout,
			"the file cannot be read or does not parse" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.settings != nullptr ? c.settings : "(no file)");
		MemoryDirectory* volume = NewVolume(c.settings);
		std::string before = LoaderLog();
		loader_settings settings = get_loader_settings(volume);
		EXPECT_EQ(settings.boot_key_window, c.window);
		EXPECT_EQ(settings.menu_timeout, c.timeout);
		ExpectLoggedSince(before, c.logged);
		volume->Release();
	}
	EXPECT_EQ(get_loader_settings(nullptr).boot_key_window, 500);
}


// menu_timeout 0 boots without the menu unless the space bar was held at
// start, which gives the menu without a countdown, as it does for any
// timeout.
TEST_F(MenuTimeoutTest, TheBootKeysAndTheBootVolumeDecide)
{
	struct Case {
		const char*	settings;
		bool		bootVolume;
		uint32		bootOptions;
		int32		timeout;
	};
	const Case cases[] = {
		{ "menu_timeout 0\n", true, kBootOptionMenu, 0 },
		{ "menu_timeout 0\n", true, kBootOptionMenu | kBootOptionTextBoot, 0 },
		{ "menu_timeout 0\n", true, kBootOptionMenu | kBootOptionMenuKey,
			kNoMenuTimeout },
		{ "menu_timeout 4\n", true, kBootOptionMenu, 4 },
		{ "menu_timeout 4\n", true, kBootOptionMenu | kBootOptionMenuKey,
			kNoMenuTimeout },
		{ "menu_timeout 0\n", false, kBootOptionMenu, kNoMenuTimeout },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.settings) + " boot volume "
			+ std::to_string(c.bootVolume) + " options "
			+ std::to_string(c.bootOptions));
		MemoryDirectory* volume = NewVolume(c.settings);
		BootVolume bootVolume;
		if (c.bootVolume) {
			ASSERT_EQ(bootVolume.SetTo(volume), V_OK);
		}
		EXPECT_EQ(boot_menu_timeout(get_loader_settings(
			bootVolume.RootDirectory()), c.bootOptions), c.timeout);
		bootVolume.Unset();
		volume->Release();
	}
}


TEST_F(MenuTimeoutTest, TheCountdownEndsInContinueBooting)
{
	for (int seconds : { 1, 3 }) {
		SCOPED_TRACE(std::to_string(seconds) + " seconds");
		fEnvironment.Restart();
		SetBootVolume("menu_timeout 9\n");
		uint64 start = Firmware().StalledMicroseconds();
		Firmware().ClearOutput();

		// no key at all: waiting for one ends the test
		KeyScript keys(Firmware());
		EXPECT_EQ(user_menu(fChoices, seconds), V_OK);

		// one second at a time on the firmware's clock
		EXPECT_EQ(Firmware().StalledMicroseconds() - start,
			seconds * 1000000ull);
		std::string output = Firmware().OutputText();
		size_t position = 0;
		for (int left = seconds; left > 0; left--) {
			size_t found = output.find(countdown_line(left), position);
			EXPECT_NE(found, std::string::npos) << left;
			position = found != std::string::npos ? found : position;
		}
		EXPECT_EQ(output.find(countdown_line(0)), std::string::npos);

		// centered under the items, above the help text
		const FakeScreen& screen = Firmware().Screen();
		EXPECT_EQ(screen.Text(19, kCountdownRow, 43), countdown_line(1))
			<< screen.Dump();
		EXPECT_EQ(screen.TrimmedRow(kCountdownRow),
			std::string(19, ' ') + countdown_line(1));
		EXPECT_NE(fBootVolume.RootDirectory(), nullptr);
		EXPECT_EQ(gKernelArgs.driver_settings, nullptr);
		fBootVolume.Unset();
	}
}


TEST_F(MenuTimeoutTest, AKeyStopsTheCountdownAndCounts)
{
	SetBootVolume(nullptr);
	uint64 start = Firmware().StalledMicroseconds();
	Firmware().QueueKeyAt(start + 1500000, SCAN_UP, 0);

	KeyScript keys(Firmware());
	keys.Press('b', [&](const FakeScreen& screen) {
		EXPECT_EQ(Firmware().StalledMicroseconds() - start, 1500000u);
		EXPECT_EQ(screen.TrimmedRow(kCountdownRow), "") << screen.Dump();
		// the key that stopped the count moved the selection
		int row = row_of(screen, "Reboot");
		ASSERT_GE(row, 0) << screen.Dump();
		EXPECT_EQ(screen.AttributeAt(11, row), kSelected) << screen.Dump();
	});
	EXPECT_EQ(user_menu(fChoices, 5), V_OK);
	EXPECT_EQ(keys.Remaining(), 0u);
	// the menu waited for the key; it did not count on
	EXPECT_EQ(Firmware().StalledMicroseconds() - start, 1500000u);
	EXPECT_NE(Firmware().OutputText().find(countdown_line(4)),
		std::string::npos);
	EXPECT_EQ(Firmware().OutputText().find(countdown_line(3)),
		std::string::npos);
}


// Without a boot volume the menu waits, timeout or not: "Reboot" is the way
// out.
TEST_F(MenuTimeoutTest, WithoutABootVolumeTheMenuWaits)
{
	uint64 start = Firmware().StalledMicroseconds();
	EXPECT_EXIT({
		KeyScript keys(Firmware());
		keys.Press('r', [&](const FakeScreen& screen) {
			if (Firmware().StalledMicroseconds() != start
				|| screen.TrimmedRow(kCountdownRow) != "")
				exit(1);
		});
		user_menu(fChoices, 2);
	}, testing::ExitedWithCode(FakeFirmware::kResetExitStatus),
		"fakefw: ResetSystem\\(cold\\)");
}
