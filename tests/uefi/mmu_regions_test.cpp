#include <boot/platform.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <boot/stage2_args.h>

#include <string.h>

#include "mmu.h"
#include "test_environment.h"

namespace {

class MemoryRegions : public ::testing::Test {
protected:
	void SetUp() override { host_reset_loader(); }
	void TearDown() override { host_reset_loader(); }

	// The variable passes the requested kernel address in, 0 for none, and brings the loader's
	// address back.
	void* Allocate(size_t size, uint64 kernelAddress = 0)
	{
		void* address = (void*)(addr_t)kernelAddress;
		EXPECT_EQ(platform_allocate_region(&address, size, 3, false), V_OK);
		return address;
	}

	// The first call for a region also assigns its kernel address, so the order of these calls
	// matters in the tests.
	static uint64 ToKernel(void* address)
	{
		uint64 result = 0;
		EXPECT_EQ(platform_bootloader_address_to_kernel_address(address,
			&result), V_OK);
		return result;
	}

	// Assigns nothing: it finds a region only after ToKernel has given it an address.
	static void* ToLoader(uint64 address)
	{
		void* result = nullptr;
		EXPECT_EQ(platform_kernel_address_to_bootloader_address(address,
			&result), V_OK);
		return result;
	}

	FakeFirmware& Firmware() { return fEnvironment.Firmware(); }

	TestEnvironment	fEnvironment{false};
};

}	// namespace


TEST_F(MemoryRegions, KernelAddressesAreAssignedOnFirstTranslation)
{
	uint8* kernel = (uint8*)Allocate(0x3000, KERNEL_LOAD_BASE);
	uint8* second = (uint8*)Allocate(0x1800);
	uint8* third = (uint8*)Allocate(0x10);
	ASSERT_NE(kernel, nullptr);
	EXPECT_EQ((addr_t)second % 4096, 0u);

	// a requested address is kept exactly
	EXPECT_EQ(ToKernel(kernel + 0x2fff), KERNEL_LOAD_BASE + 0x2fff);
	// the others in the order of their first translation, in whole pages
	EXPECT_EQ(ToKernel(third), KERNEL_REGIONS_BASE);
	// third was translated first and took one page, so second starts at 0x1000. Its 0x1800 bytes
	// take two pages, which puts the next free address at 0x3000.
	EXPECT_EQ(ToKernel(second + 0x17ff), KERNEL_REGIONS_BASE + 0x1000 + 0x17ff);
	EXPECT_EQ(ToKernel(third + 0xf), KERNEL_REGIONS_BASE + 0xf);
	EXPECT_EQ(mmu_next_virtual_address(), KERNEL_REGIONS_BASE + 0x3000);

	// a region's size is what was asked for, not its pages
	uint64 untouched = 0x77;
	EXPECT_EQ(platform_bootloader_address_to_kernel_address(second + 0x1800,
		&untouched), V_ERROR);
	EXPECT_EQ(untouched, 0x77u);
}


TEST_F(MemoryRegions, TranslationWorksBothWays)
{
	uint8* region = (uint8*)Allocate(0x5000);
	uint64 kernel = ToKernel(region + 0x1234);
	EXPECT_EQ(kernel, KERNEL_REGIONS_BASE + 0x1234);
	EXPECT_EQ(ToLoader(kernel), region + 0x1234);
	EXPECT_EQ(ToLoader(KERNEL_REGIONS_BASE + 0x4fff), region + 0x4fff);

	void* untouched = (void*)0x77;
	// In turn: the first byte behind the region, the kernel's load address with no region there,
	// zero, and a loader address passed as a kernel address.
	for (uint64 address : { KERNEL_REGIONS_BASE + 0x5000, KERNEL_LOAD_BASE,
			(uint64)0, (uint64)(addr_t)region }) {
		EXPECT_EQ(platform_kernel_address_to_bootloader_address(address,
			&untouched), V_ERROR);
	}
	EXPECT_EQ(untouched, (void*)0x77);

	// a region not yet translated has no kernel address to be found by
	uint8* late = (uint8*)Allocate(0x1000);
	EXPECT_EQ(platform_kernel_address_to_bootloader_address(
		KERNEL_REGIONS_BASE + 0x5000, &untouched), V_ERROR);
	// The address that was just refused is the very one the region now gets.
	EXPECT_EQ(ToKernel(late), KERNEL_REGIONS_BASE + 0x5000);
	EXPECT_EQ(ToLoader(KERNEL_REGIONS_BASE + 0x5000), late);
}


