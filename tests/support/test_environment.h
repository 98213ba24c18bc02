/*
 * What a host test of loader code needs around it: a firmware substitute,
 * the loader heap on its pages and, optionally, the VFS root. At its end
 * the loader is reset (host_reset_loader), so the next test starts afresh.
 */
#ifndef KAVRO_TESTS_TEST_ENVIRONMENT_H
#define KAVRO_TESTS_TEST_ENVIRONMENT_H

#include <fake_firmware.h>

class TestEnvironment {
public:
	explicit TestEnvironment(bool withVfs = true);
	~TestEnvironment();

	FakeFirmware& Firmware() { return fFirmware; }

	// a new run of the loader on the same firmware: reset, the serial port
	// on as efi_main turns it on, heap, VFS
	void Restart();

private:
	void _Start();

	FakeFirmware	fFirmware;
	bool			fWithVfs;
};

#endif
