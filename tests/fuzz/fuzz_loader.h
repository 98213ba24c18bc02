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

#include <vector>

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

// A disk in memory that takes writes, for the modules that write: a copy
// of the input, so that what a write changes is seen by later reads of the
// same run only.
class WritableMemoryDisk : public Node {
public:
	WritableMemoryDisk(const uint8_t* data, size_t size);

	ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize) override;
	ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize) override;
	off_t Size() const override { return (off_t)fBytes.size(); }

private:
	std::vector<uint8_t>	fBytes;
};

// The medium's block size for a disk input: 4096 when a GPT header lies at
// 4096 (a disk of 4 KiB sectors), 512 otherwise.
uint32_t disk_block_size(const uint8_t* data, size_t size);

// The disk bytes of an input, with the checksums of its GUID partition
// tables (primary and backup header) made right, so that mutations get
// past the checksum checks. Inputs of odd size are left as they are, which
// keeps the checks themselves fuzzed.
std::vector<uint8_t> disk_with_gpt_checksums(const uint8_t* data, size_t size,
	uint32_t blockSize);

// Limits of one walk. They bound what the fuzz target spends on an input,
// not what the loader must survive: directory cycles and files whose runs
// repeat the same blocks are legal there.
struct WalkLimits {
	int		depth = 12;
	int		entries = 2000;
	size_t	bytes = 4 << 20;
	// whether the directories' GetNextNode hands out a reference (the TAR
	// module's does not, as gRoot's)
	bool	nextNodeReferenced = true;
};

// Visits every entry below directory: each name is looked up, each file is
// read to its end (and at and past it), each link is read and followed once.
void walk_tree(Directory* directory, const WalkLimits& limits = WalkLimits());

#endif