TEST_F(MemoryRegions, AllocationFailuresLeaveNoRegion)
{
	void* address = nullptr;
	EXPECT_EQ(platform_allocate_region(&address, 0x1000, 3, true),
		V_NO_MEMORY);

	// One page is left. 0x1001 bytes need two and fail; the later request for 0x1000 succeeds only
	// if that failure kept no page.
	Firmware().SetPageLimit(Firmware().PagesInUse() + 1);
	address = nullptr;
	EXPECT_EQ(platform_allocate_region(&address, 0x1001, 3, false),
		V_NO_MEMORY);
	EXPECT_EQ(mmu_first_region(), nullptr);
	EXPECT_NE(Allocate(0x1000), nullptr);
}


TEST_F(MemoryRegions, FreeingGivesThePagesBack)
{
	uint64 before = Firmware().PagesInUse();
	void* a = Allocate(0x2001);
	void* b = Allocate(0x1000);
	// 0x2001 bytes round up to three pages, and b adds one.
	EXPECT_EQ(Firmware().PagesInUse(), before + 4);

	EXPECT_EQ(platform_free_region(a, 0x2001), V_OK);
	EXPECT_EQ(Firmware().PagesInUse(), before + 1);
	ASSERT_NE(mmu_first_region(), nullptr);
	EXPECT_EQ(mmu_first_region()->physical_address, (addr_t)b);
	EXPECT_EQ(mmu_first_region()->next, nullptr);

	// Address and size must both match a region in the list: b has another size, and a is already
	// gone.
	EXPECT_DEATH(platform_free_region(b, 0x2000), "Unknown region\\?\\?");
	EXPECT_DEATH(platform_free_region(a, 0x2001), "Unknown region\\?\\?");
}


// What a load done ahead of time allocated for the kernel goes back at
// once, with its kernel addresses; what was there before, the regions
// without kernel addresses (the loader heap's large allocations, which a
// file system's cache may hold) and the device ranges recorded meanwhile
// stay.
TEST_F(MemoryRegions, RegionsSinceAMarkGoBack)
{
	uint8* before = (uint8*)Allocate(0x2000);
	uint64 beforeAddress = ToKernel(before);
	uint64 pages = Firmware().PagesInUse();

	region_mark mark;
	platform_mark_regions(&mark);
	uint8* kernel = (uint8*)Allocate(0x3000, KERNEL_LOAD_BASE);
	uint8* translated = (uint8*)Allocate(0x1800);
	uint64 translatedAddress = ToKernel(translated);
	uint8* heap = (uint8*)Allocate(0x10);
	addr_t device = mmu_map_physical_memory(0xfee00000, 0x1000, 3);
	// a region of before the mark given up meanwhile changes nothing
	ASSERT_EQ(platform_free_region(before, 0x2000), V_OK);
	before = (uint8*)Allocate(0x2000);
	ASSERT_NE(kernel, nullptr);
	uint64 stays = Firmware().PagesInUse() - pages - 3 - 2;

	platform_free_regions_since(&mark);
	EXPECT_EQ(Firmware().PagesInUse(), pages + stays);
	uint64 address;
	EXPECT_NE(platform_bootloader_address_to_kernel_address(kernel,
		&address), V_OK);
	EXPECT_NE(platform_bootloader_address_to_kernel_address(translated,
		&address), V_OK);
	EXPECT_EQ(ToKernel(heap), translatedAddress)
		<< "the region that stayed takes the first kernel address given back";
	EXPECT_EQ(ToKernel((void*)device), translatedAddress + 0x1000);
	EXPECT_EQ(ToKernel(before), translatedAddress + 0x2000);
	EXPECT_NE(beforeAddress, 0u);

	// a region that stays and took an address since keeps it: the
	// addresses after it are not handed out twice
	platform_mark_regions(&mark);
	Allocate(0x1000);
	ToKernel(Allocate(0x1000));
	addr_t other = mmu_map_physical_memory(0xfed00000, 0x1000, 3);
	uint64 otherAddress = ToKernel((void*)other);
	uint64 next = mmu_next_virtual_address();
	platform_free_regions_since(&mark);
	EXPECT_EQ(mmu_next_virtual_address(), next);
	EXPECT_EQ(ToKernel((void*)other), otherAddress);
}


