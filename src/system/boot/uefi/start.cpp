/*
 * platform_start_kernel: the last steps before the kernel runs.
 */
#include "start.h"

#include <boot/addr_range.h>
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/loader_variables.h>
#include <boot/platform.h>
#include <boot/preloaded_image.h>
#include <boot/safemode.h>

#include <stdio.h>
#include <string.h>

#include "acpi.h"
#include "arch_cpu.h"
#include "boot_phases.h"
#include "cpu.h"
#include "devices.h"
#include "efi_platform.h"
#include "mmu.h"
#include "smp.h"

uint64 gBootGDT[BOOT_GDT_ENTRIES] __attribute__((aligned(16)));
gdt_register gLongGDTR __attribute__((aligned(16)));
uint64 gLongKernelEntry;
uint64 gBootStartTime;
uint64 gKeyWaitTicks;

namespace {

// where the table and its register image are used from: the loader's own
// storage, or a copy below 4 GiB (the further processors load the register
// image in 32-bit mode)
uint64* sDescriptorTable = gBootGDT;
gdt_register* sDescriptorTableRegister = &gLongGDTR;
bool sHardwareFound = false;

// The access byte tells the entries apart: 0x98 and 0x92 are code and data for ring 0, 0xf8 and
// 0xf2 the same for ring 3. The code entries also carry the long-mode flag.
const uint64 kKernelCode = 0x00af98000000ffffULL;
const uint64 kKernelData = 0x008f92000000ffffULL;
const uint64 kUserData = 0x008ff2000000ffffULL;
const uint64 kUserCode = 0x00aff8000000ffffULL;

const uint64 k1MB = 0x100000;
const uint64 k4GB = 0x100000000ULL;
const uint64 kPageSize = 4096;
// paging, write protection, native floating-point errors, protected mode
const uint64 kKernelCR0 = 0x80010021;
// a firmware whose map keeps changing under the exit is given up on
const int kMaxExitAttempts = 16;


// Rewrites a pointer field in place. Afterwards it no longer holds the loader's address, so
// whatever the loader still needs through it must be read first, and each field is to be converted
// once.
template<typename Type>
void
convert(Pointer64<Type>& pointer)
{
	if (pointer.Get() == 0)
		return;
	uint64 address;
	if (platform_bootloader_address_to_kernel_address(pointer.Pointer(),
			&address) == V_OK)
		pointer.SetTo(address);
}


// Fills the table and, when the loader lies too high, moves the table and its register image below
// 4 GiB. It may allocate from the firmware, so it has to run before the boot services are left.
void
fill_descriptor_table()
{
	gBootGDT[0] = 0;
	gBootGDT[1] = kKernelCode;
	gBootGDT[2] = kKernelData;
	gBootGDT[3] = kUserData;
	gBootGDT[4] = kUserCode;

	if ((addr_t)gBootGDT + sizeof(gBootGDT) > k4GB
		|| (addr_t)&gLongGDTR + sizeof(gLongGDTR) > k4GB) {
		// With AllocateMaxAddress this variable is the highest acceptable address on entry and the
		// address of the allocated page on return.
		EFI_PHYSICAL_ADDRESS page = k4GB - 1;
		if (kBootServices->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1,
				&page) != EFI_SUCCESS)
			panic("No memory below 4 GB for the descriptor table");
		sDescriptorTable = (uint64*)(addr_t)page;
		memcpy(sDescriptorTable, gBootGDT, sizeof(gBootGDT));
		// The register image directly follows the table in the new page, at offset 5 * 8 = 40.
		sDescriptorTableRegister
			= (gdt_register*)((uint8*)sDescriptorTable + sizeof(gBootGDT));
	}

	// The limit is the offset of the last valid byte, 39 for five entries. The base is the address
	// in the kernel's physical-memory window, so it stays usable under the kernel's page tables.
	gLongGDTR.limit = sizeof(gBootGDT) - 1;
	gLongGDTR.base = (addr_t)sDescriptorTable + KERNEL_PHYSICAL_MAP_BASE;
	if (sDescriptorTableRegister != &gLongGDTR)
		memcpy(sDescriptorTableRegister, &gLongGDTR, sizeof(gLongGDTR));
	dprintf("GDT at 0x%lx\n", (unsigned long)gLongGDTR.base);
}


