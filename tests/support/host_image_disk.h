/*
 * A device node over a host image file, for mounting a file system module
 * straight on a partition of it: reads (and, when asked for, writes) go to
 * the file, and the node remembers the lowest and highest byte it passed.
 */
#ifndef KAVRO_TESTS_HOST_IMAGE_DISK_H
#define KAVRO_TESTS_HOST_IMAGE_DISK_H

#include <boot/vfs.h>

#include <string>

class HostImageDisk : public Node {
public:
	HostImageDisk(const std::string& path, bool writable);
	~HostImageDisk() override;

	bool IsOpen() const { return fFD >= 0; }

	ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize) override;
	ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize) override;
	off_t Size() const override;

	// lowest and highest byte any transfer touched (-1: none yet)
	int64 LowestByte() const { return fLowest; }
	int64 HighestByte() const { return fHighest; }

private:
	void _Touch(off_t pos, size_t size);

	int		fFD;
	bool	fWritable;
	int64	fLowest = -1;
	int64	fHighest = -1;
};

#endif	// KAVRO_TESTS_HOST_IMAGE_DISK_H
