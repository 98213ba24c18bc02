/*
 * What every fuzz target runs the loader in: a firmware substitute, the
 * loader heap and the VFS for one input, reset afterwards, and a walk over
 * a directory tree that reads everything the loader offers.
 */
#ifndef KAVRO_TESTS_FUZZ_LOADER_H
#define KAVRO_TESTS_FUZZ_LOADER_H

#include <boot/stage2_args.h>
#include <boot/vfs.h>
#include <fake_firmware.h>

#include <stddef.h>
#include <stdint.h>

// One run of the loader. Objects that the loader may still use (disks)
// must be released by Finish() or by the destructor's reset, so declare
// them after the run and call Finish() before they go.
class FuzzRun {
public:
	explicit FuzzRun(bool withVfs = true, bool withSerial = true);
	~FuzzRun();

	FakeFirmware& Firmware() { return fFirmware; }
	stage2_args* Args() { return &fArgs; }

	// resets the loader (idempotent)
	void Finish();

private:
	FakeFirmware	fFirmware;
	stage2_args		fArgs;
	bool			fSerial;
	bool			fFinished = false;
};

// Limits of one walk. They bound what the fuzz target spends on an input,
// not what the loader must survive: directory cycles and files whose runs
// repeat the same blocks are legal there.
struct WalkLimits {
	int		depth = 12;
	int		entries = 2000;
	size_t	bytes = 4 << 20;
};

// Visits every entry below directory: each name is looked up, each file is
// read to its end (and at and past it), each link is read and followed once.
void walk_tree(Directory* directory, const WalkLimits& limits = WalkLimits());

#endif
