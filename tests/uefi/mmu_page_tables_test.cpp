#include <boot/kernel_args.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/platform.h>

#include <string.h>

#include <host_io.h>
#include <string>
#include <vector>

#include "mmu.h"
#include "test_environment.h"

namespace {

const uint64 kGB = 0x40000000ULL;
const uint64 kAddressMask = 0x000FFFFFFFFFF000ULL;


// An independent reader of x86-64 four-level tables. The tables live in the
// firmware substitute's page arena, so their addresses can be read directly.
class PageTableWalker {
public:
	struct Translation {
		bool	mapped;
		uint64	physical;
		uint64	flags;		// of the leaf entry
		uint64	pageSize;
	};

	explicit PageTableWalker(addr_t root) : fRoot(Table(root)) {}

	// Goes down from level 3 (512 GiB per entry) to level 0 (4 KiB per entry) until an entry is
	// absent or a leaf. Address 0x40201000 takes the indexes 0, 1, 1, 1 on the way.
	Translation Walk(uint64 address) const
	{
		Translation none = { false, 0, 0, 0 };
		const uint64* table = fRoot;
		for (int level = 3; level >= 0; level--) {
			uint64 entry = table[(address >> (12 + 9 * level)) & 511];
			if ((entry & 1) == 0)
				return none;
			uint64 pageSize = 1ULL << (12 + 9 * level);
			// Bit 0x80 marks a large page above level 0. At level 0 a present entry is a leaf
			// whatever that bit holds, so the level is tested first.
			if (level == 0 || (entry & 0x80) != 0) {
				// The offset comes from the address, the rest from the entry: 0xC0001234 in a 2
				// MiB page at 0xC0000000 gives 0xC0000000 | 0x1234.
				return { true, (entry & kAddressMask & ~(pageSize - 1))
					| (address & (pageSize - 1)), entry & 0xfff, pageSize };
			}
			// a table entry: present, writable, user
			EXPECT_EQ(entry & 0xfff, 0x7u) << std::hex << address;
			table = Table(entry & kAddressMask);
			if (table == nullptr)
				return none;
		}
		return none;
	}

	const uint64* Root() const { return fRoot; }

private:
	// The physical address is used as a pointer in this process, so one outside the arena or off a
	// page boundary is reported as a failure instead of being read.
	static const uint64* Table(uint64 address)
	{
		uint64 base = host_arena_base();
		if (address < base || address >= base + host_arena_size()
			|| address % 4096 != 0) {
			ADD_FAILURE() << "table outside the arena: " << std::hex << address;
			return nullptr;
		}
		return (const uint64*)(addr_t)address;
	}

	const uint64*	fRoot;
};


// Leaves holes below 1 MiB and from 3 to 4 GiB. The upper range appears only when top is above 4
// GiB, so a top of 3 GiB and one of 4 GiB give the same map. Ends are exclusive: 0 to 0xA0000 is
// 160 pages.
std::vector<EFI_MEMORY_DESCRIPTOR>
machine(uint64 top)
{
	auto descriptor = [](uint32 type, uint64 start, uint64 end) {
		EFI_MEMORY_DESCRIPTOR d = {};
		d.Type = type;
		d.PhysicalStart = start;
		d.NumberOfPages = (end - start) / 4096;
		return d;
	};
	std::vector<EFI_MEMORY_DESCRIPTOR> map;
	map.push_back(descriptor(EfiConventionalMemory, 0, 0xA0000));
	map.push_back(descriptor(EfiReservedMemoryType, 0xF0000, 0x100000));
	map.push_back(descriptor(EfiConventionalMemory, 0x100000,
		top < 3 * kGB ? top : 3 * kGB));
	if (top > 4 * kGB)
		map.push_back(descriptor(EfiConventionalMemory, 4 * kGB, top));
	return map;
}


class PageTables : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs));
		host_reset_loader();
	}

	void TearDown() override
	{
		host_reset_loader();
		boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs));
	}

	static addr_t Generate(std::vector<EFI_MEMORY_DESCRIPTOR> map)
	{
		return mmu_generate_post_efi_page_tables(
			map.size() * sizeof(EFI_MEMORY_DESCRIPTOR), map.data(),
			sizeof(EFI_MEMORY_DESCRIPTOR), EFI_MEMORY_DESCRIPTOR_VERSION);
	}

	static uint8* Region(size_t size, uint64 kernelAddress = 0)
	{
		void* address = (void*)(addr_t)kernelAddress;
		EXPECT_EQ(platform_allocate_region(&address, size, 3, false), V_OK);
		return (uint8*)address;
	}

	// Also called just for its side effect: the first translation gives the region its kernel
	// address, which it needs before Generate can map it there.
	static uint64 Translate(void* address)
	{
		uint64 result = 0;
		EXPECT_EQ(platform_bootloader_address_to_kernel_address(address,
			&result), V_OK);
		return result;
	}

	// the first address of the physical window that is not mapped
	static uint64 WindowEnd(const PageTableWalker& walker)
	{
		uint64 gigabytes = 0;
		// Probes the first address of each gigabyte. The bound is one past 512, so a window that
		// runs too far ends as 513 GiB and fails the comparison.
		while (gigabytes < 513 && walker.Walk(gigabytes * kGB).mapped)
			gigabytes++;
		return gigabytes * kGB;
	}

	TestEnvironment	fEnvironment{false};
};


