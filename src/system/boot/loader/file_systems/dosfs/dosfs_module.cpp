// The FAT file-system module: recognising and mounting a FAT32 partition.
#include <boot/partitions.h>
#include <new>
#include <stdio.h>

#include "Directory.h"
#include "Volume.h"

namespace {

float
dosfs_identify_file_system(boot::Partition* partition)
{
	FATFS::Volume volume(partition);
	return volume.InitCheck() == V_OK ? 0.8f : 0.0f;
}


status_code
dosfs_get_file_system(boot::Partition* partition, Directory** _root)
{
	FATFS::Volume* volume = new(std::nothrow) FATFS::Volume(partition);
	if (volume == nullptr)
		return V_NO_MEMORY;

	if (volume->InitCheck() != V_OK) {
		delete volume;
		return V_ERROR;
	}

	dprintf("dosfs: mounted a FAT32 volume of %u clusters of %u bytes\n",
		(unsigned)volume->TotalClusters(), (unsigned)volume->ClusterSize());

	// the volume stays as long as its root, which the VFS now owns
	*_root = volume->Root();
	return V_OK;
}

}	// namespace


file_system_module_info gFATFileSystemModule = {
	"file_systems/dosfs/v1",
	"FAT32 Filesystem",
	dosfs_identify_file_system,
	dosfs_get_file_system
};
