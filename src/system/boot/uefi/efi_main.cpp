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
#include "boot_phases.h"
#include "cpu.h"
#include "efi_platform.h"
#include "start.h"
#include "static_init.h"
#include "video.h"

extern int main(stage2_args* args);

EFI_HANDLE kImage = nullptr;
EFI_SYSTEM_TABLE* kSystemTable = nullptr;
EFI_BOOT_SERVICES* kBootServices = nullptr;
EFI_RUNTIME_SERVICES* kRuntimeServices = nullptr;

namespace {

uint32 sBootOptions = 0;


void
add_boot_keys(uint32 bootKeys)
{
	sBootOptions |= bootKeys;
	if ((bootKeys & kBootOptionMenu) != 0)
		sBootOptions |= kBootOptionMenuKey;
}

}	// namespace


extern "C" uint32
platform_boot_options(void)
{
	return sBootOptions;
}


// The window counts from the entry, so the loader's own work until now (heap,
// devices, partitions, the boot volume, its settings) took part of it; only
// the rest is waited for. Telling how long that was takes a calibrated
// clock, so the calibration is done here rather than at the hand-off, and
// with it the rest of what the hand-off finds out about the machine.
extern "C" void
platform_wait_for_boot_keys(uint32 milliseconds)
{
	if (milliseconds > 0) {
		start_find_hardware();
		if ((sBootOptions & kBootOptionTextBoot) == 0)
			video_prepare_splash();
		uint64 window = (uint64)milliseconds * 1000;
		uint64 elapsed = cpu_ticks_to_microseconds(arch_read_tsc()
			- gBootStartTime);
		if (elapsed < window)
			kBootServices->Stall(window - elapsed);
	}
	add_boot_keys(console_check_boot_keys());
	if ((sBootOptions & kBootOptionTextBoot) != 0)
		video_forget_splash();
	boot_phase("boot keys");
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
	// the time-stamp counter's rate is measured over the loader's own work
	// from here on, instead of in a wait of its own
	cpu_start_calibration();

	// the first look at the keys; main ends the window once the boot
	// volume's settings say how long it is
	boot_phases_start(gBootStartTime);
	sBootOptions = kBootOptionMenu;
	add_boot_keys(console_check_boot_keys());

	gKernelArgs.hpet_virtual = 0;
	gKernelArgs.firmware_info_version = 0;
	gKernelArgs.cpu_count = 1;
	gKernelArgs.hpet_physical = 0;

	main(&args);

	return EFI_SUCCESS;
}
