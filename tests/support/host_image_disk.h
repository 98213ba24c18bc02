/*
 * A device node over a host image file, for mounting a file system module
 * straight on a partition of it: reads (and, when asked for, writes) go to
 * the file; a test can make writes fail from some point on.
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

	uint64 Reads() const { return fReads; }
	uint64 Writes() const { return fWrites; }
	// lowest and highest byte any transfer touched (-1: none yet)
	int64 LowestByte() const { return fLowest; }
	int64 HighestByte() const { return fHighest; }
	void ResetCounts();

	// writes after the next `count` ones fail with V_IO_ERROR (-1: never)
	void FailWritesAfter(int64 count) { fWritesLeft = count; }

private:
	void _Touch(off_t pos, size_t size);

	int		fFD;
	bool	fWritable;
	uint64	fReads = 0;
	uint64	fWrites = 0;
	int64	fLowest = -1;
	int64	fHighest = -1;
	int64	fWritesLeft = -1;
};

#endif	// KAVRO_TESTS_HOST_IMAGE_DISK_H
