#include <boot/BootChoices.h>
#include <boot/BootVolume.h>
#include <boot/PathBlacklist.h>
#include <boot/console.h>
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/stage2_args.h>
#include <boot/stages.h>
#include <boot/vfs.h>
#include <gtest/gtest.h>
#include <support/KMessage.h>
#include <util/ring_buffer.h>

#include <iostream>
#include <string>
#include <vector>

#include "key_script.h"
#include "menu_rows.h"
#include "memory_fs.h"
#include "test_environment.h"

namespace {

// Foreground in the low four bits, background above them.
const int kSelected = WHITE | GRAY << 4;
const int kDisabled = DARK_GRAY | BLACK << 4;


// a volume whose system directory can be made to vanish, as when its disk
// goes away after the menu listed it
class VanishingVolume : public MemoryDirectory {
public:
	VanishingVolume(const std::string& name, ino_t inode)
		: MemoryDirectory(name, inode) {}

	// Hides only "system", and only once the flag is set; all other names are looked up as usual.
	Node* LookupDontTraverse(const char* name) override
	{
		if (vanished && std::string(name) == "system")
			return nullptr;
		return MemoryDirectory::LookupDontTraverse(name);
	}

	// Has to stay false until the volume menu has been built, as a volume without a kernel would
	// not be listed at all.
	bool vanished = false;
};


class UserMenuTest : public testing::Test {
protected:
	UserMenuTest()
	{
		fKavro = AddVolume(new MemoryDirectory("Kavro", 1), true);
		fOther = AddVolume(new MemoryDirectory("Other", 2), true);
		AddVolume(new MemoryDirectory("Data", 3), false);
		gKernelArgs.keep_syslog_buffer = 1;
		gKernelArgs.save_previous_syslog = 1;
		// what a test finds in the log is its own run's
		EXPECT_EQ(LoaderLog(), "");
	}

	// Takes over the caller's reference and leaves the volume to gRoot. Inode numbers come from
	// the volume's own, so they do not clash: volume 2 has its system directory at 200 and the
	// kernel at 201.
	MemoryDirectory* AddVolume(MemoryDirectory* volume, bool withKernel)
	{
		MemoryDirectory* system = volume->AddDirectory("system",
			volume->Inode() * 100);
		if (withKernel)
			system->AddFile("kernel_x86_64", "ELF", volume->Inode() * 100 + 1);
		gRoot->AddVolume(volume, nullptr);
		volume->Release();
		return volume;
	}

	// the "/safemode/" settings handed to the kernel, newest first
	std::vector<std::string> SafeModeSettings()
	{
		std::vector<std::string> texts;
		for (driver_settings_file* file = gKernelArgs.driver_settings;
				file != nullptr; file = file->next) {
			EXPECT_STREQ(file->name, "/safemode/");
			// The size leaves out the terminator, but the text must have one.
			EXPECT_EQ(file->size, strlen(file->buffer));
			texts.push_back(std::string(file->buffer, file->size));
		}
		return texts;
	}

	status_code RunMenu()
	{
		return user_menu(fChoices);
	}

	FakeFirmware& Firmware() { return fEnvironment.Firmware(); }

	std::string LoaderLog()
	{
		size_t size;
		const char* log = platform_debug_get_log_buffer(&size);
		// strnlen() stops at the end of the buffer even if the log fills it without a terminator.
		return std::string(log, strnlen(log, size));
	}

	TestEnvironment		fEnvironment;
	BootChoices			fChoices;
	BootVolume&			fBootVolume = fChoices.Volume();
	PathBlacklist&		fBlacklist = fChoices.Blacklist();
	MemoryDirectory*	fKavro;
	MemoryDirectory*	fOther;
};

}	// namespace


TEST_F(UserMenuTest, MainMenu)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	KeyScript keys(Firmware());
	keys.Press('b', [](const FakeScreen& screen) {
		EXPECT_EQ(screen.TrimmedRow(6), "");
		std::vector<std::string> expected = {
			"Select boot volume (Current: Kavro)",
			"Select safe mode options",
			"Select debug options",
		};
		std::vector<std::string> items = item_texts(screen);
		// The index arithmetic below needs six items: three at the top, and a separator, "Reboot"
		// and "Continue booting" at the end. What lies between is left open.
		ASSERT_GE(items.size(), 6u) << screen.Dump();
		EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + 3),
			expected);
		EXPECT_EQ(items[items.size() - 3], "");
		EXPECT_EQ(items[items.size() - 2], "Reboot");
		EXPECT_EQ(items.back(), "Continue booting");
		// Items start at row 8, so with six of them the last one is at row 13.
		EXPECT_EQ(screen.AttributeAt(10, 8 + items.size() - 1), kSelected);
	});
	EXPECT_EQ(RunMenu(), V_OK);
	EXPECT_EQ(keys.Remaining(), 0u);
	EXPECT_EQ(fBootVolume.RootDirectory(), fKavro);
	// nothing chosen: no safe-mode settings for the kernel
	EXPECT_EQ(SafeModeSettings(), std::vector<std::string>());
	EXPECT_FALSE(gBootVolume.GetBool("user selected", false));
}


