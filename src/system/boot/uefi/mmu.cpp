/*
 * Regions: firmware memory that survives into the kernel, each with a kernel
 * address assigned on its first translation. Also the loader heap's memory.
 *
 * While the loader runs, the firmware maps all memory one to one, so a
 * loader address is a physical address.
 */
#include "mmu.h"

#include <boot/platform.h>
#include <boot/stage2_args.h>

#include <new>
#include <stdio.h>

#include "arch_cpu.h"
#include "efi_platform.h"

namespace {

const uint64 kPageSize = 4096;
// The loader heap: 32 MiB, or on a machine with little memory the largest
// of the halves down to 2 MiB that the firmware can give (a boot's peak use
// is well below 2 MiB; the rest is room for big volumes and many of them).
const UINTN kHeapPages = 0x2000;
const UINTN kMinHeapPages = 0x200;

// the pages of the heap there is
UINTN sHeapPages = 0;

// every region handed out, the next kernel address to assign and the heap's
// pages
memory_region* allocated_memory_regions = nullptr;
uint64 next_virtual_address = KERNEL_REGIONS_BASE;
void* staging = nullptr;
// the serial number of the next region recorded
uint64 sNextSerial = 1;


uint64
pages_for(uint64 size)
{
	return size / kPageSize + (size % kPageSize != 0 ? 1 : 0);
}


// any place (maxEnd 0) or ending at or below maxEnd
status_code
allocate_pages(uint64 pages, uint64 maxEnd, EFI_PHYSICAL_ADDRESS* _address)
{
	EFI_ALLOCATE_TYPE type = AllocateAnyPages;
	EFI_PHYSICAL_ADDRESS address = 0;
	if (maxEnd != 0) {
		type = AllocateMaxAddress;
		address = maxEnd - 1;
	}
	// the firmware enables interrupts when it lowers its task priority on
	// the way out; calls into zlib run with them off (zlib_calls.cpp) and
	// allocate through here
	uint64 flags = arch_read_flags();
	EFI_STATUS status = kBootServices->AllocatePages(type, EfiLoaderData,
		pages, &address);
	arch_write_flags(flags);
	if (status != EFI_SUCCESS)
		return V_NO_MEMORY;
	*_address = address;
	return V_OK;
}


bool
beyond_supported_memory(uint64 address, uint64 size)
{
	return address > MAX_SUPPORTED_PHYSICAL_MEMORY
		|| size > MAX_SUPPORTED_PHYSICAL_MEMORY - address;
}


// A requested kernel address is kept only where the kernel's page tables map
// the image (the kernel image area) and no other region lies; anywhere else
// the region is placed like one without a request, so that two regions never
// share kernel addresses.
uint64
usable_requested_address(uint64 address, uint64 size)
{
	uint64 pagesSize = pages_for(size) * kPageSize;
	if (address == 0 || address < KERNEL_LOAD_BASE
		|| address > KERNEL_REGIONS_BASE
		|| pagesSize > KERNEL_REGIONS_BASE - address)
		return 0;

	for (memory_region* region = allocated_memory_regions; region != nullptr;
			region = region->next) {
		if (region->virtual_address == 0)
			continue;
		uint64 regionEnd = region->virtual_address
			+ pages_for(region->size) * kPageSize;
		if (address < regionEnd && region->virtual_address < address + pagesSize)
			return 0;
	}
	return address;
}


// Whether size more bytes of regions still find kernel addresses behind
// next_virtual_address, after every region not translated yet has taken
// its own. Allocating only what fits keeps every region translatable: a
// large allocation (an image whose segments lie far apart) fails with a
// status instead of leaving a region that no kernel address is left for.
bool
fits_kernel_area(uint64 size)
{
	uint64 room = KERNEL_AREA_END - next_virtual_address;
	uint64 needed = pages_for(size) * kPageSize;
	if (needed > room)
		return false;
	for (memory_region* region = allocated_memory_regions; region != nullptr;
			region = region->next) {
		if (region->virtual_address != 0)
			continue;
		uint64 pages = pages_for(region->size) * kPageSize;
		if (pages > room - needed)
			return false;
		needed += pages;
	}
	return true;
}


status_code
allocate_region(void** _address, size_t size, uint64 maxEnd)
{
	uint64 virtualAddress = usable_requested_address((addr_t)*_address, size);
	if (virtualAddress == 0 && !fits_kernel_area(size))
		return V_NO_MEMORY;

	memory_region* region = new(std::nothrow) memory_region;
	if (region == nullptr)
		return V_NO_MEMORY;

	uint64 pages = pages_for(size);
	EFI_PHYSICAL_ADDRESS address;
	if (allocate_pages(pages, maxEnd, &address) != V_OK) {
		delete region;
		return V_NO_MEMORY;
	}

	if (beyond_supported_memory(address, pages * kPageSize))
		panic("Can't currently support more than 512GB of RAM!");

	region->next = allocated_memory_regions;
	region->virtual_address = virtualAddress;
	region->physical_address = address;
	region->size = size;
	region->released = false;
	region->owned = true;
	region->serial = sNextSerial++;
	allocated_memory_regions = region;

	*_address = (void*)(addr_t)address;
	return V_OK;
}

}	// namespace