// where AllocatePages may hand out a page above 4 GiB once
EFI_ALLOCATE_PAGES sArenaAllocatePages;
EFI_FREE_PAGES sArenaFreePages;
const EFI_PHYSICAL_ADDRESS kHighPage = 0x180000000ULL;
bool sOfferHighPage;
bool sHighPageFreed;
EFI_PHYSICAL_ADDRESS sMaxAddressAsked;

// Gives the high page to one single-page request for any address; other requests are served from
// the arena.
EFI_STATUS EFIAPI
allocate_high_first(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType,
	UINTN pages, EFI_PHYSICAL_ADDRESS* memory)
{
	if (type == AllocateAnyPages && pages == 1 && sOfferHighPage) {
		sOfferHighPage = false;
		*memory = kHighPage;
		return EFI_SUCCESS;
	}
	// For this type the caller passes its highest acceptable address in *memory, so it is noted
	// before the arena overwrites it.
	if (type == AllocateMaxAddress) {
		// the whole arena lies below any limit asked for here
		sMaxAddressAsked = *memory;
		type = AllocateAnyPages;
	}
	return sArenaAllocatePages(type, memoryType, pages, memory);
}

// refuses what is more than a page
EFI_STATUS EFIAPI
allocate_single_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType,
	UINTN pages, EFI_PHYSICAL_ADDRESS* memory)
{
	if (pages > 1)
		return EFI_OUT_OF_RESOURCES;
	return sArenaAllocatePages(type, memoryType, pages, memory);
}

EFI_STATUS EFIAPI
free_high_page(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
	// This page did not come from the arena, so it must not reach the arena's free function.
	if (memory == kHighPage) {
		sHighPageFreed = true;
		return EFI_SUCCESS;
	}
	return sArenaFreePages(memory, pages);
}

}	// namespace