// Descriptors are reached by byte offset because the firmware's descriptorSize may be larger than
// the structure; indexing an array of the structure would then read between entries.
const EFI_MEMORY_DESCRIPTOR*
descriptor_at(const uint8* map, size_t offset)
{
	return (const EFI_MEMORY_DESCRIPTOR*)(map + offset);
}


void
print_memory_map(size_t mapSize, const uint8* map, size_t descriptorSize)
{
	dprintf("System provided memory map:\n");
	for (size_t offset = 0; offset + descriptorSize <= mapSize;
			offset += descriptorSize) {
		const EFI_MEMORY_DESCRIPTOR* entry = descriptor_at(map, offset);
		dprintf("  %#lx-%#lx  %#lx %#x %#lx\n",
			(unsigned long)entry->PhysicalStart,
			(unsigned long)(entry->PhysicalStart
				+ entry->NumberOfPages * kPageSize),
			(unsigned long)entry->VirtualStart, entry->Type,
			(unsigned long)entry->Attribute);
	}
}


// The firmware's memory map in kernel-arguments memory, which the kernel
// keeps.
struct MemoryMap {
	EFI_MEMORY_DESCRIPTOR*	descriptors;
	UINTN					bufferSize;
	UINTN					size;
	UINTN					key;
	UINTN					descriptorSize;
	UINT32					descriptorVersion;
};


MemoryMap
allocate_memory_map()
{
	MemoryMap map = {};
	if (kBootServices->GetMemoryMap(&map.size, nullptr, &map.key,
			&map.descriptorSize, &map.descriptorVersion) != EFI_BUFFER_TOO_SMALL)
		panic("Unable to determine size of system memory map");

	// room for what the allocations until the exit add to the map
	map.bufferSize = map.size * 2;
	// kernel-arguments memory is only byte aligned; the descriptors are not
	void* buffer = kernel_args_malloc(map.bufferSize + 7);
	if (buffer == nullptr)
		panic("Unable to allocate memory map.");
	map.descriptors
		= (EFI_MEMORY_DESCRIPTOR*)(((addr_t)buffer + 7) & ~(addr_t)7);
	return map;
}


void
fetch_memory_map(MemoryMap& map)
{
	map.size = map.bufferSize;
	if (kBootServices->GetMemoryMap(&map.size, map.descriptors, &map.key,
			&map.descriptorSize, &map.descriptorVersion) != EFI_SUCCESS)
		panic("Unable to fetch system memory map.");
}


// Leaves the boot services with the key of a map fetched just before, so
// that nothing the loader did since the page tables were built (they took
// pages of their own) makes the key stale. Between the fetch and the exit
// nothing else may be asked of the firmware, not even the serial port: a
// firmware whose map still changes there (its own events) gets the map
// fetched again. Returns the attempts it took.
int
exit_boot_services(MemoryMap& map)
{
	for (int attempt = 1; attempt <= kMaxExitAttempts; attempt++) {
		fetch_memory_map(map);
		if (kBootServices->ExitBootServices(kImage, map.key) == EFI_SUCCESS)
			return attempt;
	}
	panic("Unable to exit boot services");
}


uint64
ticks_to_microseconds(uint64 ticks)
{
	return ((ticks & 0xffffffff) * gTimeConversionFactor >> 32)
		+ (ticks >> 32) * gTimeConversionFactor;
}

}	// namespace


void
start_find_hardware()
{
	if (sHardwareFound)
		return;
	sHardwareFound = true;
	if (gTimeConversionFactor == 0) {
		cpu_init();
		boot_phase("clock");
	}
	// the tables were found at the entry; this records them for the kernel
	acpi_init();
	hpet_init();
	smp_init();
	boot_phase("hardware");
}


void
start_reset()
{
	sHardwareFound = false;
	sDescriptorTable = gBootGDT;
	sDescriptorTableRegister = &gLongGDTR;
	gKeyWaitTicks = 0;
}


void
convert_preloaded_image(preloaded_image* image)
{
	convert(image->next);
	convert(image->name);
	convert(image->debug_string_table);
	convert(image->syms);
	convert(image->rel);
	convert(image->rela);
	convert(image->pltrel);
	convert(image->debug_symbols);
}


