/*
 * The platform entry: gnu-efi's start-up code relocates the image and calls
 * efi_main with the image handle and the system table.
 */
#include <boot/console.h>
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <boot/stage2_args.h>
#include <string.h>

#include "arch_cpu.h"
#include "efi_platform.h"
#include "start.h"
#include "static_init.h"

extern int main(stage2_args* args);

EFI_HANDLE kImage = nullptr;
EFI_SYSTEM_TABLE* kSystemTable = nullptr;
EFI_BOOT_SERVICES* kBootServices = nullptr;
EFI_RUNTIME_SERVICES* kRuntimeServices = nullptr;

namespace {

uint32 sBootOptions = 0;

}	// namespace


extern "C" uint32
platform_boot_options(void)
{
	return sBootOptions;
}


extern "C" EFI_STATUS
efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable)
{
	// the boot log's time to the kernel entry counts from here
	gBootStartTime = arch_read_tsc();

	stage2_args args;
	memset(&args, 0, sizeof(stage2_args));

	kImage = image;
	kSystemTable = systemTable;
	kBootServices = systemTable->BootServices;
	kRuntimeServices = systemTable->RuntimeServices;

	init_thread_area();
	run_static_initializers();

	console_init();
	serial_init();
	serial_enable();

	uint32 bootKeys = console_check_boot_keys();
	sBootOptions = bootKeys | kBootOptionMenu;
	if ((bootKeys & kBootOptionMenu) != 0)
		sBootOptions |= kBootOptionMenuKey;

	gKernelArgs.hpet_virtual = 0;
	gKernelArgs.firmware_info_version = 0;
	gKernelArgs.cpu_count = 1;
	gKernelArgs.hpet_physical = 0;

	main(&args);

	return EFI_SUCCESS;
}