// Marks options in two submenus and types one in by hand, then expects a single settings text with
// all of them. Items that are only looked at, or whose mark did not change, add no line.
TEST_F(UserMenuTest, ChosenOptionsBecomeTheKernelsSafeModeSettings)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	KeyScript keys(Firmware());
	// safe mode menu: "Safe mode" and "Disable IDE DMA"
	keys.Press(kKeyHome).Press(kKeyDown).Press('\r', [](const FakeScreen& s) {
		EXPECT_EQ(s.AttributeAt(10, 9), kSelected);
	})
		.Press(' ', [](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(11, 6, 17), "Safe Mode Options");
			std::vector<std::string> expected = {
				"[ ] Safe mode", "[ ] Disable user add-ons",
				"[ ] Disable IDE DMA", "[ ] Ignore memory beyond 4 GiB", "",
				"Blacklist entries", "", "Return to main menu",
			};
			EXPECT_EQ(item_texts(screen), expected);
			// broken at a blank into lines of at most 60 characters
			EXPECT_EQ(screen.TrimmedRow(22), std::string(15, ' ')
				+ "Puts the system into safe mode. This can be enabled");
			// "independently" moves to the second line because the first has 51 characters, and a
			// blank and 13 more would make 65. The lines of 51 and 37 characters begin after 15
			// and 22 blanks, so both have the same middle.
			EXPECT_EQ(screen.TrimmedRow(23), std::string(22, ' ')
				+ "independently from the other options.");
		})
		.Press(kKeyDown).Press(kKeyDown).Press(' ')
		.Press(kKeyEscape, [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), "[x] Safe mode");
			EXPECT_EQ(item_text(screen, 2), "[x] Disable IDE DMA");
		});
	// debug menu: serial output, and an option typed in
	keys.Press(kKeyDown).Press('\r')
		.Press(' ', [](const FakeScreen& screen) {
			// This check sees the menu before Space marks the first item, so serial output is
			// still unmarked here.
			EXPECT_EQ(screen.Text(11, 6, 13), "Debug Options");
			std::vector<std::string> expected = {
				"[ ] Enable serial debug output",
				"[ ] Enable on screen debug output",
				"[ ] Disable on screen paging", "[x] Enable debug syslog", "",
				"Display current boot loader log", "",
				"Add advanced debug option", "", "Return to main menu",
			};
			EXPECT_EQ(item_texts(screen), expected);
		})
		.Press(kKeyEnd).Press(kKeyUp)
		.Press('\r').Type("tty_debug on")
		.Press('\r', [](const FakeScreen& screen) {
			// The item is the eighth in the list and so at row 15. What is typed appears behind
			// its label, in place.
			EXPECT_EQ(screen.Text(0, 15, 50), std::string(11, ' ')
				+ "Add advanced debug option: tty_debug on");
		})
		.Press(kKeyEscape)
		.Press('b');
	EXPECT_EQ(RunMenu(), V_OK);
	EXPECT_EQ(keys.Remaining(), 0u);

	// the typed line comes first: it is added at once
	EXPECT_EQ(SafeModeSettings(), std::vector<std::string>({
		"tty_debug on\nsafemode true\ndisable_ide_dma true\n"
		"serial_debug_output true\n" }));
	// The same text is written to the loader's log, where it can still be read when the kernel
	// does not get far.
	EXPECT_NE(LoaderLog().find(
		"user_menu: safe mode settings:\ntty_debug on\n"),
		std::string::npos);
}


// The list grows by one file for each run, and the text of a later run begins with that of the
// earlier ones: two lines in the newest file, one in the first.
TEST_F(UserMenuTest, EveryRunAddsToTheSettingsText)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	for (int run = 0; run < 2; run++) {
		SCOPED_TRACE(run);
		KeyScript keys(Firmware());
		// Each run builds the menu with "Safe mode" unmarked. Had the mark been kept, Space would
		// clear it the second time and no second line would appear.
		keys.Press(kKeyHome).Press(kKeyDown).Press('\r').Press(' ')
			.Press(kKeyEscape).Press('b');
		EXPECT_EQ(RunMenu(), V_OK);
		EXPECT_EQ(keys.Remaining(), 0u);
	}
	EXPECT_EQ(SafeModeSettings(), std::vector<std::string>({
		"safemode true\nsafemode true\n", "safemode true\n" }));
}