TEST_F(MemoryRegions, DeviceMemoryIsRecordedInWholePages)
{
	// The offset in the page is kept in the returned address, while the record starts at
	// 0xFEE00000 and covers the whole page.
	EXPECT_EQ(mmu_map_physical_memory(0xFEE00020, 0x10, 3), 0xFEE00020u);
	const memory_region* region = mmu_first_region();
	ASSERT_NE(region, nullptr);
	EXPECT_EQ(region->physical_address, 0xFEE00000u);
	EXPECT_EQ(region->size, 0x1000u);
	EXPECT_EQ(region->virtual_address, 0u);

	// crossing a page boundary takes both pages
	EXPECT_EQ(mmu_map_physical_memory(0xFED00ff0, 0x20, 3), 0xFED00ff0u);
	// 0xff0 + 0x20 is 0x1010, which needs two pages. The newest region is first in the list.
	EXPECT_EQ(mmu_first_region()->size, 0x2000u);

	EXPECT_EQ(ToKernel((void*)0xFEE00020), KERNEL_REGIONS_BASE + 0x20);

	// released regions keep their address
	mmu_free((void*)0xFEE00020, 0x10);
	EXPECT_TRUE(region->released);
	// Offset 0xfff lies outside the 0x10 bytes asked for but inside the recorded page, so it
	// translates too.
	EXPECT_EQ(ToKernel((void*)0xFEE00fff), KERNEL_REGIONS_BASE + 0xfff);
	mmu_free((void*)0xFEE00000, 0x2000);		// no such region: ignored

	// Starts on the last page below 512 GiB and ends one page above. The range after it wraps
	// around to 0x1000 and must be refused as well.
	EXPECT_DEATH(mmu_map_physical_memory(0x7FFFFFF000ULL, 0x2000, 3),
		"Can't currently support more than 512GB of RAM!");
	EXPECT_DEATH(mmu_map_physical_memory(0xFFFFFFFFFFFFF000ULL, 0x2000, 3),
		"Can't currently support more than 512GB of RAM!");
}


TEST_F(MemoryRegions, RegionsMustFitTheKernelArea)
{
	// no memory behind these: only their addresses are handed out
	const uint64 room = KERNEL_AREA_END - KERNEL_REGIONS_BASE;
	// Takes all of the room but one page, which the next range fills exactly. Recording a third
	// range still works; its translation is what panics.
	mmu_map_physical_memory(0x100000000ULL, room - 0x1000, 0);
	EXPECT_EQ(ToKernel((void*)0x100000000ULL), KERNEL_REGIONS_BASE);
	mmu_map_physical_memory(0x200000000ULL, 0x1000, 0);
	EXPECT_EQ(ToKernel((void*)0x200000000ULL), KERNEL_AREA_END - 0x1000);

	mmu_map_physical_memory(0x300000000ULL, 0x1000, 0);
	uint64 result;
	EXPECT_DEATH(platform_bootloader_address_to_kernel_address(
		(void*)0x300000000ULL, &result), "Out of kernel address space");
}


