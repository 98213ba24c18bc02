/*
 * Stalls through the firmware while kBootServices is set, otherwise halts with interrupts off.
 */
#include "efi_platform.h"


extern "C" void
platform_halt(void)
{
	while (kBootServices != nullptr)
		kBootServices->Stall(1000000);
	while (true)
		__asm__ volatile("cli; hlt");
}
