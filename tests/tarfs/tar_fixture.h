/*
 * The fixture of the TAR tests: boot archives made by GNU tar and gzip (or,
 * for headers tar would never write, by a small ustar writer and gzip),
 * placed in a partition image, mounted through the module record.
 */
#ifndef KAVRO_TESTS_TAR_FIXTURE_H
#define KAVRO_TESTS_TAR_FIXTURE_H

#include <boot/debug.h>
#include <boot/partitions.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_image_disk.h"
#include "host_scratch.h"
#include "node_path.h"
#include "tarfs.h"
#include "test_environment.h"

// One entry of a hand-made archive.
struct TarRecord {
	std::string	name;
	char		type = '0';
	std::string	content;
	std::string	linkname;
	// "ustar\0" "00" (POSIX) unless given: 8 bytes of magic and version
	std::string	magic = std::string("ustar\0" "00", 8);
	// the size field, when it is not to be the content's size
	std::string	sizeField;
};

// The archive's bytes: headers (with their checksums), data padded to whole
// blocks and two zero blocks at the end.
std::string make_tar(const std::vector<TarRecord>& records);

// gzip -c -n of bytes (the member has no name field).
std::string gzip_bytes(const fixture::Scratch& scratch,
	const std::string& bytes, const std::string& options = "-n");

// A partition image: filler (zeros, or the given bytes) up to offset, the
// archive there, zeros after it up to size (at least to the archive's end).
bool make_partition(const std::string& path, const std::string& archive,
	uint64 offset = 0, uint64 size = 0, const std::string& filler = "");

class MountedTar {
public:
	explicit MountedTar(const std::string& image, off_t offset = 0,
		off_t size = -1);
	~MountedTar();

	status_code Status() const { return fStatus; }
	TarFS::Volume* Root() const { return fRoot; }

	// walks '/'-separated names without following links; the node carries
	// a reference for the caller
	Node* Find(const std::string& path);

private:
	HostImageDisk*		fDisk = nullptr;
	int					fDeviceFD = -1;
	boot::Partition*	fPartition = nullptr;
	TarFS::Volume*		fRoot = nullptr;
	status_code			fStatus = V_NO_INIT;
};

class TarTest : public ::testing::Test {
protected:
	TarTest()
		:
		fScratch("kavro-tar")
	{
		serial_init();
		serial_enable();
	}

	~TarTest() override
	{
		serial_disable();
	}

	std::string Path(const std::string& name) const
		{ return fScratch.Join(name); }
	// the loader's log, with the serial port's line ends made plain
	std::string Log()
	{
		std::string log;
		for (char c : fEnvironment.Firmware().SerialOutput()) {
			if (c != '\r')
				log += c;
		}
		return log;
	}
	void ClearLog() { fEnvironment.Firmware().ClearSerial(); }

	TestEnvironment		fEnvironment;
	fixture::Scratch	fScratch;
};

#endif	// KAVRO_TESTS_TAR_FIXTURE_H
