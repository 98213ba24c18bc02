/*
 * Loading the kernel and the boot modules from the boot volume.
 */
#include <boot/loader.h>

#include <boot/BootVolume.h>
#include <boot/boot_notes.h>
#include <boot/elf.h>
#include <boot/kernel_args.h>
#include <boot/load_check.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/stages.h>
#include <boot/vfs.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct kernel_path {
	const char*	path;
	const char*	name;
};

// tried in this order; the first that opens is the kernel
const kernel_path sKernelPaths[] = {
	{ "system/kernel_x86", "kernel_x86" },
	{ "system/kernel_x86_64", "kernel_x86_64" },
};

// the first entry is meant to be there twice
const char* const sAddonPaths[] = {
	"system/add-ons/kernel",
	"system/non-packaged/add-ons/kernel",
	"system/add-ons/kernel",
	"home/config/non-packaged/add-ons/kernel",
	"home/config/add-ons/kernel",
};

// below the first module directory, loaded when none has a "boot" directory
const char* const sFallbackPaths[] = {
	"bus_managers",
	"busses/ide",
	"busses/scsi",
	"generic",
	"partitioning_systems",
	"drivers/bin",
};

const size_t kPathLength = 256;

const char* const kSystemPrefix = "system/";


template<typename Type, size_t count>
constexpr size_t
count_of(Type (&)[count])
{
	return count;
}


// The directory an open descriptor refers to, or null.
Directory*
directory_of(int fd)
{
	Node* node = get_node_from(fd);
	if (node == nullptr || !S_ISDIR(node->Type()))
		return nullptr;
	return static_cast<Directory*>(node);
}


// Loads the module that claimed a partition: its name, a path such as
// "file_systems/yfs/v1", shortened at its slashes until a file of that name
// is found in a module directory.
void
load_partition_module(BootVolume& volume, boot::Partition* partition)
{
	const char* moduleName = partition->ModuleName();
	char name[kPathLength];
	if (moduleName == nullptr
		|| strlcpy(name, moduleName, sizeof(name)) >= sizeof(name))
		return;

	for (size_t i = 0; i < count_of(sAddonPaths); i++) {
		int directoryFD = open_maybe_packaged(volume, sAddonPaths[i],
			O_RDONLY);
		if (directoryFD < 0)
			continue;
		Directory* directory = directory_of(directoryFD);
		if (directory == nullptr) {
			close(directoryFD);
			continue;
		}

		while (true) {
			int fd = open_from(directory, name, O_RDONLY);
			if (fd >= 0) {
				struct stat stat;
				if (fstat(fd, &stat) == 0 && S_ISREG(stat.st_mode))
					elf_load_image(directory, name);
				close(fd);
				close(directoryFD);
				return;
			}

			// what is cut stays cut for the next module directories
			char* slash = strrchr(name, '/');
			if (slash == nullptr)
				break;
			*slash = '\0';
		}
		close(directoryFD);
	}
}


// The directory a path of the volume is looked up in, and the rest of it:
// "system/..." lies in the system directory, which may be a package's.
Directory*
packaged_directory(BootVolume& volume, const char** _path)
{
	if (strncmp(*_path, kSystemPrefix, strlen(kSystemPrefix)) == 0) {
		*_path += strlen(kSystemPrefix);
		return volume.SystemDirectory();
	}
	return volume.RootDirectory();
}

}	// namespace


int
open_maybe_packaged(BootVolume& volume, const char* path, int openMode)
{
	Directory* directory = packaged_directory(volume, &path);
	return open_from(directory, path, openMode);
}


status_code
load_kernel(stage2_args* args, BootVolume& volume)
{
	const kernel_path* kernel = nullptr;
	int fd = -1;
	for (size_t i = 0; i < count_of(sKernelPaths); i++) {
		fd = open_maybe_packaged(volume, sKernelPaths[i].path, O_RDONLY);
		if (fd >= 0) {
			kernel = &sKernelPaths[i];
			break;
		}
	}
	if (kernel == nullptr)
		return V_ENTRY_NOT_FOUND;

	dprintf("load kernel %s...\n", kernel->name);

	const char* path = kernel->path;
	Directory* directory = packaged_directory(volume, &path);

	elf_init();
	preloaded_image* image;
	status_code status = elf_load_image(fd, LOADED_KERNEL, directory, path,
		&image);
	close(fd);
	if (status < V_OK) {
		dprintf("loading kernel failed: %x!\n", status);
		return status;
	}

	gKernelArgs.kernel_image = image;
	status = elf_relocate_image(image);
	if (status < V_OK) {
		dprintf("relocating kernel failed: %x!\n", status);
		return status;
	}

	image->name = kernel_args_strdup(kernel->name);
	return V_OK;
}


namespace {

// where the kernel-arguments heap and the regions stood before a kernel
// loaded ahead of time
struct LoadedAhead {
	bool				loaded;
	kernel_args_mark	kernelArgs;
	region_mark			regions;
};

LoadedAhead sLoadedAhead;


void
release_loaded_ahead()
{
	gKernelArgs.kernel_image = nullptr;
	kernel_args_release_to(&sLoadedAhead.kernelArgs);
	platform_free_regions_since(&sLoadedAhead.regions);
	sLoadedAhead.loaded = false;
}

}	// namespace