TEST_F(UserMenuTest, ChoosingAnotherVolume)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	KeyScript keys(Firmware());
	keys.Press(kKeyHome).Press('\r')
		.Press(kKeyDown, [](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(11, 6, 18), "Select Boot Volume");
			// the volume without a kernel is not offered
			std::vector<std::string> expected = {
				"Kavro", "Other", "", "Always boot this",
				"Forget remembered choices", "Rescan volumes",
				"Return to main menu",
			};
			EXPECT_EQ(item_texts(screen), expected);
			EXPECT_EQ(screen.AttributeAt(10, 8), kSelected);
		})
		.Press('\r')
		.Press(kKeyEscape, [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0),
				"Select boot volume (Current: Other)");
			// "Continue booting" is selected again
			EXPECT_EQ(screen.AttributeAt(10, 8), GRAY | BLACK << 4);
		})
		.Press('\r');
	EXPECT_EQ(RunMenu(), V_OK);
	EXPECT_EQ(keys.Remaining(), 0u);
	EXPECT_EQ(fBootVolume.RootDirectory(), fOther);
	EXPECT_TRUE(gBootVolume.GetBool("user selected", false));
	EXPECT_NE(LoaderLog().find("user_menu: boot volume \"Other\": set"),
		std::string::npos);
}


// The volume is listed while its kernel is there and loses its system directory just before it is
// chosen. The old boot volume is given up all the same, so the menu ends with none rather than
// falling back to Kavro.
TEST_F(UserMenuTest, AVolumeThatFailsLeavesContinueBootingDisabled)
{
	VanishingVolume* vanishing = new VanishingVolume("Vanishing", 4);
	AddVolume(vanishing, true);
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);

	KeyScript keys(Firmware());
	keys.Press(kKeyHome).Press('\r').Press(kKeyDown).Press(kKeyDown)
		.Press('\r', [&](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 2), "Vanishing");
			// Runs before the Enter is handled, so the volume is already on screen when setting it
			// as boot volume fails.
			vanishing->vanished = true;
		})
		.Press('\r', [](const FakeScreen& screen) {
			// back in the main menu: disabled, but selected
			int row = -1;
			// The row depends on how many items the menu has, so it is searched for by its label,
			// which starts at column 11.
			for (int r = 8; r < 21; r++) {
				if (screen.Text(11, r, 16) == "Continue booting")
					row = r;
			}
			ASSERT_NE(row, -1) << screen.Dump();
			// Disabled and selected at once: the dark text of a disabled item on the background of
			// the selected one.
			EXPECT_EQ(screen.ForegroundAt(11, row), DARK_GRAY);
			EXPECT_EQ(screen.BackgroundAt(11, row), GRAY);
		});
	// leaving the menu now leaves it without a boot volume
	EXPECT_EQ(RunMenu(), V_OK);
	EXPECT_EQ(keys.Remaining(), 0u);
	EXPECT_EQ(fBootVolume.RootDirectory(), nullptr);
	EXPECT_TRUE(gBootVolume.GetBool("user selected", false));
}


TEST_F(UserMenuTest, WithoutABootVolumeOnlyRebootLeaves)
{
	EXPECT_EXIT({
		// only a volume without a kernel
		gRoot->Release();
		gRoot = nullptr;
		stage2_args args = {};
		vfs_init(&args);
		AddVolume(new MemoryDirectory("Data", 3), false);

		KeyScript keys(Firmware());
		keys.Press('b', [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0),
				"Select boot volume (Current: None)");
			EXPECT_EQ(screen.AttributeAt(10, 8), kSelected);
		})
			.Press('\r', [](const FakeScreen& screen) {
				// 'b' did nothing
				EXPECT_EQ(screen.AttributeAt(10, 8), kSelected);
			})
			.Press(kKeyEscape, [](const FakeScreen& screen) {
				std::vector<std::string> expected = {
					"<No boot volume found>", "", "Forget remembered choices",
					"Rescan volumes", "Return to main menu",
				};
				EXPECT_EQ(item_texts(screen), expected);
				EXPECT_EQ(screen.AttributeAt(10, 8), kDisabled);
				EXPECT_EQ(screen.AttributeAt(10, 11), kSelected);
				EXPECT_EQ(screen.TrimmedRow(22), std::string(15, ' ')
					+ "Please insert a Kavro CD-ROM or attach a USB disk -");
			})
			.Press('r', [](const FakeScreen& screen) {
				int last = item_texts(screen).size() - 1;
				EXPECT_EQ(item_text(screen, last), "Continue booting");
				EXPECT_EQ(screen.AttributeAt(10, 8 + last), kDisabled);
				// the checks of this child process show only through its
				// exit status and what it writes to standard error
				if (testing::Test::HasFailure()) {
					std::cerr << "unexpected screen:\n" << screen.Dump();
					exit(1);
				}
			});
		RunMenu();
	}, testing::ExitedWithCode(FakeFirmware::kResetExitStatus),
		"fakefw: ResetSystem\\(cold\\)");
}


