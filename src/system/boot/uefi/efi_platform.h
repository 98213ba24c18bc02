/* Firmware handles of the UEFI platform layer, kept for the whole run. */
#ifndef KAVRO_UEFI_EFI_PLATFORM_H
#define KAVRO_UEFI_EFI_PLATFORM_H

#include <efi.h>
#include <support/types.h>

extern EFI_HANDLE kImage;
extern EFI_SYSTEM_TABLE* kSystemTable;
extern EFI_BOOT_SERVICES* kBootServices;
extern EFI_RUNTIME_SERVICES* kRuntimeServices;

// Stops the machine for good (the host build ends the process instead).
extern "C" void platform_halt(void) __attribute__((noreturn));

#endif
