/*
 * The boot menu over packaged volumes in memory: the activation state
 * chosen in "Select Kavro version" and the volume chosen beside it reaching
 * the BootVolume, and the blacklist menus over the system package's tree,
 * whose marks become the path blacklist, the kernel's "EntryBlacklist" and
 * entries missing from the tree.
 */
#include <boot/BootChoices.h>
#include <boot/BootVolume.h>
#include <boot/PackageVolumeInfo.h>
#include <boot/PathBlacklist.h>
#include <boot/console.h>
#include <boot/kernel_args.h>
#include <boot/packagefs.h>
#include <boot/stages.h>
#include <boot/vfs.h>
#include <gtest/gtest.h>
#include <support/KMessage.h>

#include <string>
#include <vector>

#include "key_script.h"
#include "kpar_builder.h"
#include "memory_fs.h"
#include "menu_rows.h"
#include "node_path.h"
#include "package_tree.h"
#include "test_environment.h"

using namespace kpar_test;

namespace {

// Colors are packed as the screen reports them, the foreground in the low four bits and the
// background above; << binds tighter than |.
const int kSelected = WHITE | GRAY << 4;
// The name of the state's directory. The menus show it without the "state_" prefix and with a
// blank for the second underscore, as "2026-12-01 09:30:00".
const char* const kOldState = "state_2026-12-01_09:30:00";

// The menu title without the blanks that center it. On an empty row find_first_not_of() gives
// npos, which substr() would answer with an exception, hence the separate case.
std::string
title(const FakeScreen& screen)
{
	std::string row = screen.TrimmedRow(6);
	size_t start = row.find_first_not_of(' ');
	return start == std::string::npos ? std::string() : row.substr(start);
}


// a system package whose "marker" file names it
Bytes
system_package(const std::string& name)
{
	// The entries are out of order on purpose: the blacklist menus must sort them, while listing
	// the mounted tree gives them in this order. "dev" and "Alpha" are empty so that menus for
	// empty directories can be tried too.
	return assemble(make_package({
		Entry::File("zeta", "z"),
		Entry::Directory("add-ons", {
			Entry::Directory("kernel", {
				Entry::Directory("drivers", {
					Entry::Directory("bin", {
						Entry::File("foo", "foo driver"),
						Entry::File("bar", "bar driver"),
					}),
					Entry::Directory("dev", {}),
				}),
				Entry::File("bus", "bus manager"),
			}),
		}),
		Entry::Directory("Alpha", {}),
		Entry::File("beta", "b"),
		Entry::File("kernel_x86_64", "ELF"),
		Entry::File("marker", name),
	}));
}


class PackageMenusTest : public testing::Test {
protected:
	// The order of these calls is the order of the volumes in the menu, and the key sequences of
	// the tests count on it.
	PackageMenusTest()
	{
		// two activation states, the older one's package in its own
		// directory
		fKavro = AddPackagedVolume("Kavro", true);
		// one state only
		fSingle = AddPackagedVolume("Single", false);
		fPlain = AddVolume("Plain");
		fPlain->AddDirectory("system", NextInode())->AddFile("kernel_x86_64",
			"ELF", NextInode());
	}

	// One counter serves all volumes, so no two nodes share an inode number. Which node gets which
	// number does not matter.
	ino_t NextInode() { return fInodes++; }

	// Any name other than the two packaged volumes gives the plain one.
	MemoryDirectory* Volume(const std::string& name)
	{
		return name == "Kavro" ? fKavro : name == "Single" ? fSingle : fPlain;
	}

	// Gives up the reference from the creation once the root has the volume. The pointer returned
	// is borrowed: it is good as long as gRoot keeps the volume, and the tests must not release
	// it.
	MemoryDirectory* AddVolume(const std::string& name)
	{
		MemoryDirectory* volume = new MemoryDirectory(name, NextInode());
		gRoot->AddVolume(volume, nullptr);
		volume->Release();
		return volume;
	}

