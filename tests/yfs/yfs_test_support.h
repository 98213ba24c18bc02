/*
 * The fixture of the YFS tests: a loader environment (heap, VFS, firmware
 * substitute with its serial port capturing the log), a scratch directory,
 * and images written by mkyfs from a description.
 */
#ifndef KAVRO_TESTS_YFS_TEST_SUPPORT_H
#define KAVRO_TESTS_YFS_TEST_SUPPORT_H

#include <boot/debug.h>

#include <string>
#include <vector>

#include "test_environment.h"
#include "yfs_fixture.h"
#include "yfs_volume.h"

class YfsImageTest : public ::testing::Test {
protected:
	YfsImageTest()
	{
		serial_init();
		serial_enable();
	}

	~YfsImageTest() override
	{
		// the serial port belongs to this test's firmware substitute
		serial_disable();
	}

	std::string Image() const { return fScratch.Join("image"); }

	// Writes the description and runs mkyfs on it, into a new image (mkyfs
	// does not replace a volume unless forced); the layout listing ends up
	// in fLayout.
	::testing::AssertionResult MakeImage(const std::string& description,
		const std::string& options = "")
	{
		std::string source = fScratch.Join("description");
		std::string map = fScratch.Join("map");
		if (!host_put_file(source, description))
			return ::testing::AssertionFailure() << "cannot write " << source;
		if (!host_remove_file(Image()))
			return ::testing::AssertionFailure() << "cannot remove " << Image();
		std::string output;
		int status = host_mkyfs(options + " --map " + map + " " + Image() + " "
			+ source, &output);
		if (status != 0) {
			return ::testing::AssertionFailure() << "mkyfs failed (" << status
				<< "): " << output;
		}
		fLayout = YfsLayout();
		if (!host_read_layout(map, &fLayout))
			return ::testing::AssertionFailure() << "bad layout listing";
		return ::testing::AssertionSuccess();
	}

	std::string Log() const
		{ return const_cast<TestEnvironment&>(fEnvironment).Firmware()
			.SerialOutput(); }
	void ClearLog() { fEnvironment.Firmware().ClearSerial(); }

	TestEnvironment	fEnvironment;
	YfsScratch		fScratch;
	YfsLayout		fLayout;
};

#endif	// KAVRO_TESTS_YFS_TEST_SUPPORT_H
