// The hand-off: the pointers of the kernel arguments converted in their
// order, and platform_start_kernel on the firmware substitute up to the
// kernel entry, which the simulated processor hands back to the test.
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/loader.h>
#include <boot/platform.h>
#include <boot/preloaded_image.h>
#include <gtest/gtest.h>

#include <setjmp.h>

#include <string>
#include <vector>

#include "efi_platform.h"
#include "fake_cpu.h"
#include "fake_ports.h"
#include "mmu.h"
#include "start.h"
#include "test_environment.h"

namespace {

uint64_t
kernel_address_of(const void* pointer)
{
	uint64 address = 0;
	EXPECT_EQ(platform_bootloader_address_to_kernel_address((void*)pointer,
		&address), V_OK);
	return address;
}


void*
loader_address_of(uint64_t address)
{
	void* pointer = nullptr;
	if (platform_kernel_address_to_bootloader_address(address, &pointer)
			!= V_OK)
		return nullptr;
	return pointer;
}


// A region that has no kernel address yet: its first translation, by the
// conversion, places it.
void*
fresh_region(size_t size = 64)
{
	void* address = nullptr;
	EXPECT_EQ(platform_allocate_region(&address, size, 3, false), V_OK);
	return address;
}


preloaded_image*
new_image()
{
	preloaded_image* image
		= (preloaded_image*)kernel_args_malloc(sizeof(preloaded_image));
	memset((void*)image, 0, sizeof(preloaded_image));
	image->elf_class = 2;
	return image;
}


driver_settings_file*
new_settings_file()
{
	driver_settings_file* file = (driver_settings_file*)kernel_args_malloc(
		sizeof(driver_settings_file));
	memset((void*)file, 0, sizeof(driver_settings_file));
	return file;
}


// One pointer the conversion must turn into a kernel address: where the
// field is and what it pointed to before.
struct Converted {
	std::string		name;
	Pointer64<void>*	field;
	void*			target;
};


template<typename Type>
void
point(std::vector<Converted>& list, const std::string& name,
	Pointer64<Type>& field, void* target)
{
	field = (Type*)target;
	list.push_back({ name, (Pointer64<void>*)&field, target });
}


void
fill_image(std::vector<Converted>& list, const std::string& name,
	preloaded_image* image)
{
	point(list, name + ".name", image->name, fresh_region());
	point(list, name + ".debug_string_table", image->debug_string_table,
		fresh_region());
	point(list, name + ".syms", image->syms, fresh_region());
	point(list, name + ".rela", image->rela, fresh_region());
	point(list, name + ".debug_symbols", image->debug_symbols, fresh_region());
}

}	// namespace