	// Builds system/packages with kavro.kpar and, in "administrative", the activated-packages file
	// that names it as the latest state. With olderState there is also a state directory with an
	// activated-packages file of its own. Each package carries a marker such as "Kavro latest" or
	// "Kavro old", which tells later which one was mounted.
	MemoryDirectory* AddPackagedVolume(const std::string& name,
		bool olderState)
	{
		MemoryDirectory* volume = AddVolume(name);
		MemoryDirectory* packages = volume->AddDirectory("system",
			NextInode())->AddDirectory("packages", NextInode());
		packages->AddFile("kavro.kpar", system_package(name + " latest"),
			NextInode());
		MemoryDirectory* administrative = packages->AddDirectory(
			"administrative", NextInode());
		administrative->AddFile("activated-packages", "kavro.kpar\n",
			NextInode());
		if (olderState) {
			MemoryDirectory* state = administrative->AddDirectory(kOldState,
				NextInode());
			state->AddFile("activated-packages", "kavro-old.kpar\n",
				NextInode());
			// The older package lies in the state's directory, not beside kavro.kpar, so it is
			// found only if that directory is searched as well.
			state->AddFile("kavro-old.kpar", system_package(name + " old"),
				NextInode());
		}
		return volume;
	}

	// Tells which system package the boot volume really mounted, whatever its state name says. The
	// plain volume has a system directory but no marker and gives "(none)"; without a boot volume
	// the answer is "(no system directory)". find_node() returns a reference, which is released
	// here.
	std::string Marker()
	{
		if (fBootVolume.SystemDirectory() == nullptr)
			return "(no system directory)";
		Node* marker = find_node(fBootVolume.SystemDirectory(), "marker");
		if (marker == nullptr)
			return "(none)";
		std::string content;
		read_node(marker, &content);
		marker->Release();
		return content;
	}

	// Keeps the order of the blacklist, so comparisons against it check the order too.
	std::vector<std::string> Blacklist()
	{
		std::vector<std::string> paths;
		PathBlacklist::Iterator iterator = fBlacklist.GetIterator();
		while (BlacklistedPath* path = iterator.Next())
			paths.push_back(path->Path());
		return paths;
	}

	// the "/safemode/" settings handed to the kernel, newest first
	std::vector<std::string> SafeModeSettings()
	{
		std::vector<std::string> texts;
		for (driver_settings_file* file = gKernelArgs.driver_settings;
				file != nullptr; file = file->next)
			texts.push_back(std::string(file->buffer, file->size));
		return texts;
	}

	void RunMenu(KeyScript& keys)
	{
		EXPECT_EQ(user_menu(fChoices), V_OK);
		EXPECT_EQ(keys.Remaining(), 0u);
	}

	FakeFirmware& Firmware() { return fEnvironment.Firmware(); }

	TestEnvironment		fEnvironment;
	BootChoices			fChoices;
	BootVolume&			fBootVolume = fChoices.Volume();
	PathBlacklist&		fBlacklist = fChoices.Blacklist();
	ino_t				fInodes = 1;
	MemoryDirectory*	fKavro;
	MemoryDirectory*	fSingle;
	MemoryDirectory*	fPlain;
};


// main menu: Home is "Select boot volume"; in "Select Boot Volume" the
// volumes come in the root's order: Kavro, Single, Plain
void
open_volume_menu(KeyScript& keys)
{
	keys.Press(kKeyHome).Press('\r');
}


// main menu to the blacklist root menu
void
open_blacklist_menu(KeyScript& keys)
{
	// Home and Down reach "Select safe mode options". In that menu End lands on "Return to main
	// menu", and Up skips the separator to "Blacklist entries".
	keys.Press(kKeyHome).Press(kKeyDown).Press('\r')
		.Press(kKeyEnd).Press(kKeyUp).Press('\r');
}

}	// namespace


