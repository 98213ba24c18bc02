// Kernel, module and settings loading from YFS volumes written by mkyfs,
// mounted the way the boot volume search mounts them.
#include <boot/BootVolume.h>
#include <boot/boot_notes.h>
#include <boot/debug.h>
#include <boot/driver_settings.h>
#include <boot/elf.h>
#include <boot/kernel_args.h>
#include <boot/load_check.h>
#include <boot/loader.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/safemode.h>
#include <boot/stage2_args.h>
#include <boot/stages.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <set>
#include <string>
#include <vector>

#include "elf_file.h"
#include "memory_fs.h"
#include "mmu.h"
#include "test_environment.h"
#include "yfs_fixture.h"
#include "yfs_volume.h"

namespace {

// Maps an image name to its linked file, so "kernel" becomes KAVRO_ELF_IMAGES_DIR/kernel.elf.
std::string
image_path(const std::string& name)
{
	return std::string(KAVRO_ELF_IMAGES_DIR) + "/" + name + ".elf";
}


std::vector<std::string>
module_names()
{
	std::vector<std::string> names;
	// The cap of 100 names ends the walk even if a broken list links back to itself; the test then
	// fails on the names instead of hanging.
	for (preloaded_image* image = gKernelArgs.preloaded_images;
			image != nullptr && names.size() < 100; image = image->next)
		names.push_back(image->name.Pointer() != nullptr
			? image->name.Pointer() : "(null)");
	return names;
}


// A copy of one settings record in host strings, so the checks can compare it freely. The text is
// taken up to its first null byte while size is the number the loader stored, so comparing the two
// shows whether the terminator sits right behind the contents.
struct SettingsRecord {
	std::string	name;
	std::string	text;
	uint32		size;
};


std::vector<SettingsRecord>
settings_records()
{
	std::vector<SettingsRecord> records;
	for (driver_settings_file* file = gKernelArgs.driver_settings;
			file != nullptr && records.size() < 100; file = file->next) {
		// strnlen() stops at the end of the name array, so a name that fills it without a
		// terminator is not read past. The buffer has no such bound: it must be a null-terminated
		// string.
		records.push_back({ std::string(file->name, strnlen(file->name,
			sizeof(file->name))), file->buffer.Pointer(), file->size });
	}
	return records;
}


// Runs the loader against a real volume image. MakeVolume() builds and mounts the volume, the test
// calls a loading function on fVolume, and the results are read from gKernelArgs and from the
// serial log. A test that needs a second volume has to undo the first one itself.
class KernelLoadingTest : public ::testing::Test {
protected:
	KernelLoadingTest()
	{
		// Log() depends on serial output being on before the first loader call.
		serial_init();
		serial_enable();
	}

	~KernelLoadingTest() override
	{
		// The volume is let go before the disk it was mounted from. The environment is still alive
		// here, because members are destroyed after this body has run.
		fVolume.Unset();
		if (fDisk != nullptr)
			fDisk->Release();
		serial_disable();
	}

	// Writes a YFS volume from the description, scans it as a disk and
	// mounts it as the boot volume search does, and makes it fVolume.
	::testing::AssertionResult MakeVolume(const std::string& description)
	{
		// Both files have fixed names in the scratch directory, so a second call overwrites the
		// first volume's description and image.
		std::string source = fScratch.Join("description");
		std::string image = fScratch.Join("volume");
		if (!host_put_file(source, description))
			return ::testing::AssertionFailure() << "cannot write " << source;
		std::string output;
		// The output of mkyfs is kept to explain a nonzero exit in the failure message.
		if (host_mkyfs("--force --size 8M " + image + " " + source, &output) != 0)
			return ::testing::AssertionFailure() << "mkyfs: " << output;

		// Stored before the scan, so the destructor releases the disk even when a later step
		// fails. An earlier disk is overwritten without being released, so the caller must release
		// it first.
		fDisk = new ImageDisk(image);
		if (add_partitions_for(fDisk, true) != V_OK)
			return ::testing::AssertionFailure() << "scan failed";
		Directory* root = FirstVolume();
		if (root == nullptr)
			return ::testing::AssertionFailure() << "nothing mounted";
		if (fVolume.SetTo(root) != V_OK)
			return ::testing::AssertionFailure() << "not a boot volume";
		return ::testing::AssertionSuccess();
	}

