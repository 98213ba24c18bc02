#include <boot/kernel_args.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/platform.h>

#include <string.h>

#include "mmu.h"
#include "test_environment.h"

namespace {

const size_t kChunkSize = 65536;


class KernelArgsHeap : public ::testing::Test {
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

	// the kernel address of what a loader address belongs to
	static uint64 KernelAddress(void* address)
	{
		uint64 result = 0;
		EXPECT_EQ(platform_bootloader_address_to_kernel_address(address,
			&result), V_OK);
		return result;
	}

	static bool RangeRecorded(uint64 start, uint64 size)
	{
		for (uint32 i = 0; i < gKernelArgs.kernel_args_range_count; i++) {
			const addr_range& range = gKernelArgs.kernel_args_ranges[i];
			if (range.start <= start
				&& start + size <= range.start + range.size)
				return true;
		}
		return false;
	}

	TestEnvironment	fEnvironment{false};
};

}	// namespace


TEST_F(KernelArgsHeap, SmallRequestsShareAChunkThatTheKernelKeeps)
{
	uint64 pagesBefore = fEnvironment.Firmware().PagesInUse();
	uint8* first = (uint8*)kernel_args_malloc(0x9000);
	ASSERT_NE(first, nullptr);
	uint8* second = (uint8*)kernel_args_malloc(10);
	uint8* third = (uint8*)kernel_args_malloc(6);
	EXPECT_EQ(second, first + 0x9000);
	EXPECT_EQ(third, second + 10);

	// one 64 KiB chunk, entered under its kernel address
	EXPECT_EQ(fEnvironment.Firmware().PagesInUse() - pagesBefore,
		kChunkSize / 4096);
	ASSERT_EQ(gKernelArgs.kernel_args_range_count, 1u);
	EXPECT_EQ(gKernelArgs.kernel_args_ranges[0].start, KernelAddress(first));
	EXPECT_EQ(gKernelArgs.kernel_args_ranges[0].size, kChunkSize);
	boot_memset(first, 0xaa, kChunkSize);
}


TEST_F(KernelArgsHeap, LargeRequestsThatDoNotFitGetTheirOwnRegion)
{
	uint8* chunk = (uint8*)kernel_args_malloc(0x9000);
	ASSERT_NE(chunk, nullptr);

	// 0x7000 bytes are left: the same request now needs a region
	uint8* own = (uint8*)kernel_args_malloc(0x9000);
	ASSERT_NE(own, nullptr);
	EXPECT_TRUE(own < chunk || own >= chunk + kChunkSize);
	EXPECT_TRUE(RangeRecorded(KernelAddress(own), 0x9000));

	// and the chunk goes on where it was
	EXPECT_EQ(kernel_args_malloc(0x100), chunk + 0x9000);

	// more than a whole chunk as the very first request of a fresh heap
	host_reset_loader();
	uint8* huge = (uint8*)kernel_args_malloc(kChunkSize + 1);
	ASSERT_NE(huge, nullptr);
	EXPECT_TRUE(RangeRecorded(KernelAddress(huge), kChunkSize + 1));
	boot_memset(huge, 0x55, kChunkSize + 1);
}


TEST_F(KernelArgsHeap, ASmallRequestThatDoesNotFitStartsANewChunk)
{
	uint8* first = (uint8*)kernel_args_malloc(0x8000);
	uint8* second = (uint8*)kernel_args_malloc(0x7f00);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(second, first + 0x8000);

	// 0x100 bytes left; 0x200 does not fit and is not large
	uint8* fresh = (uint8*)kernel_args_malloc(0x200);
	ASSERT_NE(fresh, nullptr);
	EXPECT_TRUE(fresh < first || fresh >= first + kChunkSize);
	EXPECT_EQ(kernel_args_malloc(0x10), fresh + 0x200);
	EXPECT_TRUE(RangeRecorded(KernelAddress(first), kChunkSize));
	EXPECT_TRUE(RangeRecorded(KernelAddress(fresh), kChunkSize));
}