TEST_F(PackageMenusTest, VolumesAndTheirStatesAsOffered)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	KeyScript keys(Firmware());
	open_volume_menu(keys);
	keys.Press('\r', [](const FakeScreen& screen) {
		EXPECT_EQ(title(screen), "Select Boot Volume");
		// only the volume with two states has a state menu
		std::vector<std::string> expected = {
			"Kavro (Current: Latest version)", "Single", "Plain", "",
			"Always boot this", "Forget remembered choices", "Rescan volumes",
			"Return to main menu",
		};
		EXPECT_EQ(item_texts(screen), expected);
		EXPECT_EQ(screen.AttributeAt(10, 8), kSelected);
	});
	keys.Press(kKeyEscape, [](const FakeScreen& screen) {
		EXPECT_EQ(title(screen), "Select Kavro version");
		std::vector<std::string> expected = {
			"Latest version", "2026-12-01 09:30:00",
		};
		EXPECT_EQ(item_texts(screen), expected);
		EXPECT_EQ(screen.AttributeAt(10, 8), kSelected);
	});
	keys.Press(kKeyEscape).Press('b');
	RunMenu(keys);
	// only looking changes nothing
	EXPECT_EQ(fBootVolume.RootDirectory(), fKavro);
	EXPECT_EQ(Marker(), "Kavro latest");
	EXPECT_FALSE(gBootVolume.GetBool("user selected", false));
}


// Each case starts from Kavro in its latest state with "beta" blacklisted, plays its keys and
// compares the main menu's label, the boot volume, its state and the mounted package. The
// blacklist belongs to one package tree, so a change of volume or state must empty it, while
// choosing what is already booted must keep it.
TEST_F(PackageMenusTest, ChosenVolumeAndStateReachTheBootVolume)
{
	struct Case {
		const char*			name;
		// Choosing a volume with one state leads straight back to the main menu, but choosing a
		// state leads back to the volume menu. That is why the sequences ending with a state need
		// a closing Escape.
		std::vector<int>	keys;	// from the boot volume menu
		// what the main menu shows afterwards
		const char*			label;
		const char*			volume;
		// EXPECT_STREQ takes two null pointers as equal and a null and a string as different, so
		// null can be compared like any name.
		const char*			state;	// null: the current one
		const char*			marker;
		// Also the value expected of "user selected", as both change together. It is true even for
		// the older state followed by the latest: the first choice emptied the blacklist, and
		// going back does not restore it.
		bool				blacklistEmptied;
	};
	const Case cases[] = {
		{ "older state", { '\r', kKeyDown, '\r', kKeyEscape },
			"Kavro (2026-12-01 09:30:00)", "Kavro",
			kOldState, "Kavro old", true },
		{ "older state, then the latest again",
			{ '\r', kKeyDown, '\r', '\r', kKeyUp, '\r', kKeyEscape },
			"Kavro", "Kavro", nullptr, "Kavro latest",
			true },
		{ "the state already booted", { '\r', '\r', kKeyEscape },
			"Kavro", "Kavro", nullptr, "Kavro latest",
			false },
		{ "a volume with one state", { kKeyDown, '\r' },
			"Single", "Single", nullptr, "Single latest",
			true },
		{ "a plain volume", { kKeyDown, kKeyDown, '\r' },
			"Plain", "Plain", nullptr,
			"(none)", true },
		{ "another volume, then the older state of the first",
			{ kKeyDown, kKeyDown, '\r', kKeyHome, '\r', kKeyHome, '\r',
				kKeyDown, '\r', kKeyEscape },
			"Kavro (2026-12-01 09:30:00)", "Kavro",
			kOldState, "Kavro old", true },
		// leaving a state menu chooses its volume in the state it shows
		{ "the state menu left without a choice",
			{ kKeyDown, kKeyDown, '\r', kKeyHome, '\r', kKeyHome, '\r',
				kKeyEscape, kKeyEscape },
			"Kavro", "Kavro", nullptr, "Kavro latest",
			true },
		{ "the state menu left without a choice, an older state shown",
			{ '\r', kKeyDown, '\r', kKeyDown, kKeyDown, '\r', kKeyHome, '\r',
				kKeyHome, '\r', kKeyEscape, kKeyEscape },
			"Kavro (2026-12-01 09:30:00)", "Kavro", kOldState, "Kavro old",
			true },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
		// The flag and the blacklist outlive a menu run, so each case sets them back. "beta" is
		// the probe that shows whether the blacklist was emptied.
		gBootVolume.SetBool("user selected", false);
		fBlacklist.MakeEmpty();
		ASSERT_TRUE(fBlacklist.Add("beta"));

		KeyScript keys(Firmware());
		open_volume_menu(keys);
		for (int key : c.keys)
			keys.Press(key);
		// For the older state this gives "Select boot volume (Current: Kavro (2026-12-01
		// 09:30:00))".
		std::string label = std::string("Select boot volume (Current: ")
			+ c.label + ")";
		keys.Press('b', [&](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), label) << screen.Dump();
		});
		RunMenu(keys);

		EXPECT_EQ(fBootVolume.RootDirectory(), Volume(c.volume));
		const char* state = fBootVolume.PackagesStateName();
		EXPECT_STREQ(state, c.state);
		EXPECT_EQ(Marker(), c.marker);
		EXPECT_EQ(fBlacklist.IsEmpty(), c.blacklistEmptied);
		EXPECT_EQ(gBootVolume.GetBool("user selected", false),
			c.blacklistEmptied);
	}
}


