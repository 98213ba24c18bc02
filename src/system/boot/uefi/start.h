/*
 * The hand-off to the kernel: the descriptor table, the kernel arguments'
 * pointers converted to kernel addresses, the memory map, the page tables,
 * the exit from the boot services, the physical memory ranges, the other
 * processors and the jump.
 *
 * Boot descriptor table (gBootGDT): 0x00 null, 0x08 kernel code (64-bit),
 * 0x10 kernel data, 0x18 user data, 0x20 user code. Its register image
 * gLongGDTR holds the table's address in the kernel's physical-memory
 * window.
 */
#ifndef KAVRO_UEFI_START_H
#define KAVRO_UEFI_START_H

#include <efi.h>
#include <support/types.h>

struct preloaded_image;

struct gdt_register {
	uint16	limit;
	uint64	base;
} __attribute__((packed));

static_assert(sizeof(gdt_register) == 10);

#define BOOT_GDT_ENTRIES	5

extern uint64 gBootGDT[BOOT_GDT_ENTRIES];
extern gdt_register gLongGDTR;
extern uint64 gLongKernelEntry;
// the time-stamp counter when efi_main began
extern uint64 gBootStartTime;
// time-stamp counter ticks the menus spent waiting for keys
extern uint64 gKeyWaitTicks;

// Each pointer field of one image record to its kernel address; null stays
// null, an address of no region stays as it is.
void convert_preloaded_image(preloaded_image* image);
// Every pointer of gKernelArgs and of the records it reaches, in the order
// of the hand-off.
void convert_kernel_args_pointers();

// The processor's clock, the ACPI tables, the event timer and the
// processors as the firmware describes them, once: nothing of it depends on
// the boot keys or the menu, so the boot-key window does it while it waits,
// and otherwise the hand-off does.
void start_find_hardware();

// the descriptor table back in the loader's own storage (a new run of the
// loader in the same process; the copy's page belongs to the firmware)
void start_reset();

void mmu_post_efi_setup(size_t memoryMapSize,
	EFI_MEMORY_DESCRIPTOR* memoryMap, size_t descriptorSize,
	uint32 descriptorVersion);

void efi_enter_kernel(uint64 pageRoot, uint64 entry, uint64 stackTop)
	__attribute__((noreturn));

// bytes the loader read from disks so far, and in how many reads
uint64 disk_bytes_read();
uint64 disk_reads();

#endif