	static Directory* FirstVolume()
	{
		void* cookie;
		if (gRoot->Open(&cookie, BOOT_O_RDONLY) != V_OK)
			return nullptr;
		// Stays null when the root has no entry, which MakeVolume() reports as "nothing mounted".
		Node* node = nullptr;
		gRoot->GetNextNode(cookie, &node);
		gRoot->Close(cookie);
		return static_cast<Directory*>(node);
	}

	static std::string Copy(const std::string& path, const std::string& image)
	{
		// One line of a mkyfs description. The line end is included so that several calls can
		// simply be added together.
		return "copy " + path + " " + image_path(image) + "\n";
	}

	// a file that is ELF in name only
	std::string PatchedImage(const std::string& name, uint64_t offset,
		uint8_t value)
	{
		ElfFile file;
		// EXPECT instead of ASSERT, since ASSERT can only be used in functions that return void.
		EXPECT_TRUE(file.Load(image_path(name)));
		file.Poke<uint8_t>(offset, value);
		// The path depends on the image name alone, so patching the same image twice leaves just
		// the later patch on disk. The linked original is not touched.
		std::string path = fScratch.Join(name + "-patched");
		EXPECT_TRUE(host_put_file(path, file.Bytes()));
		return path;
	}

	std::string Log()
	{
		std::string log = fEnvironment.Firmware().SerialOutput();
		// Carriage returns are dropped so that the expected messages can be written with plain
		// "\n".
		std::erase(log, '\r');
		return log;
	}

	// Declared first, so it is set up before the other members and destroyed after them.
	TestEnvironment	fEnvironment;
	YfsScratch		fScratch;
	// Null until MakeVolume() has opened an image; the fixture holds a reference that it must
	// release.
	ImageDisk*		fDisk = nullptr;
	BootVolume		fVolume;
	stage2_args		fArgs = {};
};

}	// namespace


TEST_F(KernelLoadingTest, KernelOfTheSystemDirectoryIsLoadedRelocatedAndNamed)
{
	ASSERT_TRUE(MakeVolume(Copy("system/kernel_x86_64", "kernel")));
	EXPECT_TRUE(is_bootable(fVolume.RootDirectory()));

	// load_kernel() is the single call here: finding, loading and relocating all happen inside it,
	// which is why the test never calls elf_relocate_image().
	ASSERT_EQ(load_kernel(&fArgs, fVolume), V_OK) << Log();
	preloaded_image* kernel = gKernelArgs.kernel_image;
	ASSERT_NE(kernel, nullptr);
	// The leaf name, without the "system/" it was found under.
	EXPECT_STREQ(kernel->name.Pointer(), "kernel_x86_64");
	EXPECT_NE(kernel->syms.Pointer(), nullptr);
	EXPECT_NE(Log().find("load kernel kernel_x86_64...\n"), std::string::npos);
}