TEST_F(PackageMenusTest, AChosenOlderStateIsShownWhenTheMenuComesBack)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	PackageVolumeInfo* info = fBootVolume.GetPackageVolumeInfo();
	// The latest state comes first in the list, so the one after it is the older state.
	PackageVolumeState* older = info->States().GetNext(info->States().First());
	ASSERT_NE(older, nullptr);
	ASSERT_STREQ(older->Name(), kOldState);
	// The info is the boot volume's own, and SetTo() replaces what the boot volume holds. The
	// extra reference keeps info and older valid until the call is done.
	info->AcquireReference();
	ASSERT_EQ(fBootVolume.SetTo(fKavro, info, older), V_OK);
	info->ReleaseReference();

	// a second run, after the kernel of the first did not load, say
	KeyScript keys(Firmware());
	keys.Press(kKeyHome, [](const FakeScreen& screen) {
		EXPECT_EQ(item_text(screen, 0),
			"Select boot volume (Current: Kavro (2026-12-01 09:30:00))");
	});
	keys.Press('\r').Press('\r', [](const FakeScreen& screen) {
		EXPECT_EQ(item_text(screen, 0),
			"Kavro (Current: 2026-12-01 09:30:00)");
	});
	// Items start at row 8, so row 9 is the second state: the menu opens on the state in use, not
	// on the first.
	keys.Press(kKeyEscape, [](const FakeScreen& screen) {
		EXPECT_EQ(screen.AttributeAt(10, 9), kSelected);
	});
	keys.Press(kKeyEscape).Press('b');
	RunMenu(keys);
	EXPECT_STREQ(fBootVolume.PackagesStateName(), kOldState);
	EXPECT_EQ(Marker(), "Kavro old");
}


TEST_F(PackageMenusTest, BlacklistMenusListTheSystemPackage)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	KeyScript keys(Firmware());
	open_blacklist_menu(keys);
	// "add-ons" comes before "Alpha" only because case is ignored; by plain character codes the
	// capital would go first.
	keys.Press('\r', [](const FakeScreen& screen) {
		EXPECT_EQ(title(screen), "Mark the entries to blacklist");
		// directories first, then by name ignoring case
		std::vector<std::string> expected = {
			"[ ] add-ons/", "[ ] Alpha/", "[ ] beta", "[ ] kernel_x86_64",
			"[ ] marker", "[ ] zeta", "", "Return to safe mode menu",
		};
		EXPECT_EQ(item_texts(screen), expected);
	});
	// This Escape leaves add-ons/ with the selection still on it in the root menu, so the Down and
	// Enter that follow open Alpha/.
	keys.Press(kKeyEscape, [](const FakeScreen& screen) {
		std::vector<std::string> expected = {
			"[ ] kernel/", "", "Return to parent directory",
		};
		EXPECT_EQ(item_texts(screen), expected);
	});
	keys.Press(kKeyDown).Press('\r');
	keys.Press('\r', [](const FakeScreen& screen) {
		// an empty directory; its one item leaves it
		EXPECT_EQ(item_texts(screen),
			std::vector<std::string>({ "Return to parent directory" }));
	});
	keys.Press(kKeyEscape).Press(kKeyEscape).Press('b');
	RunMenu(keys);
	EXPECT_TRUE(fBlacklist.IsEmpty());
}