TEST_F(KernelArgsHeap, OnlyTheLastChunkAllocationCanBeGivenBack)
{
	uint8* a = (uint8*)kernel_args_malloc(0x100);
	uint8* b = (uint8*)kernel_args_malloc(0x200);

	kernel_args_free(a);		// not the last one: stays used
	uint8* c = (uint8*)kernel_args_malloc(0x10);
	EXPECT_EQ(c, b + 0x200);

	kernel_args_free(c);		// the last one: exactly its memory returns
	EXPECT_EQ(kernel_args_malloc(0x20), c);

	uint8* d = (uint8*)kernel_args_malloc(0x30);
	kernel_args_free(d);
	kernel_args_free(d);		// only once
	EXPECT_EQ(kernel_args_malloc(0x30), d);
	EXPECT_EQ(kernel_args_malloc(1), d + 0x30);

	// a region of its own is never given back
	uint8* large = (uint8*)kernel_args_malloc(kChunkSize);
	ASSERT_NE(large, nullptr);
	kernel_args_free(large);
	EXPECT_EQ(kernel_args_malloc(1), d + 0x31);
	kernel_args_free(nullptr);
}


// Going back to a mark: in the chunk of the mark, in a chunk started since
// and with a large region since; what was allocated before stays, the
// ranges are the mark's, the bytes written since are cleared and the next
// allocation lands where it would have without what went back.
TEST_F(KernelArgsHeap, ReleasingToAMarkForgetsWhatCameAfter)
{
	struct Case {
		const char*	name;
		size_t		first;
		size_t		second;
	};
	const Case cases[] = {
		{ "within the chunk", 100, 200 },
		{ "into a new chunk", kChunkSize - 64 - 10, 100 },
		{ "a region of its own", 30000, 40000 },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		host_reset_loader();
		uint8* before = (uint8*)kernel_args_malloc(64);
		ASSERT_NE(before, nullptr);
		memset(before, 0xaa, 64);

		kernel_args_mark mark;
		kernel_args_get_mark(&mark);
		region_mark regions;
		platform_mark_regions(&regions);
		kernel_args record;
		memcpy(&record, &gKernelArgs, sizeof(record));

		uint8* first = (uint8*)kernel_args_malloc(c.first);
		uint8* second = (uint8*)kernel_args_malloc(c.second);
		ASSERT_NE(first, nullptr);
		ASSERT_NE(second, nullptr);
		memset(first, 0x55, c.first);
		memset(second, 0x55, c.second);

		kernel_args_release_to(&mark);
		platform_free_regions_since(&regions);
		EXPECT_EQ(memcmp(&gKernelArgs, &record, sizeof(record)), 0);
		EXPECT_EQ(before[63], 0xaa);
		EXPECT_EQ(first[0], 0);
		EXPECT_EQ(first[c.first - 1], 0);
		EXPECT_EQ(kernel_args_malloc(c.first), first);
		// the latest allocation before the mark can go back as before
		kernel_args_release_to(&mark);
		kernel_args_free(before);
		EXPECT_EQ(kernel_args_malloc(64), before);
	}
}


TEST_F(KernelArgsHeap, StrdupCopiesIntoKernelArgsMemory)
{
	char* copy = kernel_args_strdup("kernel_x86_64");
	ASSERT_NE(copy, nullptr);
	EXPECT_STREQ(copy, "kernel_x86_64");
	EXPECT_TRUE(RangeRecorded(KernelAddress(copy), 14));

	EXPECT_EQ(kernel_args_strdup(""), nullptr);
	EXPECT_EQ(kernel_args_strdup(nullptr), nullptr);
}


TEST_F(KernelArgsHeap, ExhaustedFirmwareMemoryGivesNull)
{
	FakeFirmware& firmware = fEnvironment.Firmware();
	firmware.SetPageLimit(firmware.PagesInUse());
	EXPECT_EQ(kernel_args_malloc(16), nullptr);
	EXPECT_EQ(kernel_args_malloc(kChunkSize * 2), nullptr);
	EXPECT_EQ(kernel_args_strdup("text"), nullptr);
	EXPECT_EQ(gKernelArgs.kernel_args_range_count, 0u);

	// nothing was half set up: with memory again the heap works
	firmware.SetPageLimit(~(uint64)0);
	EXPECT_NE(kernel_args_malloc(16), nullptr);
}


TEST_F(KernelArgsHeap, RunningOutOfRangeEntriesIsFatal)
{
	EXPECT_DEATH({
		// regions placed apart in kernel space, so that their ranges cannot
		// merge
		for (int i = 0; i < 21; i++) {
			ASSERT_NE(kernel_args_malloc(kChunkSize + 1), nullptr);
			uint64 gap;
			platform_bootloader_address_to_kernel_address(
				(void*)mmu_map_physical_memory(0xFEE00000, 4096, 0), &gap);
		}
	}, "kernel_args max range too low!");
}
