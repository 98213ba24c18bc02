/*
 * What a host test of loader code needs around it: a firmware substitute,
 * the loader heap on its pages and, optionally, the VFS root.
 */
#ifndef KAVRO_TESTS_TEST_ENVIRONMENT_H
#define KAVRO_TESTS_TEST_ENVIRONMENT_H

#include <fake_firmware.h>

class TestEnvironment {
public:
	explicit TestEnvironment(bool withVfs = true);
	~TestEnvironment();

	FakeFirmware& Firmware() { return fFirmware; }

private:
	FakeFirmware	fFirmware;
};

#endif