TEST_F(KernelLoadingTest, KernelFilesThatCannotBeEnteredFailWithTheirMessage)
{
	struct Case {
		const char*	name;
		std::string	description;
		status_code	status;
		// The status appears in the log in hexadecimal: V_BAD_TYPE as 80000004 and
		// V_MISSING_SYMBOL as 80001304.
		const char*	message;
	};
	// Patching byte 4 of the ELF identification to 1 marks the first kernel as 32-bit. The patched
	// file is written while this table is built, before the first MakeVolume() copies it.
	const std::vector<Case> cases = {
		// the 32-bit path is tried first and answers the load
		{ "32-bit kernel beside a 64-bit one",
			"copy system/kernel_x86 " + PatchedImage("kernel", 4, 1) + "\n"
				+ Copy("system/kernel_x86_64", "kernel"),
			V_BAD_TYPE, "load kernel kernel_x86...\nloading kernel failed: "
				"80000004!\n" },
		{ "kernel that is not ELF",
			"text system/kernel_x86_64 #!/bin/sh\n",
			V_BAD_TYPE, "loading kernel failed: 80000004!\n" },
		{ "kernel that needs an undefined symbol",
			Copy("system/kernel_x86_64", "undefined"),
			V_MISSING_SYMBOL, "relocating kernel failed: 80001304!\n" },
		{ "kernel that is a directory", "dir system/kernel_x86_64\n",
			V_BAD_TYPE, "loading kernel failed: 80000004!\n" },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		// Same order as in the destructor: volume, disk, then the environment below them.
		fVolume.Unset();
		if (fDisk != nullptr)
			fDisk->Release();
		// Without this, a MakeVolume() that fails before opening its image would leave the
		// destructor to release the old disk a second time.
		fDisk = nullptr;
		fEnvironment.Restart();
		// Several cases expect the same message, so one left over from the previous round would
		// let a silent failure pass.
		fEnvironment.Firmware().ClearSerial();

		ASSERT_TRUE(MakeVolume(test.description));
		EXPECT_EQ(load_kernel(&fArgs, fVolume), test.status);
		EXPECT_NE(Log().find(test.message), std::string::npos) << Log();
	}
}


// A kernel loaded during the boot-key window that the keys then make
// unwanted, and one whose load fails there, leave the record, the firmware's
// pages and the kernel addresses as they were; the load after the menu then
// places the kernel as the first one did.
TEST_F(KernelLoadingTest, KernelLoadedAheadLeavesNothingWhenDroppedOrFailed)
{
	struct Case {
		const char*	name;
		std::string	description;
		status_code	status;
	};
	const std::vector<Case> cases = {
		{ "kernel", Copy("system/kernel_x86_64", "kernel"), V_OK },
		{ "kernel that needs an undefined symbol",
			Copy("system/kernel_x86_64", "undefined"), V_MISSING_SYMBOL },
		{ "kernel that is not ELF", "text system/kernel_x86_64 #!/bin/sh\n",
			V_BAD_TYPE },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		fVolume.Unset();
		if (fDisk != nullptr)
			fDisk->Release();
		fDisk = nullptr;
		fEnvironment.Restart();
		ASSERT_TRUE(MakeVolume(test.description));
		// something of the kernel arguments' before, as the boot has
		ASSERT_NE(kernel_args_strdup("before"), nullptr);

		kernel_args record;
		memcpy(&record, &gKernelArgs, sizeof(record));
		uint64 pages = fEnvironment.Firmware().PagesInUse();
		uint64 nextAddress = mmu_next_virtual_address();

		EXPECT_EQ(load_kernel_ahead(&fArgs, fVolume), test.status);
		uint64 kernelRecord = 0;
		if (test.status == V_OK) {
			ASSERT_NE(gKernelArgs.kernel_image, nullptr);
			platform_bootloader_address_to_kernel_address(
				gKernelArgs.kernel_image, &kernelRecord);
			drop_kernel_loaded_ahead();
		}
		EXPECT_EQ(memcmp(&gKernelArgs, &record, sizeof(record)), 0);
		EXPECT_EQ(fEnvironment.Firmware().PagesInUse(), pages);
		EXPECT_EQ(mmu_next_virtual_address(), nextAddress);

		if (test.status == V_OK) {
			ASSERT_EQ(load_kernel(&fArgs, fVolume), V_OK);
			uint64 address = 0;
			platform_bootloader_address_to_kernel_address(
				gKernelArgs.kernel_image, &address);
			EXPECT_EQ(address, kernelRecord);
		}
		// dropping what is not there does nothing
		drop_kernel_loaded_ahead();
		EXPECT_EQ(gKernelArgs.kernel_image != nullptr, test.status == V_OK);
	}

	// a check of the kernel's bytes sees the kernel once: not ahead
	fVolume.Unset();
	fDisk->Release();
	fDisk = nullptr;
	fEnvironment.Restart();
	ASSERT_TRUE(MakeVolume(Copy("system/kernel_x86_64", "kernel")));
	static int sChecked;
	sChecked = 0;
	load_check_set(LOAD_CHECK_MEASURE, [](const loaded_file&) {
		sChecked++;
		return (status_code)V_OK;
	});
	EXPECT_NE(load_kernel_ahead(&fArgs, fVolume), V_OK);
	EXPECT_EQ(gKernelArgs.kernel_image, nullptr);
	EXPECT_EQ(sChecked, 0);
	load_check_set(LOAD_CHECK_MEASURE, nullptr);
}