void
mmu_reset()
{
	// the regions' pages belong to the firmware and go with it
	while (memory_region* region = allocated_memory_regions) {
		allocated_memory_regions = region->next;
		delete region;
	}
	next_virtual_address = KERNEL_REGIONS_BASE;
	sNextSerial = 1;
	staging = nullptr;
}


extern "C" status_code
platform_allocate_region(void** _address, size_t size, uint8 protection,
	bool exactAddress)
{
	// a fixed physical placement is not offered
	if (exactAddress)
		return V_NO_MEMORY;

	return allocate_region(_address, size, 0);
}


status_code
mmu_allocate_region_below(void** _address, size_t size, uint64 maxEnd)
{
	*_address = nullptr;
	return allocate_region(_address, size, maxEnd);
}


extern "C" status_code
platform_free_region(void* address, size_t size)
{
	memory_region** link = &allocated_memory_regions;
	while (*link != nullptr && ((*link)->physical_address != (addr_t)address
			|| (*link)->size != size))
		link = &(*link)->next;

	memory_region* region = *link;
	if (region == nullptr)
		panic("Unknown region??");

	uint64 flags = arch_read_flags();
	kBootServices->FreePages(region->physical_address, pages_for(size));
	arch_write_flags(flags);
	*link = region->next;
	delete region;
	return V_OK;
}


extern "C" void
platform_mark_regions(region_mark* mark)
{
	mark->serial = sNextSerial;
	mark->next_address = next_virtual_address;
}


// What goes back are the regions recorded since the mark that have kernel
// addresses: those the kernel would have kept. The loader heap's large
// allocations are regions too, but without kernel addresses; they and the
// device ranges stay, for what holds them (a file system's cache, the ACPI
// tables) does not go with the load. The kernel addresses handed out since
// go back as well, unless a region that stays took one of them.
extern "C" void
platform_free_regions_since(const region_mark* mark)
{
	memory_region** link = &allocated_memory_regions;
	while (*link != nullptr) {
		memory_region* region = *link;
		if (region->serial < mark->serial || !region->owned
			|| region->virtual_address == 0) {
			link = &region->next;
			continue;
		}
		*link = region->next;
		uint64 flags = arch_read_flags();
		kBootServices->FreePages(region->physical_address,
			pages_for(region->size));
		arch_write_flags(flags);
		delete region;
	}

	for (memory_region* region = allocated_memory_regions; region != nullptr;
			region = region->next) {
		if (region->virtual_address >= mark->next_address
			&& region->virtual_address < next_virtual_address)
			return;
	}
	next_virtual_address = mark->next_address;
}