// The same tables whether they come from one firmware allocation or, where
// the firmware has no run of pages that long, one page at a time.
TEST_F(PageTables, MachineAbove4GBIsMappedTwiceAndRegionsInTheKernelArea)
{
	for (bool singlePages : { false, true }) {
		SCOPED_TRACE(singlePages ? "single pages" : "one allocation");
		host_reset_loader();
		boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs));
		uint8* kernel = Region(0x3000, KERNEL_LOAD_BASE);
		uint8* large = Region(0x201800);		// more than one page table
		uint8* small = Region(0x100);
		Region(0x1000);							// never translated
		addr_t device = mmu_map_physical_memory(0xFEE00000, 0x1000, 3);
		Translate(kernel);
		Translate(small);
		Translate(large);
		Translate((void*)device);
		uint64 nextBefore = mmu_next_virtual_address();

		EFI_BOOT_SERVICES* services = fEnvironment.Firmware().BootServices();
		sArenaAllocatePages = services->AllocatePages;
		if (singlePages)
			services->AllocatePages = allocate_single_pages;
		addr_t root = Generate(machine(6 * kGB + kGB / 2));
		services->AllocatePages = sArenaAllocatePages;

		// the record
		EXPECT_EQ(gKernelArgs.page_root_physical, (uint32)root);
		EXPECT_EQ(gKernelArgs.page_root_virtual, nextBefore);
		EXPECT_EQ(gKernelArgs.virtual_allocated_count, 1u);
		EXPECT_EQ(gKernelArgs.virtual_allocated[0].start, KERNEL_LOAD_BASE);
		uint64 next = mmu_next_virtual_address();
		EXPECT_EQ(next, nextBefore + 0x1000);
		EXPECT_EQ(gKernelArgs.virtual_allocated[0].size, next - KERNEL_LOAD_BASE);
		EXPECT_EQ(gKernelArgs.virtual_end, (next + 0x1fffff) & ~0x1fffffULL);

		PageTableWalker walker(root);
		for (int i = 1; i < 510; i++)
			EXPECT_EQ(walker.Root()[i], 0u) << i;
		EXPECT_EQ(walker.Root()[0], walker.Root()[510]);

		// physical memory up to 7 GiB, at 0 and in the window, in 2 MiB pages
		EXPECT_EQ(WindowEnd(walker), 7 * kGB);
		for (uint64 address : { (uint64)0, (uint64)0x1fffff, (uint64)0x200000,
				3 * kGB + 0x1234, 6 * kGB + kGB / 2, 7 * kGB - 1,
				(uint64)(addr_t)kernel }) {
			SCOPED_TRACE(testing::Message() << std::hex << address);
			for (uint64 base : { (uint64)0, KERNEL_PHYSICAL_MAP_BASE }) {
				PageTableWalker::Translation t = walker.Walk(base + address);
				EXPECT_TRUE(t.mapped);
				EXPECT_EQ(t.physical, address);
				EXPECT_EQ(t.flags, 0x183u);
				EXPECT_EQ(t.pageSize, 0x200000u);
			}
		}
		EXPECT_FALSE(walker.Walk(7 * kGB).mapped);
		EXPECT_FALSE(walker.Walk(KERNEL_PHYSICAL_MAP_BASE + 7 * kGB).mapped);

		// every page of every translated region at its kernel address
		int regions = 0;
		for (const memory_region* region = mmu_first_region(); region != nullptr;
				region = region->next) {
			if (region->virtual_address == 0)
				continue;
			regions++;
			for (uint64 offset = 0; offset < region->size; offset += 4096) {
				PageTableWalker::Translation t
					= walker.Walk(region->virtual_address + offset);
				ASSERT_TRUE(t.mapped) << std::hex << region->virtual_address
					<< "+" << offset;
				EXPECT_EQ(t.physical, region->physical_address + offset);
				EXPECT_EQ(t.flags, 0x103u);
				EXPECT_EQ(t.pageSize, 4096u);
			}
		}
		EXPECT_EQ(regions, 5);		// four and the page root

		// holes between and behind the regions stay unmapped
		for (uint64 address : { KERNEL_LOAD_BASE + 0x3000,
				KERNEL_REGIONS_BASE - 0x1000, next, KERNEL_AREA_END - 0x1000,
				(uint64)0xFFFFFFFFC0000000ULL, (uint64)0x0000700000000000ULL }) {
			EXPECT_FALSE(walker.Walk(address).mapped) << std::hex << address;
		}
	}
}