TEST_F(KernelLoadingTest, VolumeWithoutKernelIsNotBootableAndSaysNothing)
{
	// The system directory exists here; what is absent is a kernel in it.
	ASSERT_TRUE(MakeVolume("dir system/add-ons\n"));
	EXPECT_FALSE(is_bootable(fVolume.RootDirectory()));
	// Drops what mounting printed, so the empty log below speaks for load_kernel() alone.
	fEnvironment.Firmware().ClearSerial();
	EXPECT_EQ(load_kernel(&fArgs, fVolume), V_ENTRY_NOT_FOUND);
	EXPECT_EQ(Log(), "");
	EXPECT_EQ(gKernelArgs.kernel_image.Pointer(), nullptr);
}


TEST_F(KernelLoadingTest, EmptyOrSystemlessDirectoriesAreNotBootable)
{
	MemoryDirectory* empty = new MemoryDirectory("empty", 1);
	EXPECT_FALSE(is_bootable(empty));
	MemoryDirectory* systemless = new MemoryDirectory("other", 2);
	// The name is right but the file lies in the root instead of in a system directory.
	systemless->AddFile("kernel_x86_64", "x", 3);
	EXPECT_FALSE(is_bootable(systemless));
	empty->Release();
	systemless->Release();
}


// Every "boot" directory in its turn, the first one twice; what is loaded
// already (the same inode) is listed once.
TEST_F(KernelLoadingTest, BootModulesComeFromEveryModuleDirectoryOnce)
{
	ASSERT_TRUE(MakeVolume(
		Copy("system/add-ons/kernel/boot/first", "module")
		+ Copy("system/add-ons/kernel/boot/second", "module")
		+ Copy("system/non-packaged/add-ons/kernel/boot/third", "module")
		+ Copy("home/config/non-packaged/add-ons/kernel/boot/fourth", "module")
		+ Copy("home/config/add-ons/kernel/boot/fifth", "module")
		+ "text home/config/add-ons/kernel/boot/broken not an image\n"
		// not looked at while some "boot" directory exists
		+ Copy("system/add-ons/kernel/generic/fallback", "module")));

	EXPECT_EQ(load_modules(&fArgs, fVolume), V_OK);

	std::vector<std::string> names = module_names();
	ASSERT_EQ(names.size(), 5u) << Log();
	// newest first: the last directory's module heads the list
	EXPECT_EQ(std::set<std::string>(names.begin() + 3, names.end()),
		(std::set<std::string>{ "first", "second" }));
	EXPECT_EQ(names[2], "third");
	EXPECT_EQ(names[1], "fourth");
	EXPECT_EQ(names[0], "fifth");
	EXPECT_NE(Log().find("Could not load \"broken\" error 80000004\n"),
		std::string::npos) << Log();
	// and what was left out is on the screen before the hand-off
	ASSERT_EQ(boot_notes_count(), 1);
	EXPECT_STREQ(boot_note_at(0),
		"the module home/config/add-ons/kernel/boot/broken "
		"(Bad argument type passed to function)");
	boot_notes_show();
	std::string screen = fEnvironment.Firmware().OutputText();
	std::erase(screen, '\r');
	EXPECT_NE(screen.find("The boot goes on without:\n  the module "
		"home/config/add-ons/kernel/boot/broken"), std::string::npos) << screen;
	EXPECT_EQ(boot_notes_count(), 0);
	for (preloaded_image* image = gKernelArgs.preloaded_images;
			image != nullptr; image = image->next) {
		SCOPED_TRACE(image->name.Pointer());
		EXPECT_GT(image->num_debug_symbols, 0u);
		EXPECT_NE(image->inode, 0u);
	}
}