// What an allocation is given must be translatable later: a region that
// would not find kernel addresses behind those not translated yet is
// refused with a status (an image file asking for too much memory must not
// end the boot with a panic at its first translation).
TEST_F(MemoryRegions, AllocationsBeyondTheKernelAreaAreRefused)
{
	const uint64 room = KERNEL_AREA_END - KERNEL_REGIONS_BASE;
	// Leaves four pages. first will need two and the device range one, though neither is
	// translated yet, so 0x1001 bytes no longer fit but 0x1000 do.
	mmu_map_physical_memory(0x100000000ULL, room - 0x4000, 0);
	EXPECT_EQ(ToKernel((void*)0x100000000ULL), KERNEL_REGIONS_BASE);

	uint8* first = (uint8*)Allocate(0x1800);
	ASSERT_NE(first, nullptr);
	// a device range not translated yet holds its room too
	mmu_map_physical_memory(0x200000000ULL, 0x1000, 0);
	void* address = nullptr;
	EXPECT_EQ(platform_allocate_region(&address, 0x1001, 3, false),
		V_NO_MEMORY);
	// The device range is still the newest region, so the refused request left no record.
	EXPECT_EQ(mmu_first_region()->physical_address, 0x200000000ULL);
	uint8* last = (uint8*)Allocate(0x1000);
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(platform_allocate_region(&address, 1, 3, false), V_NO_MEMORY);

	// the kernel image's requested place is outside that room
	EXPECT_NE(Allocate(0x10000, KERNEL_LOAD_BASE), nullptr);

	// Translated in another order than allocated, the three regions still fill the four pages
	// exactly: one, two and one.
	EXPECT_EQ(ToKernel(last), KERNEL_AREA_END - 0x4000);
	EXPECT_EQ(ToKernel(first + 0x17ff), KERNEL_AREA_END - 0x3000 + 0x17ff);
	EXPECT_EQ(ToKernel((void*)0x200000000ULL), KERNEL_AREA_END - 0x1000);
}


TEST_F(MemoryRegions, HeapMemoryIsNoRegion)
{
	uint64 before = Firmware().PagesInUse();
	stage2_args args = {};
	void* base;
	void* top;
	ASSERT_EQ(platform_init_heap(&args, &base, &top), V_OK);
	EXPECT_EQ((uint8*)top - (uint8*)base, 32 * 1024 * 1024);
	EXPECT_EQ(Firmware().PagesInUse(), before + 0x2000);
	EXPECT_EQ(mmu_first_region(), nullptr);
	uint64 kernel;
	EXPECT_EQ(platform_bootloader_address_to_kernel_address(base, &kernel),
		V_ERROR);

	EXPECT_DEATH(platform_release_heap(&args, (uint8*)base + 4096),
		"Attempt to release heap with wrong base address!");
	platform_release_heap(&args, base);
	EXPECT_EQ(Firmware().PagesInUse(), before);

	Firmware().SetPageLimit(before + 0x1ff);
	EXPECT_EQ(platform_init_heap(&args, &base, &top), V_NO_MEMORY);
}


// With little memory the heap is the largest half that fits, down to 2 MiB,
// and goes back whole.
TEST_F(MemoryRegions, HeapShrinksWhenMemoryIsShort)
{
	const struct {
		uint64	free;
		int64	heap;
	} kCases[] = {
		{ 0x2000, 32 << 20 },
		{ 0x1fff, 16 << 20 },
		{ 0x1000, 16 << 20 },
		{ 0x0fff, 8 << 20 },
		{ 0x0200, 2 << 20 },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.free);
		uint64 before = Firmware().PagesInUse();
		Firmware().SetPageLimit(before + testCase.free);
		stage2_args args = {};
		void* base;
		void* top;
		ASSERT_EQ(platform_init_heap(&args, &base, &top), V_OK);
		EXPECT_EQ((uint8*)top - (uint8*)base, testCase.heap);
		platform_release_heap(&args, base);
		EXPECT_EQ(Firmware().PagesInUse(), before);
	}
}


TEST_F(MemoryRegions, PageTablePagesComeStraightFromTheFirmware)
{
	uint64 before = Firmware().PagesInUse();
	addr_t page = mmu_allocate_page();
	EXPECT_EQ(page % 4096, 0u);
	EXPECT_EQ(Firmware().PagesInUse(), before + 1);
	EXPECT_EQ(mmu_first_region(), nullptr);

	// With the limit at the current use no page is left. Running out here ends in a panic, so
	// callers get no error value to check.
	Firmware().SetPageLimit(Firmware().PagesInUse());
	EXPECT_DEATH(mmu_allocate_page(), "Unabled to allocate memory: ");
}