// Marks foo deep in the tree and beta in the root, then walks in a second time to see that the
// menus, built anew, take their marks from fBlacklist. Afterwards it follows the marks to the
// settings text for the kernel and to the tree itself.
TEST_F(PackageMenusTest, MarkedEntriesAreBlacklistedAndHidden)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	KeyScript keys(Firmware());
	open_blacklist_menu(keys);
	// add-ons/kernel/drivers/bin/foo
	keys.Press('\r').Press('\r').Press('\r').Press('\r')
		.Press(kKeyDown, [](const FakeScreen& screen) {
			std::vector<std::string> expected = {
				"[ ] bar", "[ ] foo", "", "Return to parent directory",
			};
			EXPECT_EQ(item_texts(screen), expected);
		})
		.Press(' ')
		.Press(kKeyEscape, [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 1), "[x] foo");
		});
	// back to the root, whose "beta" is marked too; in again: the marks
	// come from the blacklist
	keys.Press(kKeyEscape).Press(kKeyEscape).Press(kKeyEscape)
		.Press(kKeyDown).Press(kKeyDown).Press(' ')
		.Press(kKeyEscape).Press('\r')
		.Press(kKeyHome, [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 2), "[x] beta");
		})
		.Press('\r').Press('\r').Press('\r').Press('\r')
		.Press(kKeyEscape, [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), "[ ] bar");
			EXPECT_EQ(item_text(screen, 1), "[x] foo");
		});
	// Four levels up: from drivers/ to kernel/, add-ons/, the root and the safe mode menu.
	keys.Press(kKeyEscape).Press(kKeyEscape).Press(kKeyEscape)
		.Press(kKeyEscape);
	// and "Safe mode"
	keys.Press(kKeyHome).Press(' ').Press(kKeyEscape).Press('b');
	RunMenu(keys);

	// foo was marked first, yet beta leads the list; the "EntryBlacklist" text below has the same
	// order.
	EXPECT_EQ(Blacklist(), std::vector<std::string>({
		"beta", "add-ons/kernel/drivers/bin/foo" }));
	EXPECT_EQ(SafeModeSettings(), std::vector<std::string>({
		"safemode true\nEntryBlacklist {\nbeta\n"
		"add-ons/kernel/drivers/bin/foo\n}\n" }));

	// what main does once the kernel is loaded
	packagefs_apply_path_blacklist(fBootVolume.SystemDirectory(), fBlacklist);
	// The tree lists in package order, zeta first, unlike the sorted menus. Only beta and bin/foo
	// are missing, and the empty dev/ stays.
	std::vector<std::string> expected = {
		"zeta", "add-ons/", "add-ons/kernel/", "add-ons/kernel/drivers/",
		"add-ons/kernel/drivers/bin/", "add-ons/kernel/drivers/bin/bar",
		"add-ons/kernel/drivers/dev/", "add-ons/kernel/bus", "Alpha/",
		"kernel_x86_64", "marker",
	};
	EXPECT_EQ(list_tree(fBootVolume.SystemDirectory()), expected);
}


