#include <boot/kernel_args.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/safemode.h>

#include <string.h>

#include <string>

#include "test_environment.h"

namespace {

// settings texts as the kernel-arguments list carries them
class SafeModeOptions : public ::testing::Test {
protected:
	void SetUp() override { boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs)); }
	void TearDown() override { boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs)); }

	// Links the file in at the head of the list, so the settings added last come first. A null
	// text adds nothing and so stands for settings that do not exist. The arrays hold four files,
	// the most a test may add before it sets fCount back.
	void AddSettings(const char* name, const char* text)
	{
		if (text == nullptr)
			return;
		fTexts[fCount] = text;
		driver_settings_file& file = fFiles[fCount++];
		boot_memset(&file, 0, sizeof(file));
		boot_strlcpy(file.name, name, sizeof(file.name));
		file.buffer = (char*)fTexts[fCount - 1].c_str();
		file.size = boot_strlen(text);
		file.next = gKernelArgs.driver_settings;
		gKernelArgs.driver_settings = &file;
	}

	TestEnvironment			fEnvironment;
	driver_settings_file	fFiles[4];
	std::string				fTexts[4];
	int						fCount = 0;
};

}	// namespace


TEST_F(SafeModeOptions, BooleansComeFromSafeModeThenKernelSettings)
{
	struct Case {
		const char*	safeMode;	// null: no such settings
		const char*	kernel;
		bool		defaultValue;
		bool		expected;
	};
	const Case cases[] = {
		{ "disable_smp true", nullptr, false, true },
		{ "disable_smp ON", nullptr, false, true },
		{ "disable_smp Enabled\n", nullptr, false, true },
		{ "disable_smp yes", nullptr, false, true },
		{ "disable_smp 1", nullptr, false, true },
		{ "disable_smp 2", nullptr, false, false },
		{ "disable_smp 2", nullptr, true, false },		// present: not default
		{ "disable_smp enable", nullptr, false, false },
		{ "disable_smp off", "disable_smp true", true, false },
		{ nullptr, "disable_smp yes", false, true },
		{ "other_option true", "disable_smp yes", false, true },
		{ "disable_smp", nullptr, true, true },			// no value: default
		{ "disable_smp", nullptr, false, false },
		{ nullptr, nullptr, true, true },
		{ nullptr, nullptr, false, false },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << (c.safeMode ? c.safeMode : "-")
			<< " / " << (c.kernel ? c.kernel : "-"));
		boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs));
		// The slots are filled from the start again, since 15 cases with up to two files each
		// would overrun the four. The list is zeroed first, so nothing points at the texts being
		// replaced.
		fCount = 0;
		AddSettings("kernel", c.kernel);
		AddSettings("/safemode/", c.safeMode);
		EXPECT_EQ(get_safemode_boolean("disable_smp", c.defaultValue),
			c.expected);
	}
}


TEST_F(SafeModeOptions, OptionTextIsTruncatedButItsLengthReported)
{
	AddSettings("/safemode/", "vesa_mode 1024x768x32\nempty\n");

	// Room for four characters and the terminator: of the 11 in "1024x768x32" only "1024" fits,
	// yet size comes back as 11.
	char buffer[5];
	size_t size = sizeof(buffer);
	EXPECT_EQ(get_safemode_option("vesa_mode", buffer, &size), V_OK);
	EXPECT_STREQ(buffer, "1024");
	EXPECT_EQ(size, boot_strlen("1024x768x32"));

	// a parameter without a value counts as missing; the kernel settings,
	// asked next, do not exist
	size = sizeof(buffer);
	EXPECT_EQ(get_safemode_option("empty", buffer, &size), V_ENTRY_NOT_FOUND);
	EXPECT_EQ(get_safemode_option("missing", buffer, &size),
		V_ENTRY_NOT_FOUND);
	// Once kernel settings exist but hold no value for the option, the error changes from
	// V_ENTRY_NOT_FOUND to V_NAME_NOT_FOUND.
	AddSettings("kernel", "empty");
	EXPECT_EQ(get_safemode_option("empty", buffer, &size), V_NAME_NOT_FOUND);
}


TEST_F(SafeModeOptions, MissingSettingsAreReported)
{
	char buffer[16];
	size_t size = sizeof(buffer);
	EXPECT_EQ(get_safemode_option("disable_smp", buffer, &size),
		V_ENTRY_NOT_FOUND);

	AddSettings("kernel", "something else");
	EXPECT_EQ(get_safemode_option("disable_smp", buffer, &size),
		V_NAME_NOT_FOUND);
}


// The lookups of a run ask the same texts again and again: each text is
// parsed at its first lookup and kept; a newer text of the name (the menu
// ran again) or a text changed in its record is parsed anew.
TEST_F(SafeModeOptions, EachTextIsParsedOnceAndKept)
{
	AddSettings("kernel", "disable_apic yes");
	AddSettings("/safemode/", "disable_smp true");
	void* safeMode = get_kept_driver_settings("/safemode/");
	void* kernel = get_kept_driver_settings("kernel");
	ASSERT_NE(safeMode, nullptr);
	ASSERT_NE(kernel, nullptr);
	EXPECT_NE(safeMode, kernel);
	EXPECT_TRUE(get_safemode_boolean("disable_smp", false));
	EXPECT_TRUE(get_safemode_boolean("disable_apic", false));
	EXPECT_EQ(get_kept_driver_settings("/safemode/"), safeMode);
	EXPECT_EQ(get_kept_driver_settings("kernel"), kernel);
	EXPECT_EQ(get_kept_driver_settings("vesa"), nullptr);

	AddSettings("/safemode/", "disable_smp off");
	EXPECT_FALSE(get_safemode_boolean("disable_smp", true));

	// the same record and length, other words
	fTexts[fCount - 1].replace(12, 3, "yes");
	EXPECT_TRUE(get_safemode_boolean("disable_smp", false));
}