// Runs once, after the last record has been added: from here on the lists can no longer be walked
// from gKernelArgs, only through pointers saved earlier.
void
convert_kernel_args_pointers()
{
	convert(gKernelArgs.boot_volume);
	convert(gKernelArgs.video_mode_list);
	convert(gKernelArgs.monitor_info);
	convert(gKernelArgs.previous_syslog);
	convert(gKernelArgs.splash_icons);
	convert(gKernelArgs.apic_virtual);
	convert(gKernelArgs.hpet_virtual);

	// The image's own fields are converted while its address is still the loader's, then the
	// pointer to it.
	if (preloaded_image* kernel = gKernelArgs.kernel_image)
		convert_preloaded_image(kernel);
	convert(gKernelArgs.kernel_image);

	// each record's link is read before the record is converted
	preloaded_image* image = gKernelArgs.preloaded_images;
	convert(gKernelArgs.preloaded_images);
	while (image != nullptr) {
		preloaded_image* next = image->next;
		convert_preloaded_image(image);
		image = next;
	}

	// The head is saved before it is converted, and each record's link before that record is, for
	// the same reason as with the images.
	driver_settings_file* file = gKernelArgs.driver_settings;
	convert(gKernelArgs.driver_settings);
	while (file != nullptr) {
		driver_settings_file* next = file->next;
		convert(file->next);
		convert(file->buffer);
		file = next;
	}
}


// Builds the kernel's list of physical memory from the final memory map and tells the runtime
// services their addresses. It calls SetVirtualAddressMap, which the firmware accepts only after
// the boot services have been left.
void
mmu_post_efi_setup(size_t memoryMapSize, EFI_MEMORY_DESCRIPTOR* memoryMap,
	size_t descriptorSize, uint32 descriptorVersion)
{
	// Earlier memory ranges are dropped and rebuilt from the map. The allocated ranges are not
	// reset, as they hold what the loader has set aside; this loop only adds to them.
	gKernelArgs.physical_memory_count = 0;

	uint8* map = (uint8*)memoryMap;
	for (size_t offset = 0; descriptorSize != 0
			&& offset + descriptorSize <= memoryMapSize;
			offset += descriptorSize) {
		EFI_MEMORY_DESCRIPTOR* entry = (EFI_MEMORY_DESCRIPTOR*)(map + offset);
		switch (entry->Type) {
			// Boot services memory counts as usable because the firmware has given it up by now.
			case EfiLoaderCode:
			case EfiLoaderData:
			case EfiBootServicesCode:
			case EfiBootServicesData:
			case EfiConventionalMemory:
			{
				// Memory below 1 MiB is left out. A range 0x90000-0x180000 is entered as 0x100000
				// with a length of 0x80000, and one that lies wholly below 1 MiB becomes empty and
				// is skipped.
				uint64 start = entry->PhysicalStart;
				uint64 end = start + entry->NumberOfPages * kPageSize;
				if (start < k1MB)
					start = k1MB;
				if (end > MAX_SUPPORTED_PHYSICAL_MEMORY)
					end = MAX_SUPPORTED_PHYSICAL_MEMORY;
				if (start >= end)
					break;
				insert_physical_memory_range(start, end - start);
				// the loader's image holds the kernel_args record and the
				// descriptor table the kernel runs on: it is kept as well
				if (entry->Type == EfiLoaderData
					|| entry->Type == EfiLoaderCode)
					insert_physical_allocated_range(start, end - start);
				break;
			}
			case EfiRuntimeServicesCode:
			case EfiRuntimeServicesData:
				// Runtime regions are mapped at their physical addresses, so the firmware's
				// runtime code keeps its addresses after the call below.
				entry->VirtualStart = entry->PhysicalStart;
				break;
			case EfiACPIReclaimMemory:
				gKernelArgs.ignored_physical_memory
					+= entry->NumberOfPages * kPageSize;
				break;
			default:
				break;
		}
	}

	sort_address_ranges(gKernelArgs.physical_memory,
		gKernelArgs.physical_memory_count);
	sort_address_ranges(gKernelArgs.physical_allocated,
		gKernelArgs.physical_allocated_count);
	sort_address_ranges(gKernelArgs.virtual_allocated,
		gKernelArgs.virtual_allocated_count);

	kRuntimeServices->SetVirtualAddressMap(memoryMapSize, descriptorSize,
		descriptorVersion, memoryMap);

	// The register is replaced as a whole, so bits absent from the constant, such as coprocessor
	// emulation and task switched, are cleared.
	arch_write_cr0(kKernelCR0);
}


