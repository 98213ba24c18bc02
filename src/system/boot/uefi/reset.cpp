/*
 * Leaving the loader from the boot menu. The firmware's cold reset restarts
 * the machine; returning to the firmware instead would let the boot go on
 * with whatever volume the menu left behind.
 */
#include <boot/platform.h>

#include "efi_platform.h"


extern "C" void
platform_exit(void)
{
	kRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);

	// the firmware does not come back from a reset that works
	panic("Could not reset the machine\n");
}
