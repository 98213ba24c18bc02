// A package file, read by the package reader as the package file system
// mounts it from the system directory of a packaged volume (whose settings
// leave some entries out), walked and read throughout, then walked again
// after a path blacklist took subtrees away.
#include <boot/PathBlacklist.h>
#include <boot/packagefs.h>
#include <boot/vfs.h>
#include <loader_libc.h>

#include <string>

#include "fuzz_loader.h"
#include "memory_fs.h"

namespace {

const char* const kSettings =
	"Package kavro {\n"
	"	EntryBlacklist {\n"
	"		add-ons/kernel/drivers/foo\n"
	"		/kernel//inline\n"
	"	}\n"
	"}\n";

const char* const kBlacklistedPaths[] = {
	"add-ons/kernel/boot",
	"kernel/kernel_x86_64/below/a/file",
	"README",
};

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzRun run;
	MemoryDirectory* system = new MemoryDirectory("system", 1);
	system->AddDirectory("packages", 2)->AddFile("kavro.kpar",
		std::string((const char*)data, size), 10);
	system->AddDirectory("settings", 3)->AddFile("packages", kSettings, 4);

	int fd = open_from(system, "packages/kavro.kpar", BOOT_O_RDONLY);
	if (fd >= 0) {
		Directory* root = nullptr;
		if (packagefs_mount_file(fd, system, root) == V_OK) {
			walk_tree(root);
			PathBlacklist blacklist;
			for (const char* path : kBlacklistedPaths)
				blacklist.Add(path);
			packagefs_apply_path_blacklist(root, blacklist);
			walk_tree(root);
			root->Release();
		}
		boot_close(fd);
	}
	system->Release();
	run.Finish();
	return 0;
}
