/*
 * Mounts a YFS volume from an image file and counts reads at two levels. The MountedYfs
 * constructor stacks an ImageDisk, a device descriptor opened on it and a CountingPartition, then
 * hands the partition to the module's mount hook. A step that fails sets fStatus and returns,
 * leaving the later members null or -1, which the destructor tests before it releases them.
 */
#include "yfs_volume.h"
#include <loader_libc.h>

#include <fcntl.h>
#include <unistd.h>

#include "host_io.h"
#include "node_path.h"

ImageDisk::ImageDisk(const std::string& path)
	:
	fFD(host_file_open(path.c_str(), 0))
{
}


ImageDisk::~ImageDisk()
{
	if (fFD >= 0)
		host_file_close(fFD);
}


ssize_t
ImageDisk::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	if (pos < 0)
		return V_BAD_VALUE;
	// A read at a negative offset is not counted; a failed host read counts here but adds nothing
	// to fBytesRead.
	fReads++;
	int64_t bytes = host_file_pread(fFD, buffer, bufferSize, pos);
	if (bytes < 0)
		return V_IO_ERROR;
	fBytesRead += (uint64)bytes;
	return bytes;
}


ssize_t
ImageDisk::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	return V_NOT_ALLOWED;
}


off_t
ImageDisk::Size() const
{
	return fFD >= 0 ? host_file_size(fFD) : 0;
}


namespace {

class CountingPartition : public boot::Partition {
public:
	explicit CountingPartition(int fd) : boot::Partition(fd) {}

	ssize_t ReadAt(void* cookie, off_t position, void* buffer,
		size_t bufferSize) override
	{
		fReads++;
		return boot::Partition::ReadAt(cookie, position, buffer, bufferSize);
	}

	ssize_t ReadStraight(off_t position, void* buffer,
		size_t bufferSize) override
	{
		fReads++;
		return boot::Partition::ReadStraight(position, buffer, bufferSize);
	}

	uint64	fReads = 0;
};

}	// namespace


uint64
MountedYfs::PartitionReads() const
{
	// The cast holds because the constructor makes no other kind of partition; it needs a mount
	// that got as far as creating one.
	return static_cast<CountingPartition*>(fPartition)->fReads;
}


void
MountedYfs::ResetPartitionReads()
{
	static_cast<CountingPartition*>(fPartition)->fReads = 0;
}


MountedYfs::MountedYfs(const std::string& image, off_t offset, off_t size)
{
	fDisk = new ImageDisk(image);
	if (!fDisk->IsOpen()) {
		fStatus = V_ENTRY_NOT_FOUND;
		return;
	}
	fDeviceFD = open_node(fDisk, BOOT_O_RDONLY);
	if (fDeviceFD < 0) {
		fStatus = fDeviceFD;
		return;
	}
	fPartition = new CountingPartition(fDeviceFD);
	fPartition->offset = offset;
	// With size -1 a volume at offset 65536 of a 1048576-byte image gets the remaining 983040
	// bytes.
	fPartition->size = size >= 0 ? size : fDisk->Size() - offset;
	fPartition->block_size = 512;

	Directory* root = nullptr;
	fStatus = gYFSFileSystemModule.get_file_system(fPartition, &root);
	// A failed mount leaves fRoot null, so Root() and Volume() answer null.
	if (fStatus == V_OK)
		fRoot = static_cast<YFS::Directory*>(root);
}


MountedYfs::~MountedYfs()
{
	// the volume goes with its root
	if (fRoot != nullptr)
		fRoot->Release();
	// the volume's device descriptor may still hold it (a root the test
	// added to gRoot keeps the volume)
	if (fPartition != nullptr)
		fPartition->Release();
	if (fDeviceFD >= 0)
		boot_close(fDeviceFD);
	fDisk->Release();
}


YFS::Volume*
MountedYfs::Volume() const
{
	return fRoot != nullptr ? &fRoot->GetStream().GetVolume() : nullptr;
}


float
MountedYfs::Identify()
{
	return gYFSFileSystemModule.identify_file_system(fPartition);
}


Node*
MountedYfs::Find(const std::string& path)
{
	return find_node(fRoot, path);
}