// The first "boot" directory, named twice, is walked once: a module there
// that does not load is reported once, and what it holds is listed once.
TEST_F(KernelLoadingTest, TheTwiceNamedDirectoryIsWalkedOnce)
{
	ASSERT_TRUE(MakeVolume(
		Copy("system/add-ons/kernel/boot/first", "module")
		+ "text system/add-ons/kernel/boot/broken not an image\n"));

	EXPECT_EQ(load_modules(&fArgs, fVolume), V_OK);

	EXPECT_EQ(module_names(), (std::vector<std::string>{ "first" })) << Log();
	std::string log = Log();
	const std::string message = "Could not load \"broken\" error 80000004\n";
	size_t first = log.find(message);
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_EQ(log.find(message, first + 1), std::string::npos) << log;
	EXPECT_EQ(boot_notes_count(), 1);
}


// Without any "boot" directory the fallback directories are loaded, then
// the module that claimed the volume's partition: "file_systems/yfs/v1"
// shortened until a file of that name is found.
TEST_F(KernelLoadingTest, FallbackDirectoriesAndThePartitionsModule)
{
	ASSERT_TRUE(MakeVolume(
		Copy("system/add-ons/kernel/bus_managers/pci", "module")
		+ Copy("system/add-ons/kernel/busses/ide/ata", "module")
		+ Copy("system/add-ons/kernel/busses/scsi/ahci", "module")
		+ Copy("system/add-ons/kernel/generic/locked_pool", "module")
		+ Copy("system/add-ons/kernel/partitioning_systems/gpt", "module")
		+ Copy("system/add-ons/kernel/drivers/bin/null", "module")
		+ Copy("system/add-ons/kernel/file_systems/yfs", "module")
		+ Copy("system/add-ons/kernel/busses/usb/ignored", "module")));

	EXPECT_EQ(load_modules(&fArgs, fVolume), V_OK);

	// Newest first, so this is the loading order backwards: pci came first and the partition's
	// module last. With one module per directory the order is exact. "ignored" is absent because
	// busses/usb is not among the fallback directories, and the partition's module keeps its
	// directory in its name.
	EXPECT_EQ(module_names(), (std::vector<std::string>{ "file_systems/yfs",
		"null", "gpt", "locked_pool", "ahci", "ata", "pci" })) << Log();
}


TEST_F(KernelLoadingTest, PartitionModuleThatIsADirectoryLoadsNothing)
{
	// Here "file_systems/yfs/v1" does exist, but as a directory, and so does the shortened
	// "file_systems/yfs". Neither adds an image or turns the result into an error.
	ASSERT_TRUE(MakeVolume(
		Copy("system/add-ons/kernel/boot/only", "module")
		+ Copy("system/add-ons/kernel/file_systems/yfs/v1/inside", "module")));
	EXPECT_EQ(load_modules(&fArgs, fVolume), V_OK);
	EXPECT_EQ(module_names(), (std::vector<std::string>{ "only" }));
}


