/*
 * Disk images for partition tests: made at test time by sgdisk, sfdisk and
 * dd, or written byte by byte for damaged and hostile tables.
 */
#ifndef KAVRO_TESTS_PARTITIONS_DISK_IMAGE_H
#define KAVRO_TESTS_PARTITIONS_DISK_IMAGE_H

#include <support/types.h>

#include <string>
#include <vector>

// A temporary directory, removed with its contents.
class ImageDirectory {
public:
	ImageDirectory();
	~ImageDirectory();

	std::string Path(const std::string& name) const;

private:
	std::string	fPath;
};

// Runs a shell command; a failure (or a missing tool) is a test failure
// that shows the command and its output.
bool run_command(const std::string& command);
// fails the test when a producer is not installed
bool require_tool(const char* name);

bool make_zero_image(const std::string& path, uint64 size);
bool write_bytes(const std::string& path, uint64 offset, const void* data,
	size_t size);
std::vector<uint8> read_bytes(const std::string& path, uint64 offset,
	size_t size);
bool resize_image(const std::string& path, uint64 size);

// the partition-type GUID of the system's own file system
extern const char* const kSystemPartitionType;

#endif