TEST_F(PageTables, PhysicalWindowCoversAtLeast4GBInWholeGigabytes)
{
	struct Case {
		const char*	what;
		uint64		top;
		uint64		window;
	};
	const Case cases[] = {
		{ "memory ends at 3 GiB", 3 * kGB, 4 * kGB },
		{ "exactly 4 GiB", 4 * kGB, 4 * kGB },
		{ "just above 4 GiB", 4 * kGB + 0x1000, 5 * kGB },
		{ "6.5 GiB", 6 * kGB + kGB / 2, 7 * kGB },
		{ "512 GiB", 512 * kGB, 512 * kGB },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		host_reset_loader();
		PageTableWalker walker(Generate(machine(c.top)));
		// The 3 GiB and 4 GiB cases show the minimum of 4 GiB; a single page above 4 GiB already
		// adds a whole gigabyte.
		EXPECT_EQ(WindowEnd(walker), c.window);
		EXPECT_TRUE(walker.Walk(KERNEL_PHYSICAL_MAP_BASE + c.window - 1)
			.mapped);
		EXPECT_FALSE(walker.Walk(KERNEL_PHYSICAL_MAP_BASE + c.window).mapped);
	}

	host_reset_loader();
	EXPECT_EQ(WindowEnd(PageTableWalker(Generate({}))), 4 * kGB);
}


TEST_F(PageTables, DescriptorsAreSteppedByTheFirmwaresSize)
{
	// as real firmware does: descriptors larger than the structure
	const size_t stride = 48;
	std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = machine(5 * kGB);
	// The filling exposes a wrong step: going on by the structure's size would start the second
	// descriptor in 0xee bytes instead of at byte 48.
	std::vector<uint8> map(descriptors.size() * stride, 0xee);
	for (size_t i = 0; i < descriptors.size(); i++)
		boot_memcpy(&map[i * stride], &descriptors[i], sizeof(descriptors[i]));

	PageTableWalker walker(mmu_generate_post_efi_page_tables(map.size(),
		(EFI_MEMORY_DESCRIPTOR*)map.data(), stride, 1));
	EXPECT_EQ(WindowEnd(walker), 5 * kGB);

	// a size that cannot hold a descriptor would make the walk meaningless
	host_reset_loader();
	EXPECT_DEATH(mmu_generate_post_efi_page_tables(map.size(),
		(EFI_MEMORY_DESCRIPTOR*)map.data(), 0, 1), "Unusable memory map");
}


TEST_F(PageTables, TooMuchMemoryIsFatal)
{
	EXPECT_DEATH(Generate(machine(512 * kGB + 0x1000)),
		"Can't currently support more than 512GB of RAM!");

	std::vector<EFI_MEMORY_DESCRIPTOR> wrapping = machine(3 * kGB);
	// Start plus length wraps: 0xFFFFFFFFFFFFF000 + 0x2000 is 0x1000, so a check of the end alone
	// would take this for low memory.
	wrapping[0].PhysicalStart = 0xFFFFFFFFFFFFF000ULL;
	wrapping[0].NumberOfPages = 2;
	EXPECT_DEATH(Generate(wrapping),
		"Can't currently support more than 512GB of RAM!");
}


TEST_F(PageTables, PageRootIsPlacedBelow4GB)
{
	EFI_BOOT_SERVICES* services = fEnvironment.Firmware().BootServices();
	// Saved before the replacements go in, because these forward to the saved functions.
	sArenaAllocatePages = services->AllocatePages;
	sArenaFreePages = services->FreePages;
	services->AllocatePages = allocate_high_first;
	services->FreePages = free_high_page;
	sOfferHighPage = true;
	sHighPageFreed = false;
	sMaxAddressAsked = 0;

	addr_t root = Generate(machine(3 * kGB));

	services->AllocatePages = sArenaAllocatePages;
	services->FreePages = sArenaFreePages;

	EXPECT_TRUE(sHighPageFreed);
	EXPECT_EQ(sMaxAddressAsked, 0xFFFFFFFFu);
	EXPECT_LT(root, 0x100000000ULL);
	// Compared without a cast to uint32: the record must hold the whole address.
	EXPECT_EQ(gKernelArgs.page_root_physical, root);
	for (const memory_region* region = mmu_first_region(); region != nullptr;
			region = region->next)
		EXPECT_NE(region->physical_address, kHighPage);
	EXPECT_EQ(WindowEnd(PageTableWalker(root)), 4 * kGB);
}