// Space marks a directory as a whole. While it is marked, Enter only clears the mark, and a second
// Enter is needed to go inside.
TEST_F(PackageMenusTest, AMarkedDirectoryCannotBeOpened)
{
	ASSERT_EQ(fBootVolume.SetTo(fKavro), V_OK);
	KeyScript keys(Firmware());
	open_blacklist_menu(keys);
	// add-ons/kernel/drivers/ marked
	keys.Press('\r').Press('\r')
		.Press(' ', [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), "[ ] drivers/");
		})
		.Press(kKeyEscape, [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), "[x] drivers/");
		});
	// shown again, it is marked; Enter toggles it instead of opening it,
	// then opens it
	keys.Press('\r')
		.Press('\r', [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), "[x] drivers/");
		})
		.Press('\r', [this](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), "[ ] drivers/");
			// Checked with the menu still open: clearing the mark takes the path off the blacklist
			// at once, not when the menu is left.
			EXPECT_EQ(Blacklist(), std::vector<std::string>());
		})
		.Press(kKeyEscape, [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), "[ ] bin/");
		})
		.Press(' ')
		.Press(kKeyEscape, [](const FakeScreen& screen) {
			EXPECT_EQ(item_text(screen, 0), "[x] drivers/");
		});
	keys.Press(kKeyEscape).Press(kKeyEscape).Press(kKeyEscape).Press('b');
	RunMenu(keys);
	// The path has no trailing slash, although the menu shows the directory with one.
	EXPECT_EQ(Blacklist(),
		std::vector<std::string>({ "add-ons/kernel/drivers" }));

	packagefs_apply_path_blacklist(fBootVolume.SystemDirectory(), fBlacklist);
	// Hiding the directory hides all below it, while its sibling "bus" must stay. A node that is
	// found comes with a reference, so it is released even where finding it is the failure.
	Node* drivers = find_node(fBootVolume.SystemDirectory(),
		"add-ons/kernel/drivers");
	EXPECT_EQ(drivers, nullptr);
	if (drivers != nullptr)
		drivers->Release();
	Node* bus = find_node(fBootVolume.SystemDirectory(), "add-ons/kernel/bus");
	EXPECT_NE(bus, nullptr);
	if (bus != nullptr)
		bus->Release();
}


TEST_F(PackageMenusTest, BlacklistMenuWithoutAPackageTree)
{
	struct Case {
		const char*			name;
		const char*			volume;
		const char*			title;
	};
	const Case cases[] = {
		{ "plain volume", "Plain",
			"The selected boot volume doesn't support blacklisting!" },
		{ "no boot volume", nullptr, "No boot volume selected!" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		if (c.volume != nullptr)
			ASSERT_EQ(fBootVolume.SetTo(Volume(c.volume)), V_OK);
		else
			fBootVolume.Unset();

		// Shared by both cases: called directly where 'b' can end the menu, and inside EXPECT_EXIT
		// where only a reset can.
		auto run = [&]() {
			KeyScript keys(Firmware());
			open_blacklist_menu(keys);
			keys.Press(' ', [&](const FakeScreen& screen) {
				EXPECT_EQ(title(screen), c.title);
				EXPECT_EQ(item_texts(screen), std::vector<std::string>({
					"Return to safe mode menu" }));
			});
			keys.Press('\r').Press(kKeyEscape);
			if (c.volume != nullptr) {
				keys.Press('b');
				RunMenu(keys);
				return;
			}
			// without a boot volume only "Reboot" leaves the menu; the
			// checks of this child process show through its exit status
			keys.Press('r', [](const FakeScreen&) {
				// A failed expectation in the child process is not seen by the parent. Exiting
				// with 1 instead of the reset status turns it into a failure of EXPECT_EXIT.
				if (testing::Test::HasFailure())
					exit(1);
			});
			// The reset ends the process inside this call, so the checks after user_menu() in
			// RunMenu() are not reached in this case.
			RunMenu(keys);
		};
		if (c.volume != nullptr)
			run();
		else {
			EXPECT_EXIT(run(),
				testing::ExitedWithCode(FakeFirmware::kResetExitStatus),
				"fakefw: ResetSystem\\(cold\\)");
		}
	}
}
