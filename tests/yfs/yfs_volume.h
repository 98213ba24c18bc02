/*
 * Loader side of the YFS tests: a device node over an image file that counts
 * its reads, and a YFS volume mounted from it through the module record.
 */
#ifndef KAVRO_TESTS_YFS_VOLUME_H
#define KAVRO_TESTS_YFS_VOLUME_H

#include <boot/partitions.h>
#include <boot/vfs.h>

#include <string>

#include "Directory.h"
#include "Volume.h"
#include "node_path.h"

class ImageDisk : public Node {
public:
	explicit ImageDisk(const std::string& path);
	~ImageDisk() override;

	bool IsOpen() const { return fFD >= 0; }

	ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize) override;
	ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize) override;
	off_t Size() const override;

	uint64 Reads() const { return fReads; }
	uint64 BytesRead() const { return fBytesRead; }
	void ResetCounts() { fReads = 0; fBytesRead = 0; }

private:
	int		fFD;
	uint64	fReads = 0;
	uint64	fBytesRead = 0;
};

class MountedYfs {
public:
	// The volume at offset (size -1: to the end of the image).
	explicit MountedYfs(const std::string& image, off_t offset = 0,
		off_t size = -1);
	~MountedYfs();

	// what the module's mount hook answered
	status_code Status() const { return fStatus; }
	float Identify();

	YFS::Directory* Root() const { return fRoot; }
	YFS::Volume* Volume() const;
	// the image below the block cache
	ImageDisk& Disk() { return *fDisk; }
	boot::Partition& Partition() { return *fPartition; }
	// the reads the module asked its partition for (above the block cache,
	// which may answer them without the image)
	uint64 PartitionReads() const;
	void ResetPartitionReads();

	// Walks '/'-separated names without following links; the node carries a
	// reference for the caller, null when a name is not found.
	Node* Find(const std::string& path);

private:
	ImageDisk*			fDisk = nullptr;
	int					fDeviceFD = -1;
	boot::Partition*	fPartition = nullptr;
	YFS::Directory*		fRoot = nullptr;
	status_code			fStatus = V_NO_INIT;
};

#endif	// KAVRO_TESTS_YFS_VOLUME_H
