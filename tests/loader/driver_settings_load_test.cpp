/*
 * Checks where the loader finds driver settings: in texts passed with the kernel arguments, in
 * files of the boot volume's drivers directory, by full path, or through an open descriptor.
 * SetUp() builds that volume in memory and links it as "boot", and each test then asks for single
 * values, mostly through FirstValue(). Records added to the kernel arguments live on a test's
 * stack, so they are only linked in until TearDown() clears the list.
 */
#include <boot/driver_settings.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/kernel_args.h>
#include <boot/vfs.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "memory_fs.h"
#include "test_environment.h"

namespace {

// a boot volume with the driver settings directory, and settings texts in
// the kernel arguments
class DriverSettingsLoading : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs));
		fVolume = new MemoryDirectory("boot", 1);
		MemoryDirectory* drivers = fVolume->AddDirectory("home", 2)
			->AddDirectory("config", 3)->AddDirectory("settings", 4)
			->AddDirectory("kernel", 5)->AddDirectory("drivers", 6);
		drivers->AddFile("vesa", "mode 800 600\n", 7);
		drivers->AddFile("empty", "", 8);
		drivers->AddFile("broken", "a {\n", 9);
		// These two lie on either side of the size limit: 32766 blanks and the x make 32767 bytes,
		// which still load, and one more blank makes 32768, which do not.
		drivers->AddFile("limit", std::string(32766, ' ') + "x", 10);
		drivers->AddFile("too_large", std::string(32767, ' ') + "x", 11);
		fVolume->AddFile("elsewhere", "where else\n", 12);
		ASSERT_EQ(gRoot->AddVolume(fVolume, nullptr), V_OK);
		// The root keeps the volume alive from here on; fVolume is only a borrowed pointer.
		fVolume->Release();
		ASSERT_EQ(gRoot->AddLink("boot", fVolume), V_OK);
	}

	void TearDown() override { boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs)); }

	// Puts the record at the head of the list, so the one added last is found first. The record
	// and its text are linked, not copied, and both must outlive the lookups.
	void AddKernelArgsSettings(driver_settings_file& file, const char* name,
		const char* text)
	{
		boot_memset(&file, 0, sizeof(file));
		boot_strlcpy(file.name, name, sizeof(file.name));
		file.buffer = (char*)text;
		file.size = boot_strlen(text);
		file.next = gKernelArgs.driver_settings;
		gKernelArgs.driver_settings = &file;
	}

	// The fallback strings tell the failures apart: nothing could be loaded, the parameter is not
	// there, or it has no value. The value is copied into a string before the handle it belongs to
	// is unloaded.
	static std::string FirstValue(const char* name, const char* key)
	{
		void* handle = load_driver_settings(name);
		if (handle == nullptr)
			return "<none>";
		std::string value = get_driver_parameter(handle, key, "<missing>",
			"<no value>");
		unload_driver_settings(handle);
		return value;
	}

	TestEnvironment		fEnvironment;
	MemoryDirectory*	fVolume;
};

}	// namespace


TEST_F(DriverSettingsLoading, KernelArgsTextsComeFirstNewestWins)
{
	driver_settings_file older, newer, shadow;
	AddKernelArgsSettings(older, "/safemode/", "disable_smp false");
	AddKernelArgsSettings(newer, "/safemode/", "disable_smp true");
	AddKernelArgsSettings(shadow, "vesa", "mode 1024 768");

	EXPECT_EQ(FirstValue("/safemode/", "disable_smp"), "true");
	// a text of that name hides the file
	EXPECT_EQ(FirstValue("vesa", "mode"), "1024");

	// the record's text is copied, not parsed in place
	EXPECT_STREQ((char*)shadow.buffer, "mode 1024 768");
}


TEST_F(DriverSettingsLoading, FilesAreFoundByNameOrPath)
{
	struct Case {
		const char*	name;
		const char*	key;
		const char*	value;
	};
	const Case cases[] = {
		{ "vesa", "mode", "800" },
		{ "/boot/elsewhere", "where", "else" },
		{ "/boot/home/config/settings/kernel/drivers/vesa", "mode", "800" },
		{ "missing", "mode", "<none>" },
		{ "empty", "mode", "<none>" },			// an empty file is refused
		{ "broken", "a", "<none>" },
		{ "limit", "x", "<no value>" },			// 32767 bytes are read
		{ "too_large", "x", "<none>" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(FirstValue(c.name, c.key), c.value);
	}

	EXPECT_EQ(load_driver_settings(nullptr), nullptr);
	// too long for the name of a kernel-arguments text: only files count
	driver_settings_file file;
	std::string longName(40, 'n');
	// The record holds the first 31 of the 40 characters, so a comparison that cut the wanted name
	// to that length would wrongly match.
	AddKernelArgsSettings(file, longName.substr(0, 31).c_str(), "a 1");
	EXPECT_EQ(load_driver_settings(longName.c_str()), nullptr);
}


TEST_F(DriverSettingsLoading, AnOpenFileIsReadWhole)
{
	int fd = boot_open("/boot/home/config/settings/kernel/drivers/vesa", BOOT_O_RDONLY);
	ASSERT_GE(fd, 0);
	char skipped[5];
	// Moves the file position past "mode ". Reading on from there would leave "800 600" and no
	// parameter called mode, so the loader has to start at the beginning of the file.
	ASSERT_EQ(boot_read(fd, skipped, sizeof(skipped)), 5);

	void* handle = load_driver_settings_file(fd);
	ASSERT_NE(handle, nullptr);
	EXPECT_STREQ(get_driver_parameter(handle, "mode", nullptr, nullptr),
		"800");
	unload_driver_settings(handle);
	// Loading leaves the descriptor open, so closing it is up to the caller.
	boot_close(fd);

	EXPECT_EQ(load_driver_settings_file(-1), nullptr);
}
