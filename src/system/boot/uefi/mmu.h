/*
 * Memory that survives into the kernel (regions), their kernel addresses,
 * the loader heap's memory and the kernel's page tables.
 *
 * Kernel virtual address layout:
 *   0 ... top of physical memory          identity map (used across the
 *                                         switch of page tables)
 *   0xFFFFFF0000000000 + physical address the physical-memory window
 *   0xFFFFFFFF80000000 ...                the kernel image (its regions carry
 *                                         the address requested for them)
 *   0xFFFFFFFF82000000 ... next address   all other regions, in the order in
 *                                         which they were first translated
 * The kernel area is one page directory: regions end below
 * 0xFFFFFFFFC0000000.
 */
#ifndef KAVRO_UEFI_MMU_H
#define KAVRO_UEFI_MMU_H

#include <efi.h>
#include <support/status.h>

#define KERNEL_LOAD_BASE				((uint64)0xFFFFFFFF80000000)
#define KERNEL_REGIONS_BASE				((uint64)0xFFFFFFFF82000000)
#define KERNEL_AREA_END					((uint64)0xFFFFFFFFC0000000)
#define KERNEL_PHYSICAL_MAP_BASE		((uint64)0xFFFFFF0000000000)
// what the physical-memory window and the region bookkeeping can reach
#define MAX_SUPPORTED_PHYSICAL_MEMORY	((uint64)0x8000000000)

// An allocation or a device range that may be given a kernel address.
struct memory_region {
	memory_region*	next;				// older region
	uint64			virtual_address;	// 0 until assigned
	uint64			physical_address;	// page aligned
	uint64			size;				// as requested, or whole pages
	bool			released;			// by mmu_free; keeps its address
	bool			owned;				// its pages came from the firmware
	uint64			serial;				// counts up from the first region

	bool ContainsPhysical(uint64 address) const
		{ return address >= physical_address
			&& address - physical_address < size; }
	bool ContainsVirtual(uint64 address) const
		{ return virtual_address != 0 && address >= virtual_address
			&& address - virtual_address < size; }
};

// The loader reaches device memory through the firmware's identity map;
// the range is recorded so that it can be given a kernel address.
addr_t mmu_map_physical_memory(addr_t physicalAddress, size_t size,
	uint32 flags);
void mmu_free(void* address, size_t size);

// one fresh page for page tables (not a region); panics when there is none
addr_t mmu_allocate_page();

// A region as platform_allocate_region makes one (no requested kernel
// address), but placed so that it ends at or below maxEnd.
status_code mmu_allocate_region_below(void** _address, size_t size,
	uint64 maxEnd);

// Builds the kernel's four-level tables from the firmware memory map and
// the regions; every region must have been translated before. Returns the
// loader (= physical) address of the top-level table.
addr_t mmu_generate_post_efi_page_tables(size_t memoryMapSize,
	EFI_MEMORY_DESCRIPTOR* memoryMap, size_t descriptorSize,
	uint32 descriptorVersion);

// newest first
const memory_region* mmu_first_region();
// the kernel address the next region without one will receive
uint64 mmu_next_virtual_address();

// For a new run of the loader in the same process: forgets every region
// (their pages stay with the firmware) and the kernel addresses handed out.
void mmu_reset();

#endif