// Each pointer becomes the kernel address of what it pointed to, in the
// hand-off's order (which fixes the layout of the kernel area); null stays
// null; an address no region holds stays as it is; the ACPI root pointer is
// not converted.
TEST(StartTest, PointersBecomeKernelAddressesInTheirOrder)
{
	TestEnvironment environment(false);
	std::vector<Converted> order;

	point(order, "boot_volume", gKernelArgs.boot_volume, fresh_region());
	point(order, "splash_icons", gKernelArgs.splash_icons, fresh_region());
	void* apic = (void*)mmu_map_physical_memory(0xfee00000, 4096, 3);
	point(order, "apic_virtual", gKernelArgs.apic_virtual, apic);
	void* hpet = (void*)mmu_map_physical_memory(0xfed00000, 4096, 0);
	point(order, "hpet_virtual", gKernelArgs.hpet_virtual, hpet);

	// the records themselves are in kernel-arguments memory, which has its
	// kernel addresses from the start
	preloaded_image* kernel = new_image();
	fill_image(order, "kernel", kernel);
	kernel->pltrel = (void*)(addr_t)0x1234;
	preloaded_image* second = new_image();
	preloaded_image* first = new_image();
	first->next = second;
	fill_image(order, "first module", first);
	fill_image(order, "second module", second);
	driver_settings_file* older = new_settings_file();
	driver_settings_file* newer = new_settings_file();
	newer->next = older;
	point(order, "newer settings", newer->buffer, fresh_region());
	point(order, "older settings", older->buffer, fresh_region());

	gKernelArgs.kernel_image = kernel;
	gKernelArgs.preloaded_images = first;
	gKernelArgs.driver_settings = newer;
	gKernelArgs.acpi_root = 0x7fe14000;

	uint64_t kernelRecord = kernel_address_of(kernel);
	uint64_t firstRecord = kernel_address_of(first);
	uint64_t secondRecord = kernel_address_of(second);
	uint64_t newerRecord = kernel_address_of(newer);
	uint64_t olderRecord = kernel_address_of(older);

	convert_kernel_args_pointers();

	uint64_t previous = 0;
	for (const Converted& converted : order) {
		SCOPED_TRACE(converted.name);
		uint64_t address = converted.field->Get();
		EXPECT_GE(address, KERNEL_REGIONS_BASE);
		EXPECT_EQ(loader_address_of(address), converted.target);
		// first translated, first placed
		EXPECT_GT(address, previous);
		previous = address;
	}

	EXPECT_EQ(gKernelArgs.kernel_image.Get(), kernelRecord);
	EXPECT_EQ(gKernelArgs.preloaded_images.Get(), firstRecord);
	EXPECT_EQ(first->next.Get(), secondRecord);
	EXPECT_EQ(second->next.Get(), 0u);
	EXPECT_EQ(kernel->next.Get(), 0u);
	EXPECT_EQ(gKernelArgs.driver_settings.Get(), newerRecord);
	EXPECT_EQ(newer->next.Get(), olderRecord);
	EXPECT_EQ(older->next.Get(), 0u);

	EXPECT_EQ(kernel->pltrel.Get(), 0x1234u);
	EXPECT_EQ(kernel->rel.Get(), 0u);
	EXPECT_EQ(first->pltrel.Get(), 0u);
	EXPECT_EQ(gKernelArgs.video_mode_list.Get(), 0u);
	EXPECT_EQ(gKernelArgs.monitor_info.Get(), 0u);
	EXPECT_EQ(gKernelArgs.previous_syslog.Get(), 0u);
	EXPECT_EQ(gKernelArgs.acpi_root, 0x7fe14000u);
}


namespace {

jmp_buf sEntered;

void
return_from_kernel(void*)
{
	longjmp(sEntered, 1);
}


std::vector<EFI_MEMORY_DESCRIPTOR> sMapSeenByRuntime;

EFI_STATUS EFIAPI
record_virtual_map(UINTN size, UINTN descriptorSize, UINT32 version,
	EFI_MEMORY_DESCRIPTOR* map)
{
	sMapSeenByRuntime.clear();
	for (UINTN offset = 0; offset + descriptorSize <= size;
			offset += descriptorSize) {
		sMapSeenByRuntime.push_back(
			*(EFI_MEMORY_DESCRIPTOR*)((uint8*)map + offset));
	}
	return EFI_SUCCESS;
}


EFI_MEMORY_DESCRIPTOR
descriptor(UINT32 type, uint64 start, uint64 size)
{
	EFI_MEMORY_DESCRIPTOR entry = {};
	entry.Type = type;
	entry.PhysicalStart = start;
	entry.VirtualStart = 0;
	entry.NumberOfPages = size / 4096;
	entry.Attribute = 0xf;
	return entry;
}


std::vector<std::pair<uint64, uint64>>
ranges(const addr_range* array, uint32 count)
{
	std::vector<std::pair<uint64, uint64>> result;
	for (uint32 i = 0; i < count; i++)
		result.push_back({ array[i].start, array[i].size });
	return result;
}


// what went to the COM1 data register
std::string
legacy_serial_text()
{
	std::string text;
	for (const FakePortWrite& write : fake_port_writes()) {
		if (write.port == 0x3f8 && write.value != '\r')
			text += (char)write.value;
	}
	return text;
}


class HandOffTest : public ::testing::Test {
protected:
	HandOffTest()
	{
		serial_init();
		serial_enable();
		fake_port_writes().clear();
		FakeFirmware& firmware = fEnvironment.Firmware();
		firmware.SystemTable()->RuntimeServices->SetVirtualAddressMap
			= record_virtual_map;
		firmware.SetMemoryMap({
			descriptor(EfiConventionalMemory, 0, 0x9f000),
			descriptor(EfiConventionalMemory, 0xf0000, 0x110000),
			descriptor(EfiLoaderData, 0x200000, 0x100000),
			descriptor(EfiLoaderCode, 0x300000, 0x10000),
			descriptor(EfiRuntimeServicesCode, 0x310000, 0x10000),
			descriptor(EfiACPIReclaimMemory, 0x320000, 0x10000),
			descriptor(EfiACPIMemoryNVS, 0x330000, 0x10000),
			// the firmware substitute's own pages
			descriptor(EfiBootServicesData, 0x40000000, 0x40000000),
			descriptor(EfiConventionalMemory, 0x100000000ULL, 0x40000000),
		});

		preloaded_image* kernel = new_image();
		kernel->elf_header.e_entry = 0xffffffff80001234ULL;
		gKernelArgs.kernel_image = kernel;
	}

