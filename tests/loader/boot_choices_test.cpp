// The settings text rendered from the boot choices, byte for byte as the
// kernel reads it: option lines in the order chosen, each run's blacklist
// as a block after that run's options.
#include <boot/BootChoices.h>
#include <gtest/gtest.h>

#include <loader_libc.h>
#include <string.h>

#include <string>

#include "test_environment.h"

namespace {

std::string
rendered(const BootChoices& choices)
{
	char* text = choices.RenderSafeModeSettings();
	if (text == nullptr)
		return "(none)";
	std::string result = text;
	boot_free(text);
	return result;
}

}	// namespace


TEST(BootChoicesTest, TheSettingsTextOfEveryRun)
{
	TestEnvironment environment(false);
	BootChoices choices;
	EXPECT_TRUE(choices.KeepSyslogBuffer());
	EXPECT_TRUE(choices.SavePreviousSyslog());
	EXPECT_FALSE(choices.HasOptions());
	// an empty blacklist adds no block
	EXPECT_TRUE(choices.AddBlacklistBlock());
	EXPECT_EQ(rendered(choices), "(none)");

	// a run: a typed option, two marked ones, two blacklisted paths
	const char* typed = "tty_debug on";
	ASSERT_TRUE(choices.AddOption(typed, strlen(typed)));
	ASSERT_TRUE(choices.AddOption("safemode true", 13));
	ASSERT_TRUE(choices.AddOption("disable_ide_dma true", 20));
	ASSERT_TRUE(choices.Blacklist().Add("add-ons/kernel/drivers/bin/foo"));
	ASSERT_TRUE(choices.Blacklist().Add("beta/"));
	ASSERT_TRUE(choices.AddBlacklistBlock());
	const std::string first = "tty_debug on\nsafemode true\n"
		"disable_ide_dma true\nEntryBlacklist {\nbeta\n"
		"add-ons/kernel/drivers/bin/foo\n}\n";
	EXPECT_EQ(rendered(choices), first);

	// the next run adds to it, its blacklist as it stands then
	choices.Blacklist().Remove("beta");
	ASSERT_TRUE(choices.AddOption("safemode true", 13));
	ASSERT_TRUE(choices.AddBlacklistBlock());
	EXPECT_EQ(rendered(choices), first + "safemode true\nEntryBlacklist {\n"
		"add-ons/kernel/drivers/bin/foo\n}\n");
}