TEST_F(KernelLoadingTest, VolumeBootedFromAnImageLoadsTheFileSystemModules)
{
	ASSERT_TRUE(MakeVolume(
		Copy("system/add-ons/kernel/boot/only", "module")
		+ Copy("system/add-ons/kernel/file_systems/yfs", "module")
		+ Copy("system/add-ons/kernel/file_systems/fat", "module")));
	// Has to be set before load_modules(), which picks the file system modules by it.
	ASSERT_EQ(gBootVolume.SetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, true), V_OK);

	EXPECT_EQ(load_modules(&fArgs, fVolume), V_OK);
	std::vector<std::string> names = module_names();
	// the directory's files by their own names, not the partition's module
	EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
		(std::set<std::string>{ "only", "yfs", "fat" }));
}


TEST_F(KernelLoadingTest, SettingsFilesBecomeRecordsForTheKernel)
{
	// Longer than a record's name can hold, to show where it is cut.
	const std::string longName(40, 'n');
	// "\\n" reaches mkyfs as a backslash and an n, which it writes as a line end; the "\n" after
	// it ends the description line.
	ASSERT_TRUE(MakeVolume("dir system\n"
		"text home/config/settings/kernel/drivers/kernel disable_smp yes\\n\n"
		"text home/config/settings/kernel/drivers/empty\n"
		"text home/config/settings/kernel/drivers/" + longName + " x 1\n"
		"dir home/config/settings/kernel/drivers/subdirectory\n"));

	EXPECT_EQ(load_driver_settings(&fArgs, fVolume.RootDirectory()), V_OK);

	std::vector<SettingsRecord> records = settings_records();
	// The empty file gets a record too, while the subdirectory gets none and is only logged.
	ASSERT_EQ(records.size(), 3u) << Log();
	std::set<std::string> names;
	for (const SettingsRecord& record : records) {
		SCOPED_TRACE(record.name);
		names.insert(record.name);
		EXPECT_EQ(record.text.size(), record.size);
		if (record.name == "kernel") {
			EXPECT_EQ(record.text, "disable_smp yes\n");
		} else if (record.name == "empty") {
			EXPECT_EQ(record.size, 0u);
		}
	}
	// The first 31 of the 40 characters remain.
	EXPECT_EQ(names, (std::set<std::string>{ "kernel", "empty",
		longName.substr(0, 31) }));
	EXPECT_NE(Log().find("Could not load \"subdirectory\" error "),
		std::string::npos) << Log();

	// the kernel's settings answer the safe-mode lookups
	EXPECT_TRUE(get_safemode_boolean("disable_smp", false));
}


TEST_F(KernelLoadingTest, VolumeWithoutSettingsDirectoryGivesTheLookupStatus)
{
	ASSERT_TRUE(MakeVolume("dir system\ndir home/config/settings\n"));
	EXPECT_EQ(load_driver_settings(&fArgs, fVolume.RootDirectory()),
		V_ENTRY_NOT_FOUND);
	EXPECT_EQ(gKernelArgs.driver_settings.Pointer(), nullptr);
	// no settings is no loss
	EXPECT_EQ(boot_notes_count(), 0);
}


// Module and settings directories that are there but cannot be read leave
// a note for the screen; directories that are not there leave none.
TEST_F(KernelLoadingTest, UnreadableModuleAndSettingsDirectoriesAreNoted)
{
	ASSERT_TRUE(MakeVolume("dir system\n"
		"text system/add-ons/kernel/boot not a directory\n"
		"text home/config/settings/kernel/drivers not a directory\n"));
	load_modules(&fArgs, fVolume);
	load_driver_settings(&fArgs, fVolume.RootDirectory());
	ASSERT_EQ(boot_notes_count(), 2);
	EXPECT_STREQ(boot_note_at(0),
		"the modules in system/add-ons/kernel/boot (Not a directory)");
	EXPECT_STREQ(boot_note_at(1), "the settings in "
		"home/config/settings/kernel/drivers (Not a directory)");
}


