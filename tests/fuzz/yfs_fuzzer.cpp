// A YFS volume alone, mounted through the module and read throughout.
#include <boot/partitions.h>
#include <loader_libc.h>

#include "fuzz_loader.h"


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzRun run;
	MemoryDisk* disk = new MemoryDisk(data, size, "yfs");
	int fd = open_node(disk, BOOT_O_RDONLY);
	if (fd >= 0) {
		boot::Partition* partition = new boot::Partition(fd);
		partition->offset = 0;
		partition->size = size;
		partition->block_size = 512;

		// The result is ignored, so mounting is tried even on a volume that identification turns
		// down.
		gYFSFileSystemModule.identify_file_system(partition);
		Directory* root = nullptr;
		if (gYFSFileSystemModule.get_file_system(partition, &root) == V_OK) {
			walk_tree(root);
			// Teardown runs from user to used: root, partition, descriptor, disk, and only then
			// the loader reset in Finish().
			root->Release();
		}
		partition->Release();
		boot_close(fd);
	}
	disk->Release();
	run.Finish();
	return 0;
}
