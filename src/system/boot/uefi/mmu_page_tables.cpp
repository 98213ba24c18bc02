/*
 * The kernel's initial page tables (x86-64, four levels), generated from the
 * firmware memory map and the regions just before boot services are left:
 *
 *   PML4[0], PML4[510] -> one PDPT: every GiB of physical memory in 2 MiB
 *                         pages, both at 0 (identity) and at
 *                         0xFFFFFF0000000000 (the physical-memory window)
 *   PML4[511]          -> PDPT[510] -> one page directory for the kernel area
 *                         at 0xFFFFFFFF80000000, in 4 KiB pages, one for each
 *                         page of a region; pages between regions stay unmapped
 */
#include "mmu.h"

#include <boot/kernel_args.h>
#include <boot/platform.h>

#include <string.h>

#include "efi_platform.h"

namespace {

const uint64 kPageSize = 4096;
const uint64 k2MB = 0x200000;
const uint64 k1GB = 0x40000000;
const uint64 k4GB = 0x100000000ULL;
const uint32 kEntriesPerTable = 512;

const uint64 kPresent = 0x1;
const uint64 kWritable = 0x2;
const uint64 kUser = 0x4;
const uint64 kLargePage = 0x80;
const uint64 kGlobal = 0x100;

const uint64 kTableEntryFlags = kPresent | kWritable | kUser;
const uint64 kPhysicalMapEntryFlags = kPresent | kWritable | kLargePage
	| kGlobal;
const uint64 kKernelPageFlags = kPresent | kWritable | kGlobal;

// the AP start-up code loads the page root as a 32-bit physical address
const uint64 kPageRootLimit = k4GB;

// the firmware's descriptor, up to the fields read here
const size_t kMinDescriptorSize
	= __builtin_offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages)
		+ sizeof(uint64);


// The tables come from one firmware allocation, counted beforehand (each
// firmware call costs as much as many pages of table work); single pages are
// the fall-back when no run of that size is free.
struct TablePages {
	uint64*	next;
	uint64	left;
};


TablePages
allocate_tables(uint64 count)
{
	TablePages pages = { nullptr, 0 };
	EFI_PHYSICAL_ADDRESS address;
	if (count > 0 && kBootServices->AllocatePages(AllocateAnyPages,
			EfiLoaderData, count, &address) == EFI_SUCCESS) {
		pages.next = (uint64*)(addr_t)address;
		pages.left = count;
		memset(pages.next, 0, count * kPageSize);
	}
	return pages;
}


uint64*
new_table(TablePages& pages)
{
	if (pages.left == 0) {
		uint64* table = (uint64*)mmu_allocate_page();
		memset(table, 0, kPageSize);
		return table;
	}
	uint64* table = pages.next;
	pages.next += kEntriesPerTable;
	pages.left--;
	return table;
}


uint64
table_entry(const uint64* table)
{
	return (addr_t)table | kTableEntryFlags;
}


uint64*
allocate_page_root()
{
	void* address = nullptr;
	if (platform_allocate_region(&address, kPageSize, 0, false) != V_OK)
		panic("Failed to allocate PML4.");

	if ((addr_t)address + kPageSize > kPageRootLimit) {
		platform_free_region(address, kPageSize);
		if (mmu_allocate_region_below(&address, kPageSize, kPageRootLimit)
				!= V_OK)
			panic("Failed to allocate PML4.");
	}

	memset(address, 0, kPageSize);
	return (uint64*)address;
}


// The end of the highest firmware memory descriptor, or 0 for an empty map.
uint64
top_of_memory(size_t mapSize, const uint8* map, size_t descriptorSize)
{
	if (mapSize != 0 && descriptorSize < kMinDescriptorSize)
		panic("Unusable memory map (descriptor size %lu)!", descriptorSize);

	uint64 top = 0;
	for (size_t offset = 0; descriptorSize != 0
			&& mapSize - offset >= descriptorSize;
			offset += descriptorSize) {
		EFI_MEMORY_DESCRIPTOR descriptor = {};
		memcpy(&descriptor, map + offset, sizeof(descriptor) < descriptorSize
			? sizeof(descriptor) : descriptorSize);

		uint64 end;
		if (descriptor.NumberOfPages > ~(uint64)0 / kPageSize
			|| __builtin_add_overflow(descriptor.PhysicalStart,
				descriptor.NumberOfPages * kPageSize, &end))
			panic("Can't currently support more than 512GB of RAM!");
		if (end > top)
			top = end;
	}
	return top;
}


