#include <boot/platform.h>
#include <gtest/gtest.h>

#include "test_environment.h"


// Leaving the loader resets the machine: the firmware substitute ends the
// process the way a machine that resets never comes back.
TEST(ResetDeathTest, LeavingTheLoaderIsAColdReset)
{
	EXPECT_EXIT({
		TestEnvironment environment(false);
		platform_exit();
	}, testing::ExitedWithCode(FakeFirmware::kResetExitStatus),
		"fakefw: ResetSystem\\(cold\\)");
}


TEST(ResetDeathTest, AResetThatReturnsStopsTheMachine)
{
	EXPECT_DEATH({
		TestEnvironment environment(false);
		environment.Firmware().SetResetReturns(true);
		platform_exit();
	}, "Could not reset the machine");
}