TEST_F(KernelLoadingTest, PlatformArgumentsBecomeSafeModeSettings)
{
	const char* arguments[] = { "disable_apic true", "second", nullptr };
	stage2_args args = {};
	args.arguments = arguments;
	// One less than the strings in the array: "second" must be ignored although it is there.
	args.argument_count = 1;
	EXPECT_EQ(add_stage2_driver_settings(&args), V_OK);
	// Empty and null texts succeed without leaving a record, so the four calls produce two
	// records.
	EXPECT_EQ(add_safe_mode_settings(""), V_OK);
	EXPECT_EQ(add_safe_mode_settings(nullptr), V_OK);
	EXPECT_EQ(add_safe_mode_settings("disable_smp"), V_OK);

	std::vector<SettingsRecord> records = settings_records();
	ASSERT_EQ(records.size(), 2u);
	// The record added last heads the list, so the safe-mode text comes before the platform's
	// argument.
	EXPECT_EQ(records[0].name, "/safemode/");
	EXPECT_EQ(records[0].text, "disable_smp");
	EXPECT_EQ(records[1].name, "/safemode/");
	EXPECT_EQ(records[1].text, "disable_apic true");
	EXPECT_EQ(records[1].size, strlen("disable_apic true"));
	EXPECT_NE(Log().find("adding args: 'disable_apic true'\n"),
		std::string::npos);
	EXPECT_EQ(Log().find("second"), std::string::npos);
}


// The limit acts on the physical memory list as it is when the settings
// are applied (empty on a real boot), whether the kernel's settings or a
// safe-mode text set it.
TEST_F(KernelLoadingTest, FourGigabyteLimitActsOnTheListAsItIs)
{
	// AddDirectory() returns the new child, so the chain nests and ends in
	// home/config/settings/kernel/drivers/kernel.
	MemoryDirectory* volume = new MemoryDirectory("volume", 1);
	volume->AddDirectory("home", 2)->AddDirectory("config", 3)
		->AddDirectory("settings", 4)->AddDirectory("kernel", 5)
		->AddDirectory("drivers", 6)->AddFile("kernel",
			"4gb_memory_limit yes\n", 7);

	// Round 0 sets the limit by the settings file, round 1 by the safe-mode text and round 2 by
	// both.
	for (int source = 0; source < 3; source++) {
		SCOPED_TRACE(source == 0 ? "kernel settings"
			: source == 1 ? "safe-mode text" : "both");
		fEnvironment.Restart();
		fEnvironment.Firmware().ClearSerial();
		if (source != 1) {
			ASSERT_EQ(load_driver_settings(&fArgs, volume), V_OK);
		}
		if (source != 0) {
			ASSERT_EQ(add_safe_mode_settings("4gb_memory_limit true"), V_OK);
		}

		// nothing to drop yet, as on a real boot
		EXPECT_EQ(apply_boot_settings(), V_OK);
		EXPECT_EQ(gKernelArgs.physical_memory_count, 0u);
		EXPECT_EQ(gKernelArgs.ignored_physical_memory, 0u);
		EXPECT_EQ(Log(), "");

		ASSERT_EQ(insert_physical_memory_range(0x100000, 0x1000000), V_OK);
		// Runs from 0xc0000000 to 0x140000000 and so crosses 4 GB. The limit cuts it at
		// 0x100000000 and counts the 0x40000000 bytes above as ignored, also when both sources set
		// the limit.
		ASSERT_EQ(insert_physical_memory_range(0xc0000000, 0x80000000), V_OK);
		// The earlier call on an empty list must not have used up the setting.
		EXPECT_EQ(apply_boot_settings(), V_OK);
		EXPECT_EQ(gKernelArgs.physical_memory_count, 2u);
		EXPECT_EQ(gKernelArgs.physical_memory[1].start
			+ gKernelArgs.physical_memory[1].size, 0x100000000u);
		EXPECT_EQ(gKernelArgs.ignored_physical_memory, 0x40000000u);
	}
	// Released after the loop, since rounds 0 and 2 both read from it.
	volume->Release();
}
