/*
 * What an existing image already holds, before mkyfs writes into it: a
 * partition table (GPT, or an MBR with its logical partitions) and the file
 * systems it can recognise by their signatures. The image is read as
 * untrusted data: every read is checked against the image's size and every
 * walk over on-disk links is bounded.
 */
#ifndef KAVRO_MKYFS_DISK_PROBE_H
#define KAVRO_MKYFS_DISK_PROBE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace mkyfs {

// An open image file or block device, read-only.
class DiskImage {
public:
	DiskImage() = default;
	~DiskImage();
	DiskImage(const DiskImage&) = delete;
	DiskImage& operator=(const DiskImage&) = delete;

	// False with the reason in error.
	bool Open(const std::string& path, std::string* error);

	uint64_t Size() const { return fSize; }
	// False when any of the bytes lies outside the image or cannot be read.
	bool Read(uint64_t offset, void* buffer, size_t size) const;

private:
	int			fFile = -1;
	uint64_t	fSize = 0;
};

struct DiskPartition {
	uint32_t	number = 0;		// as sgdisk and fdisk number them
	uint64_t	offset = 0;		// bytes
	uint64_t	size = 0;
	std::string	name;			// GPT only, as UTF-8
	bool		extended = false;	// an MBR container of logical partitions
};

struct PartitionTable {
	enum Kind { kNone, kGPT, kMBR };

	Kind						kind = kNone;
	uint32_t					sectorSize = 512;
	// set when a table is there but cannot be read; partitions is empty
	std::string					damage;
	std::vector<DiskPartition>	partitions;

	const char* KindName() const;
	// The partition (not an extended one) that holds the byte offset.
	const DiskPartition* PartitionAt(uint64_t offset) const;
};

// Reads the partition table at the start of the image. A FAT or other
// volume whose boot sector merely carries the 0x55AA signature is no
// partition table.
PartitionTable read_partition_table(const DiskImage& image);

// The name of the file system whose signature lies at offset (for example
// "a YFS file system"), or an empty string.
std::string file_system_at(const DiskImage& image, uint64_t offset,
	uint64_t size);

// The name in the super block of a YFS volume at offset, or an empty string
// when there is none.
std::string yfs_volume_name_at(const DiskImage& image, uint64_t offset,
	uint64_t size);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_DISK_PROBE_H
