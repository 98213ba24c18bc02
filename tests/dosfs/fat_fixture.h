/*
 * The fixture of the FAT tests. Host side: FAT32 images made by mkfs.fat and
 * filled by mtools, mtools' view of a directory (mdir) and of a file's
 * clusters (mshowfat), fsck.fat. Loader side: a volume mounted through the
 * module record on a partition of an image file.
 */
#ifndef KAVRO_TESTS_FAT_FIXTURE_H
#define KAVRO_TESTS_FAT_FIXTURE_H

#include <boot/debug.h>
#include <boot/partitions.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Directory.h"
#include "File.h"
#include "Volume.h"
#include "host_image_disk.h"
#include "host_scratch.h"
#include "node_path.h"
#include "test_environment.h"

// #pragma mark - host side

// Runs an mtools command ("mcopy -i IMAGE ...") without a configuration
// file, with UTF-8 names.
int mtools(const std::string& command, std::string* output = nullptr);

// mkfs.fat -F 32 OPTIONS on a new image of sizeMiB; answers its status.
int make_fat32_image(const std::string& image, uint32 sizeMiB,
	const std::string& options, std::string* output = nullptr);

// One line of mdir.
struct MtoolsEntry {
	std::string	shortName;		// name field, as mdir shows it
	std::string	shortExtension;
	std::string	longName;		// empty without a long name
	bool		directory = false;
	uint64		size = 0;

	// The name the loader gives the entry: the long name, or the 8.3 name
	// as mdir shows it (mtools stores lower-case 8.3 names in upper case
	// with case flags, and both mdir and the loader apply them). A long
	// name of more than 255 UTF-8 bytes is not taken.
	std::string	LoaderName() const;
};

// mdir -a of a directory (path "/..." inside the image), in its order.
::testing::AssertionResult mtools_list(const std::string& image,
	const std::string& path, std::vector<MtoolsEntry>* entries);

// The cluster runs of a file as mshowfat gives them: first and last cluster.
::testing::AssertionResult mtools_clusters(const std::string& image,
	const std::string& path, std::vector<std::pair<uint32, uint32>>* runs);

// fsck.fat -n: clean when it exits with 0 and reports nothing to change.
::testing::AssertionResult fsck_clean(const std::string& image);

// The boot sector's geometry, read by the test on its own.
struct FatGeometry {
	uint32	bytesPerSector;
	uint32	sectorsPerCluster;
	uint32	reservedSectors;
	uint32	fatCount;
	uint32	sectorsPerFat;
	uint32	totalSectors;
	uint32	rootCluster;
	uint32	fsInfoSector;

	uint32	ClusterSize() const { return bytesPerSector * sectorsPerCluster; }
	uint64	FatOffset(uint32 copy = 0) const
				{ return ((uint64)reservedSectors + (uint64)copy
					* sectorsPerFat) * bytesPerSector; }
	uint64	EntryOffset(uint32 cluster, uint32 copy = 0) const
				{ return FatOffset(copy) + 4ull * cluster; }
	uint64	ClusterOffset(uint32 cluster) const
				{ return ((uint64)reservedSectors + (uint64)fatCount
					* sectorsPerFat) * bytesPerSector + (uint64)(cluster - 2)
					* ClusterSize(); }
	uint32	TotalClusters() const
				{ return (totalSectors - reservedSectors
					- fatCount * sectorsPerFat) / sectorsPerCluster; }
	uint64	FSInfoOffset() const
				{ return (uint64)fsInfoSector * bytesPerSector; }
};

FatGeometry read_geometry(const std::string& image, uint64 offset = 0);

// #pragma mark - loader side

class MountedFat {
public:
	// the volume at offset (size -1: to the end of the image)
	explicit MountedFat(const std::string& image, bool writable = false,
		off_t offset = 0, off_t size = -1, uint32 blockSize = 512);
	~MountedFat();

	// what the module's mount hook answered
	status_code Status() const { return fStatus; }
	float Identify();

	FATFS::Directory* Root() const { return fRoot; }
	FATFS::Volume* Volume() const;
	HostImageDisk& Disk() { return *fDisk; }
	boot::Partition& Partition() { return *fPartition; }

	// Walks '/'-separated names; the node carries a reference for the
	// caller, null when a name is not found.
	Node* Find(const std::string& path);

	// ends the mount (the nodes of the volume must be gone)
	void Unmount();

private:
	HostImageDisk*		fDisk = nullptr;
	int					fDeviceFD = -1;
	boot::Partition*	fPartition = nullptr;
	FATFS::Directory*	fRoot = nullptr;
	status_code			fStatus = V_NO_INIT;
};

// The test base: a loader environment (heap, VFS, firmware substitute with
// the serial port capturing the log) and a scratch directory.
class FatTest : public ::testing::Test {
protected:
	FatTest()
		:
		fScratch("kavro-fat")
	{
		serial_init();
		serial_enable();
	}

	~FatTest() override
	{
		// the serial port belongs to this test's firmware substitute
		serial_disable();
	}

	std::string Path(const std::string& name) const
		{ return fScratch.Join(name); }
	std::string Log()
		{ return fEnvironment.Firmware().SerialOutput(); }

	TestEnvironment		fEnvironment;
	fixture::Scratch	fScratch;
};

#endif	// KAVRO_TESTS_FAT_FIXTURE_H
