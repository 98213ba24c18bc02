// The YFS file-system module: recognising and mounting a partition.
#include <boot/partitions.h>
#include <new>

#include "Directory.h"
#include "Volume.h"

namespace {

float
yfs_identify_file_system(boot::Partition* partition)
{
	YFS::Volume volume(partition);
	status_code status = volume.InitCheck();

	// the root built for the test is never used
	if (YFS::Directory* root = volume.Root()) {
		volume.DetachRoot();
		root->Release();
	}
	return status == V_OK ? 0.8f : 0.0f;
}


status_code
yfs_get_file_system(boot::Partition* partition, Directory** _root)
{
	YFS::Volume* volume = new(std::nothrow) YFS::Volume(partition);
	if (volume == nullptr)
		return V_NO_MEMORY;

	if (volume->InitCheck() != V_OK) {
		delete volume;
		return V_ERROR;
	}

	// the volume stays as long as its root, which the VFS now owns
	*_root = volume->Root();
	return V_OK;
}

}	// namespace


file_system_module_info gYFSFileSystemModule = {
	"file_systems/yfs/v1",
	"YFS Filesystem",
	yfs_identify_file_system,
	yfs_get_file_system
};