void
efi_enter_kernel(uint64 pageRoot, uint64 entry, uint64 stackTop)
{
	arch_enter_kernel(pageRoot, sDescriptorTableRegister, entry, stackTop,
		(addr_t)&gKernelArgs);
}


extern "C" void
platform_start_kernel(void)
{
	preloaded_image* kernel = gKernelArgs.kernel_image;
	if (kernel == nullptr || kernel->elf_class != 2)
		panic("32-bit kernels not supported with EFI");

	// A text boot sets no graphics mode, so nothing describes a frame buffer;
	// the enumeration's "usable" alone would hand the kernel one of size 0
	// at address 0.
	if (gKernelArgs.frame_buffer.width == 0)
		gKernelArgs.frame_buffer.enabled = 0;

	start_find_hardware();
	// the settings are read while their pointers are still the loader's; the
	// memory map is a few KiB of text that only someone debugging the boot
	// reads
	bool debugOutput = debug_output_enabled();
	smp_init_other_cpus();

	fill_descriptor_table();

	gLongKernelEntry = kernel->elf_header.e_entry;
	convert_kernel_args_pointers();
	dprintf("kernel entry at %#lx\n", (unsigned long)gLongKernelEntry);

	void* stack = nullptr;
	if (platform_allocate_region(&stack, KERNEL_STACK_SIZE, 0, false) != V_OK)
		panic("Unable to allocate a stack");
	uint64 stackAddress = (addr_t)stack;
	platform_bootloader_address_to_kernel_address(stack, &stackAddress);
	dprintf("Kernel stack at %#lx\n", (unsigned long)stackAddress);
	gKernelArgs.cpu_stacks[0].start = stackAddress;
	gKernelArgs.cpu_stacks[0].size = KERNEL_STACK_SIZE;

	// a variable write may change the memory map: before it is taken
	loader_state_set_boot_time(
		ticks_to_microseconds(arch_read_tsc() - gBootStartTime));

	MemoryMap map = allocate_memory_map();
	fetch_memory_map(map);
	if (debugOutput) {
		print_memory_map(map.size, (const uint8*)map.descriptors,
			map.descriptorSize);
	}

	addr_t pageRoot = mmu_generate_post_efi_page_tables(map.size,
		map.descriptors, map.descriptorSize, map.descriptorVersion);
	dprintf("Final PML4 at %#lx\n", (unsigned long)pageRoot);

	dprintf("Calling ExitBootServices. So long, EFI!\n");
	int attempts = exit_boot_services(map);
	smp_send_init_to_other_cpus();

	// the boot services are gone: no console, no firmware allocations
	kBootServices = nullptr;
	stdout = nullptr;
	stderr = nullptr;
	serial_switch_to_legacy();
	dprintf("Switched to legacy serial output\n");
	dprintf("ExitBootServices succeeded after %d attempt%s\n", attempts,
		attempts == 1 ? "" : "s");

	mmu_post_efi_setup(map.size, map.descriptors, map.descriptorSize,
		map.descriptorVersion);

	boot_phase("firmware left");
	smp_boot_other_cpus(pageRoot, (addr_t)sDescriptorTableRegister,
		gLongKernelEntry);

	boot_phase("kernel entry");
	boot_phases_print();
	// the time of the boot itself: what the menus waited for keys would
	// make one boot incomparable with the next
	uint64 ticks = arch_read_tsc() - gBootStartTime;
	uint64 waited = gKeyWaitTicks < ticks ? gKeyWaitTicks : ticks;
	dprintf("boot: %lu us from efi_main to the kernel entry, %lu bytes read "
		"from disks\n", (unsigned long)ticks_to_microseconds(ticks - waited),
		(unsigned long)disk_bytes_read());
	dprintf("boot: %lu disk reads\n", (unsigned long)disk_reads());
	dprintf("boot: %lu us waiting for keys in the menu, %lu us in all\n",
		(unsigned long)ticks_to_microseconds(waited),
		(unsigned long)ticks_to_microseconds(ticks));
	dprintf("kernel_args: %u processors, %u physical memory ranges\n",
		gKernelArgs.cpu_count, gKernelArgs.physical_memory_count);

	efi_enter_kernel(pageRoot, gLongKernelEntry,
		gKernelArgs.cpu_stacks[0].start + gKernelArgs.cpu_stacks[0].size);
	panic("Shouldn't get here");
}