status_code
load_kernel_ahead(stage2_args* args, BootVolume& volume)
{
	// a check of the file's bytes may count what it saw (a measurement
	// cannot be taken back), so a checked kernel is loaded once, after the
	// keys
	if (sLoadedAhead.loaded || gKernelArgs.kernel_image != nullptr
		|| load_check_wants_bytes())
		return V_ERROR;

	kernel_args_get_mark(&sLoadedAhead.kernelArgs);
	platform_mark_regions(&sLoadedAhead.regions);
	int32 notes = boot_notes_count();
	sLoadedAhead.loaded = true;

	status_code status = load_kernel(args, volume);
	// what the load noted for the screen is said by the load after the keys
	if (status == V_OK && boot_notes_count() != notes)
		status = V_ERROR;
	if (status != V_OK)
		release_loaded_ahead();
	return status;
}


void
loader_reset_loaded_ahead()
{
	sLoadedAhead.loaded = false;
}


void
drop_kernel_loaded_ahead()
{
	if (!sLoadedAhead.loaded)
		return;
	dprintf("dropping the kernel loaded during the boot-key window\n");
	release_loaded_ahead();
}


status_code
load_modules_from(BootVolume& volume, const char* path)
{
	int fd = open_maybe_packaged(volume, path, O_RDONLY);
	if (fd < 0) {
		// most module directories are not there; one that is there but
		// cannot be opened takes its modules with it
		if (fd != V_ENTRY_NOT_FOUND)
			boot_note("the modules in %s (%s)", path, strerror(fd));
		return fd;
	}

	Node* node = get_node_from(fd);
	if (node == nullptr) {
		close(fd);
		return V_ENTRY_NOT_FOUND;
	}
	void* cookie;
	status_code status = S_ISDIR(node->Type())
		? node->Open(&cookie, O_RDONLY) : V_NOT_A_DIRECTORY;
	if (status != V_OK) {
		boot_note("the modules in %s (%s)", path, strerror(status));
		close(fd);
		return status == V_NOT_A_DIRECTORY ? status : V_OK;
	}
	Directory* directory = static_cast<Directory*>(node);

	char name[kPathLength];
	while (directory->GetNextEntry(cookie, name, sizeof(name)) == V_OK) {
		if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
			continue;

		status_code status = elf_load_image(directory, name);
		if (status != V_OK) {
			dprintf("Could not load \"%s\" error %x\n", name, status);
			boot_note("the module %s/%s (%s)", path, name, strerror(status));
		}
	}

	directory->Close(cookie);
	close(fd);
	return V_OK;
}


status_code
load_modules(stage2_args* args, BootVolume& volume)
{
	char path[kPathLength];
	size_t failures = 0;
	status_code results[count_of(sAddonPaths)];
	for (size_t i = 0; i < count_of(sAddonPaths); i++) {
		// A directory the table named before has nothing left to load: each
		// of its modules is loaded already or failed already (and was
		// reported). Its first result stands, and a hundred modules are not
		// opened a second time only to be found loaded.
		size_t earlier = 0;
		while (earlier < i && strcmp(sAddonPaths[earlier], sAddonPaths[i]) != 0)
			earlier++;
		if (earlier < i)
			results[i] = results[earlier];
		else {
			snprintf(path, sizeof(path), "%s/boot", sAddonPaths[i]);
			results[i] = load_modules_from(volume, path);
		}
		if (results[i] != V_OK)
			failures++;
	}

	if (failures == count_of(sAddonPaths)) {
		for (size_t i = 0; i < count_of(sFallbackPaths); i++) {
			snprintf(path, sizeof(path), "%s/%s", sAddonPaths[0],
				sFallbackPaths[i]);
			load_modules_from(volume, path);
		}
	}

	bool bootedFromImage = false;
	if (gBootVolume.FindBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, &bootedFromImage)
			== V_OK && bootedFromImage) {
		snprintf(path, sizeof(path), "%s/%s", sAddonPaths[0], "file_systems");
		load_modules_from(volume, path);
		return V_OK;
	}

	boot::Partition* partition;
	if (gRoot == nullptr || gRoot->GetPartitionFor(volume.RootDirectory(),
			&partition) != V_OK)
		return V_OK;

	// the partition of the volume, then the maps it lies in; the chain is as
	// long as the scan made it (a map on a partition of a map ...)
	for (; partition != nullptr; partition = partition->Parent())
		load_partition_module(volume, partition);

	return V_OK;
}


bool
is_bootable(Directory* volume)
{
	if (volume->IsEmpty())
		return false;

	BootVolume bootVolume;
	if (bootVolume.SetTo(volume) != V_OK)
		return false;

	for (size_t i = 0; i < count_of(sKernelPaths); i++) {
		int fd = open_maybe_packaged(bootVolume, sKernelPaths[i].path,
			O_RDONLY);
		if (fd >= 0) {
			close(fd);
			return true;
		}
	}
	return false;
}