	~HandOffTest() override
	{
		// what the hand-off took from the loader's world
		kBootServices = fEnvironment.Firmware().BootServices();
		serial_disable();
	}

	// true when the kernel was entered
	bool StartKernel()
	{
		fake_cpu::SetKernelEntryHook(return_from_kernel, nullptr);
		if (setjmp(sEntered) == 0) {
			platform_start_kernel();
			return false;
		}
		return true;
	}

	std::string Log()
	{
		std::string log = fEnvironment.Firmware().SerialOutput();
		std::erase(log, '\r');
		return log + legacy_serial_text();
	}

	TestEnvironment	fEnvironment{false};
};

}	// namespace


TEST_F(HandOffTest, KernelIsEnteredWithTheRecordOfTheMachine)
{
	// the firmware's memory map is logged only with debug output on
	ASSERT_EQ(add_safe_mode_settings("serial_debug_output true"), V_OK);
	ASSERT_TRUE(StartKernel());
	FakeFirmware& firmware = fEnvironment.Firmware();

	// the first exit fails: the page tables changed the map since it was
	// fetched; the map is fetched again into the same buffer
	EXPECT_TRUE(firmware.BootServicesExited());
	EXPECT_EQ(firmware.ExitBootServicesCalls(), 2);
	EXPECT_EQ(firmware.GetMemoryMapCalls(), 3);
	EXPECT_EQ(kBootServices, nullptr);

	const fake_cpu::KernelEntry& entry = fake_cpu::LastKernelEntry();
	EXPECT_EQ(entry.count, 1);
	EXPECT_EQ(entry.entry, 0xffffffff80001234ULL);
	EXPECT_EQ(entry.arguments, (uint64_t)(uintptr_t)&gKernelArgs);
	EXPECT_EQ(entry.pageRoot, gKernelArgs.page_root_physical);
	EXPECT_EQ(entry.stackTop, gKernelArgs.cpu_stacks[0].start + 0x5000);
	EXPECT_EQ(gKernelArgs.cpu_stacks[0].size, 0x5000u);
	EXPECT_GE(gKernelArgs.cpu_stacks[0].start, KERNEL_REGIONS_BASE);
	EXPECT_EQ(gLongKernelEntry, 0xffffffff80001234ULL);

	// the descriptor table, and its register image at the window address;
	// the further processors load both in 32-bit mode, so where the loader
	// lies above 4 GiB (as on this host) they are used from a copy below
	const uint64 descriptors[] = { 0, 0x00af98000000ffffULL,
		0x008f92000000ffffULL, 0x008ff2000000ffffULL, 0x00aff8000000ffffULL };
	gdt_register loaded;
	memcpy(&loaded, entry.gdtr, sizeof(loaded));
	EXPECT_EQ(loaded.limit, 39);
	uint64 table = loaded.base - KERNEL_PHYSICAL_MAP_BASE;
	if ((uint64)(uintptr_t)gBootGDT + sizeof(gBootGDT) <= 0x100000000ULL) {
		EXPECT_EQ(table, (uint64)(uintptr_t)gBootGDT);
		EXPECT_EQ(entry.gdtrAddress, (uint64)(uintptr_t)&gLongGDTR);
	} else {
		EXPECT_LT(table + sizeof(gBootGDT), 0x100000000ULL);
		EXPECT_LT(entry.gdtrAddress + sizeof(gdt_register), 0x100000000ULL);
		EXPECT_TRUE(firmware.IsAllocated(table & ~0xfffULL));
	}
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(gBootGDT[i], descriptors[i]) << i;
		EXPECT_EQ(((const uint64*)(uintptr_t)table)[i], descriptors[i]) << i;
	}
	EXPECT_EQ(memcmp((const void*)(uintptr_t)entry.gdtrAddress, &gLongGDTR,
		sizeof(gLongGDTR)), 0);

	// memory below 1 MiB is dropped, a range across it starts there, and
	// adjacent usable ranges are one; the loader's own memory is allocated
	EXPECT_EQ(ranges(gKernelArgs.physical_memory,
		gKernelArgs.physical_memory_count),
		(std::vector<std::pair<uint64, uint64>>{
			{ 0x100000, 0x210000 }, { 0x40000000, 0x40000000 },
			{ 0x100000000ULL, 0x40000000 } }));
	EXPECT_EQ(ranges(gKernelArgs.physical_allocated,
		gKernelArgs.physical_allocated_count),
		(std::vector<std::pair<uint64, uint64>>{ { 0x200000, 0x110000 } }));
	EXPECT_EQ(gKernelArgs.ignored_physical_memory, 0x10000u);

	// the runtime services keep their physical addresses
	bool sawRuntime = false;
	for (const EFI_MEMORY_DESCRIPTOR& entry : sMapSeenByRuntime) {
		if (entry.Type == EfiRuntimeServicesCode) {
			EXPECT_EQ(entry.VirtualStart, entry.PhysicalStart);
			sawRuntime = true;
		}
	}
	EXPECT_TRUE(sawRuntime);

	EXPECT_EQ(fake_cpu::LastCR0(), 0x80010021u);
	EXPECT_EQ(gKernelArgs.serial_ports[0], 0x3f8);
	EXPECT_EQ(gKernelArgs.cpu_count, 1u);
	EXPECT_NE(gKernelArgs.cpu_clock_speed, 0u);
	EXPECT_EQ(gKernelArgs.virtual_allocated_count, 1u);

	std::string log = Log();
	for (const char* text : { "GDT at 0xffffff", "kernel entry at "
			"0xffffffff80001234\n", "Kernel stack at 0xffffffff82",
			"System provided memory map:\n  0-0x9f000  0 0x7 0xf\n",
			"Final PML4 at ", "Calling ExitBootServices. So long, EFI!\n",
			"Switched to legacy serial output\n",
			"ExitBootServices succeeded after 2 attempts\n",
			" us from efi_main to the kernel entry, 0 bytes read from disks\n" }) {
		EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
	}
}


TEST_F(HandOffTest, MemoryMapIsLoggedOnlyWithDebugOutput)
{
	ASSERT_TRUE(StartKernel());
	EXPECT_EQ(Log().find("System provided memory map:"), std::string::npos)
		<< Log();
	EXPECT_NE(Log().find("Calling ExitBootServices. So long, EFI!\n"),
		std::string::npos);
}


TEST_F(HandOffTest, FirmwareThatNeverLetsGoEndsInAPanic)
{
	EXPECT_DEATH({
		fEnvironment.Firmware().SetExitBootServicesFailures(1000);
		StartKernel();
	}, "Unable to exit boot services");
}


TEST_F(HandOffTest, ThirtyTwoBitKernelIsRefused)
{
	gKernelArgs.kernel_image->elf_class = 1;
	EXPECT_DEATH(StartKernel(), "32-bit kernels not supported with EFI");
}