uint64
physical_window_size(uint64 top)
{
	if (top <= 0xFFFFFFFF)
		return k4GB;
	if (top > MAX_SUPPORTED_PHYSICAL_MEMORY)
		panic("Can't currently support more than 512GB of RAM!");
	return (top + k1GB - 1) & ~(k1GB - 1);
}


void
map_physical_memory(uint64* pml4, uint64 windowSize, TablePages& tables)
{
	uint64* pdpt = new_table(tables);
	pml4[0] = table_entry(pdpt);
	pml4[510] = table_entry(pdpt);

	for (uint64 gigabyte = 0; gigabyte < windowSize / k1GB; gigabyte++) {
		uint64* directory = new_table(tables);
		pdpt[gigabyte] = table_entry(directory);
		for (uint32 j = 0; j < kEntriesPerTable; j++) {
			directory[j] = (gigabyte * k1GB + j * k2MB)
				| kPhysicalMapEntryFlags;
		}
	}
}


// The pages of the kernel area (in one page directory: the translation
// refuses addresses beyond it, and this bound keeps the tables intact even
// so).
uint64
kernel_area_pages(const addr_range& area)
{
	uint64 pages = area.size / kPageSize;
	if (pages > (uint64)kEntriesPerTable * kEntriesPerTable)
		pages = (uint64)kEntriesPerTable * kEntriesPerTable;
	return pages;
}


uint64
kernel_area_tables(const addr_range& area)
{
	return (kernel_area_pages(area) + kEntriesPerTable - 1) / kEntriesPerTable;
}


// Each page of the area gets the page of the first region in the list whose
// kernel addresses hold the page's start; walking the regions once gives the
// same entries as looking each page up.
void
map_kernel_area(uint64* pml4, const addr_range& area, TablePages& tables)
{
	uint64* pdpt = new_table(tables);
	pml4[511] = table_entry(pdpt);
	uint64* directory = new_table(tables);
	pdpt[510] = table_entry(directory);

	uint64 pages = kernel_area_pages(area);
	uint64* pageTables[kEntriesPerTable];
	for (uint64 i = 0; i < kernel_area_tables(area); i++) {
		pageTables[i] = new_table(tables);
		directory[i] = table_entry(pageTables[i]);
	}

	for (const memory_region* region = mmu_first_region(); region != nullptr;
			region = region->next) {
		uint64 start = region->virtual_address;
		if (start == 0 || region->size == 0)
			continue;
		uint64 first = 0;
		if (start > area.start)
			first = (start - area.start + kPageSize - 1) / kPageSize;
		for (uint64 i = first; i < pages; i++) {
			uint64 address = area.start + i * kPageSize;
			if (address - start >= region->size)
				break;
			uint64& entry = pageTables[i / kEntriesPerTable]
				[i % kEntriesPerTable];
			if (entry == 0) {
				entry = ((address - start + region->physical_address)
					& ~(kPageSize - 1)) | kKernelPageFlags;
			}
		}
	}
}

}	// namespace


addr_t
mmu_generate_post_efi_page_tables(size_t memoryMapSize,
	EFI_MEMORY_DESCRIPTOR* memoryMap, size_t descriptorSize,
	uint32 descriptorVersion)
{
	uint64* pml4 = allocate_page_root();
	gKernelArgs.page_root_physical = (uint32)(addr_t)pml4;
	uint64 pml4Virtual = 0;
	platform_bootloader_address_to_kernel_address(pml4, &pml4Virtual);
	gKernelArgs.page_root_virtual = pml4Virtual;

	// everything the loader placed in the kernel area, holes included
	uint64 nextAddress = mmu_next_virtual_address();
	gKernelArgs.virtual_allocated[0].start = KERNEL_LOAD_BASE;
	gKernelArgs.virtual_allocated[0].size = nextAddress - KERNEL_LOAD_BASE;
	gKernelArgs.virtual_allocated_count = 1;
	gKernelArgs.virtual_end = (nextAddress + k2MB - 1) & ~(k2MB - 1);

	uint64 top = top_of_memory(memoryMapSize, (const uint8*)memoryMap,
		descriptorSize);
	uint64 windowSize = physical_window_size(top);
	// the physical window's table and directories, the kernel area's table,
	// directory and page tables
	TablePages tables = allocate_tables(1 + windowSize / k1GB + 2
		+ kernel_area_tables(gKernelArgs.virtual_allocated[0]));
	map_physical_memory(pml4, windowSize, tables);
	map_kernel_area(pml4, gKernelArgs.virtual_allocated[0], tables);

	return (addr_t)pml4;
}
