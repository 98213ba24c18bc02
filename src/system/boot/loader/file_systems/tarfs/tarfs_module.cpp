// The TAR file-system module: the boot archive of a loader booted from an
// image. It has no identify hook; the partition scan mounts it directly.
#include <boot/partitions.h>
#include <new>

#include "tarfs.h"

namespace {

status_code
tarfs_get_file_system(boot::Partition* partition, Directory** _root)
{
	TarFS::Volume* volume = new(std::nothrow) TarFS::Volume;
	if (volume == nullptr)
		return V_NO_MEMORY;

	if (volume->Init(partition) != V_OK) {
		volume->Release();
		return V_ERROR;
	}

	*_root = volume;
	return V_OK;
}

}	// namespace


file_system_module_info gTarFileSystemModule = {
	"file_systems/tarfs/v1",
	"TAR Filesystem",
	nullptr,
	tarfs_get_file_system
};