// The shortcut, the item itself and the shortcut pressed inside a submenu, where it is found
// through the enclosing menu, must all reset. Each case has a child process to itself, since a
// reset ends it.
TEST_F(UserMenuTest, RebootResetsTheMachine)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	struct Case {
		const char*			name;
		std::vector<int>	keys;
	};
	const Case cases[] = {
		{ "shortcut", { 'r' } },
		{ "item", { kKeyEnd, kKeyUp, '\r' } },
		{ "shortcut in a submenu", { kKeyHome, kKeyDown, '\r', 'r' } },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EXIT({
			KeyScript keys(Firmware());
			for (int key : c.keys)
				keys.Press(key);
			RunMenu();
		}, testing::ExitedWithCode(FakeFirmware::kResetExitStatus),
			"fakefw: ResetSystem\\(cold\\)");
	}
}


TEST_F(UserMenuTest, BootedFromAnImage)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	// Only the label changes: the boot volume is still Kavro, but its name is not shown.
	gBootVolume.SetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, true);
	KeyScript keys(Firmware());
	keys.Press('b', [](const FakeScreen& screen) {
		EXPECT_EQ(item_text(screen, 0),
			"Select boot volume (Current: CD-ROM or hard drive)");
	});
	RunMenu();
}


TEST_F(UserMenuTest, DebugSyslogFlags)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);

	// a previous session's syslog adds its entries
	std::vector<uint8> memory(sizeof(ring_buffer) + 64);
	ring_buffer* ring = (ring_buffer*)memory.data();
	ring->first = 0;
	ring->in = 5;
	ring->size = 64;
	memcpy(ring->buffer, "hello", 5);

	struct Case {
		const char*	name;
		ring_buffer* previous;
		std::vector<std::string> items;
		int			syslogItem;
		int			previousItem;
	};
	const Case cases[] = {
		{ "no previous syslog", nullptr, {
			"[ ] Enable serial debug output",
			"[ ] Enable on screen debug output",
			"[ ] Disable on screen paging", "[x] Enable debug syslog", "",
			"Display current boot loader log", "",
			"Add advanced debug option", "", "Return to main menu" },
			3, -1 },
		{ "previous syslog", ring, {
			"[ ] Enable serial debug output",
			"[ ] Enable on screen debug output",
			"[ ] Disable on screen paging", "[x] Enable debug syslog",
			"[x] Save syslog from previous session during boot", "",
			"Display current boot loader log",
			"Display syslog from previous session",
			"Save syslog from previous session", "",
			"Add advanced debug option", "", "Return to main menu" },
			3, 4 },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		gKernelArgs.previous_syslog = c.previous;
		// the choices of the case before are undone
		fChoices.SetKeepSyslogBuffer(true);
		fChoices.SetSavePreviousSyslog(true);

		KeyScript keys(Firmware());
		keys.Press(kKeyHome).Press(kKeyDown).Press(kKeyDown)
			.Press('\r').Press(kKeyDown);
		keys.Press(kKeyDown).Press(kKeyDown, [&](const FakeScreen& screen) {
			EXPECT_EQ(item_texts(screen), c.items);
		});
		keys.Press(' ');
		if (c.previousItem >= 0)
			keys.Press(kKeyDown).Press(' ');
		keys.Press(kKeyEscape).Press('b');
		RunMenu();
		EXPECT_EQ(keys.Remaining(), 0u);
		EXPECT_EQ(gKernelArgs.keep_syslog_buffer, 0);
		EXPECT_EQ(gKernelArgs.save_previous_syslog, c.previousItem >= 0 ? 0u
			: 1u);
		// the syslog flags are no settings text
		EXPECT_EQ(SafeModeSettings(), std::vector<std::string>());
	}
	gKernelArgs.previous_syslog = nullptr;
}