addr_t
mmu_map_physical_memory(addr_t physicalAddress, size_t size, uint32 flags)
{
	uint64 base = physicalAddress & ~(kPageSize - 1);
	uint64 offset = physicalAddress - base;
	if (size > ~(uint64)0 - offset - kPageSize)
		panic("Can't currently support more than 512GB of RAM!");
	uint64 mappedSize = pages_for(size + offset) * kPageSize;

	if (beyond_supported_memory(base, mappedSize))
		panic("Can't currently support more than 512GB of RAM!");

	memory_region* region = new(std::nothrow) memory_region;
	if (region == nullptr) {
		// The loader still reaches the memory through the identity map; only
		// a kernel address cannot be given to it.
		dprintf("mmu_map_physical_memory(%#lx): no memory to record it\n",
			physicalAddress);
		return physicalAddress;
	}

	region->next = allocated_memory_regions;
	region->virtual_address = 0;
	region->physical_address = base;
	region->size = mappedSize;
	region->released = false;
	region->owned = false;
	region->serial = sNextSerial++;
	allocated_memory_regions = region;

	return physicalAddress;
}


void
mmu_free(void* address, size_t size)
{
	uint64 base = (addr_t)address & ~(kPageSize - 1);
	uint64 offset = (addr_t)address - base;
	if (size > ~(uint64)0 - offset - kPageSize)
		return;
	uint64 mappedSize = pages_for(size + offset) * kPageSize;

	for (memory_region* region = allocated_memory_regions; region != nullptr;
			region = region->next) {
		if (region->physical_address == base && region->size == mappedSize) {
			region->released = true;
			return;
		}
	}
}


extern "C" status_code
platform_bootloader_address_to_kernel_address(void* _address, uint64* _result)
{
	uint64 address = (addr_t)_address;
	for (memory_region* region = allocated_memory_regions; region != nullptr;
			region = region->next) {
		if (!region->ContainsPhysical(address))
			continue;

		if (region->virtual_address == 0) {
			// first translation: this fixes the region's place in the kernel
			// area for good
			uint64 size = pages_for(region->size) * kPageSize;
			if (size > KERNEL_AREA_END - next_virtual_address)
				panic("Out of kernel address space for loader regions!");
			region->virtual_address = next_virtual_address;
			next_virtual_address += size;
		}

		*_result = address - region->physical_address
			+ region->virtual_address;
		return V_OK;
	}

	return V_ERROR;
}


extern "C" status_code
platform_kernel_address_to_bootloader_address(uint64 address, void** _result)
{
	for (memory_region* region = allocated_memory_regions; region != nullptr;
			region = region->next) {
		if (region->ContainsVirtual(address)) {
			*_result = (void*)(addr_t)(address - region->virtual_address
				+ region->physical_address);
			return V_OK;
		}
	}

	return V_ERROR;
}


extern "C" status_code
platform_init_heap(stage2_args* args, void** _base, void** _top)
{
	EFI_PHYSICAL_ADDRESS address;
	UINTN pages = kHeapPages;
	while (allocate_pages(pages, 0, &address) != V_OK) {
		if (pages <= kMinHeapPages)
			return V_NO_MEMORY;
		pages /= 2;
	}
	if (pages != kHeapPages) {
		dprintf("heap: memory is short, %lu KiB instead of %lu KiB\n",
			(unsigned long)(pages * kPageSize / 1024),
			(unsigned long)(kHeapPages * kPageSize / 1024));
	}

	staging = (void*)(addr_t)address;
	sHeapPages = pages;
	*_base = staging;
	*_top = (uint8*)staging + pages * kPageSize;
	return V_OK;
}


extern "C" void
platform_release_heap(stage2_args* args, void* base)
{
	if (base != staging)
		panic("Attempt to release heap with wrong base address!");

	kBootServices->FreePages((addr_t)staging, sHeapPages);
	staging = nullptr;
}


addr_t
mmu_allocate_page()
{
	EFI_PHYSICAL_ADDRESS address;
	EFI_STATUS status = kBootServices->AllocatePages(AllocateAnyPages,
		EfiLoaderData, 1, &address);
	if (status != EFI_SUCCESS)
		panic("Unabled to allocate memory: %li", (long)status);
	return address;
}


uint64
mmu_next_virtual_address()
{
	return next_virtual_address;
}


const memory_region*
mmu_first_region()
{
	return allocated_memory_regions;
}
