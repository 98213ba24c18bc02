// An ELF64 image, loaded as the kernel and as boot modules from a volume
// that holds it in each place: the headers, the program headers, the
// segments placed in kernel memory, the debugger's symbols, the kernel's
// relocation through its dynamic section, the module directory's double-
// load check, and the conversion of the records to kernel addresses at the
// hand-off.
#include <boot/BootVolume.h>
#include <boot/elf.h>
#include <boot/kernel_args.h>
#include <boot/stages.h>
#include <loader_libc.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fuzz_loader.h"
#include "memory_fs.h"
#include "start.h"

namespace {

// 64 MiB for the images and the kernel arguments
const uint64 kImagePages = 16384;

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzRun run;
	// A machine of little memory: blocks of up to the kernel area's size
	// are legal, but clearing hundreds of MiB per input would leave little
	// time for anything else. Larger ones fail as they would there.
	run.Firmware().SetPageLimit(run.Firmware().PagesInUse() + kImagePages);
	std::string image((const char*)data, size);

	MemoryDirectory* root = new MemoryDirectory("boot", 1);
	MemoryDirectory* system = root->AddDirectory("system", 2);
	system->AddFile("kernel_x86_64", image, 10);
	MemoryDirectory* modules = system->AddDirectory("add-ons", 3)
		->AddDirectory("kernel", 4)->AddDirectory("boot", 5);
	modules->AddFile("module", image, 11);
	// the same file under a second name: loaded once
	modules->AddFile("again", image, 11);
	modules->AddFile("other", image, 12);

	BootVolume volume;
	status_code kernelStatus = V_NO_INIT;
	if (volume.SetTo(root) == V_OK) {
		kernelStatus = load_kernel(run.Args(), volume);
		load_modules(run.Args(), volume);
	}

	// The loader relocates the kernel only, at its link address when that
	// is free; the modules of this image lie elsewhere, so relocating them
	// too tries the tables with another delta.
	for (preloaded_image* module = gKernelArgs.preloaded_images;
			module != nullptr; module = module->next)
		elf_relocate_image(module);

	if (getenv("KAVRO_FUZZ_TRACE") != nullptr) {
		int modules = 0;
		for (preloaded_image* module = gKernelArgs.preloaded_images;
				module != nullptr; module = module->next)
			modules++;
		fprintf(stderr, "kernel: %#x, modules: %d\n", (unsigned)kernelStatus,
			modules);
	}

	if (gKernelArgs.kernel_image != nullptr)
		convert_preloaded_image(gKernelArgs.kernel_image);
	// each record's link is read before the record is converted
	preloaded_image* module = gKernelArgs.preloaded_images;
	while (module != nullptr) {
		preloaded_image* next = module->next;
		convert_preloaded_image(module);
		module = next;
	}

	volume.Unset();
	root->Release();
	run.Finish();
	return 0;
}
