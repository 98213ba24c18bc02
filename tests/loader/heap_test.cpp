/*
 * Exercises the boot loader heap on top of a fake firmware: the sizes it hands out, splitting,
 * best fit, merging, realloc, exhaustion and the panics on bad frees. The tests judge it by its
 * statistics, by the size word in front of a block and by the last log line. Expected values are
 * exact and build on the allocations made earlier in the same test, so an additional boot_malloc()
 * in between can shift them.
 */
#include <boot/heap.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <boot/console.h>
#include <boot/debug.h>
#include <stdlib.h>

#include "test_environment.h"

namespace {

class HeapTest : public ::testing::Test {
protected:
	heap_statistics Statistics()
	{
		heap_statistics statistics;
		heap_get_statistics(&statistics);
		return statistics;
	}

	// The size word sits in the 8 bytes before the block and counts itself: a request of 25 is
	// rounded to 32 and reads back as 40.
	static uint64 CompleteSize(void* pointer)
	{
		return *(uint64*)((uint8*)pointer - 8);
	}

	std::string LastLogLine()
	{
		size_t size;
		std::string log = platform_debug_get_log_buffer(&size);
		size_t end = log.rfind('\n');
		// Only text closed by a newline counts as a line: "a\nbc\n" gives "bc", and a log without
		// a newline gives "".
		if (end == std::string::npos)
			return "";
		size_t start = log.rfind('\n', end - 1);
		return log.substr(start == std::string::npos ? 0 : start + 1,
			end - (start == std::string::npos ? 0 : start + 1));
	}

	// gtest builds a new fixture object for each test, so allocations left behind by one test do
	// not disturb the 528 bytes the next one starts from.
	TestEnvironment fEnvironment{ false };
};

}	// namespace


TEST_F(HeapTest, FreshHeapUses528Bytes)
{
	heap_statistics statistics = Statistics();
	EXPECT_EQ(statistics.max_heap_size, 32u << 20);
	EXPECT_EQ(statistics.max_heap_size - statistics.available, 528u);
	EXPECT_EQ(statistics.max_heap_usage, 528u);
	heap_print_statistics();
	EXPECT_EQ(LastLogLine(),
		"maximum boot loader heap usage: 528, currently used: 528");
}


TEST_F(HeapTest, RoundsRequestsAndSendsLargeOnesToThePlatform)
{
	EXPECT_EQ(boot_malloc(0), nullptr);

	void* small = boot_malloc(1);
	ASSERT_NE(small, nullptr);
	EXPECT_EQ(CompleteSize(small), 32u);
	EXPECT_EQ((addr_t)small % 8, 0u);
	EXPECT_EQ(CompleteSize(boot_malloc(25)), 40u);

	uint64 available = Statistics().available;
	// 16376 plus the 8 byte size word is exactly 16384, the largest block here that still comes
	// from the main region; one byte more goes to the platform.
	void* mainRegion = boot_malloc(16376);
	EXPECT_EQ(CompleteSize(mainRegion), 16384u);
	EXPECT_EQ(Statistics().available, available - 16384);

	available = Statistics().available;
	uint64 pages = fEnvironment.Firmware().PagesInUse();
	void* large = boot_malloc(16377);
	ASSERT_NE(large, nullptr);
	EXPECT_EQ(Statistics().large_allocations, 1u);
	// the record comes from the main region, the block from the platform
	EXPECT_EQ(Statistics().available, available - 32);
	// 16377 bytes do not fit into three 4096 byte pages (12288), so four are taken.
	EXPECT_EQ(fEnvironment.Firmware().PagesInUse(), pages + 4);
	boot_memset(large, 0xaa, 16377);
	boot_free(large);
	EXPECT_EQ(Statistics().large_allocations, 0u);
	EXPECT_EQ(fEnvironment.Firmware().PagesInUse(), pages);
	EXPECT_EQ(Statistics().available, available);
}


TEST_F(HeapTest, SplitsOnlyWhenTheRestKeeps24Bytes)
{
	struct Case {
		size_t	request;
		uint64	handedOut;
	};
	// a free chunk of usable size 256 between two allocated ones
	const Case cases[] = {
		{ 256 - 24, 264 },		// surplus of 24: handed out whole
		{ 256 - 32, 232 },		// surplus of 32: split
	};
	for (const Case& c : cases) {
		void* hole = boot_malloc(256);
		// The guard keeps the freed hole from merging with the free memory behind it, which would
		// hide its size of 256.
		void* guard = boot_malloc(64);
		boot_free(hole);
		void* pointer = boot_malloc(c.request);
		EXPECT_EQ(pointer, hole);
		EXPECT_EQ(CompleteSize(pointer), c.handedOut) << c.request;
		boot_free(pointer);
		boot_free(guard);
	}
}


TEST_F(HeapTest, BestFitPrefersSmallestThenLowestAddress)
{
	void* chunks[6];
	const size_t sizes[] = { 512, 64, 128, 64, 128, 64 };
	for (int i = 0; i < 6; i++)
		chunks[i] = boot_malloc(sizes[i]);
	// Freed from high to low, with the 64 byte chunks in between still allocated so that nothing
	// merges. A request of 100 becomes 104 and leaves a surplus of 24, so each 128 chunk is handed
	// out whole and the second request must go to the other one.
	boot_free(chunks[4]);		// 128, higher
	boot_free(chunks[2]);		// 128, lower
	boot_free(chunks[0]);		// 512
	EXPECT_EQ(boot_malloc(100), chunks[2]);
	EXPECT_EQ(boot_malloc(100), chunks[4]);
	EXPECT_EQ(boot_malloc(300), chunks[0]);
}


TEST_F(HeapTest, CoalescesWithBothNeighbours)
{
	void* a = boot_malloc(64);
	void* b = boot_malloc(128);
	void* c = boot_malloc(256);
	void* guard = boot_malloc(32);
	uint64 completeA = CompleteSize(a), completeB = CompleteSize(b),
		completeC = CompleteSize(c);

	boot_free(a);
	uint32 freeChunks = Statistics().free_chunks;
	boot_free(c);
	EXPECT_EQ(Statistics().free_chunks, freeChunks + 1);

	uint64 before = Statistics().available;
	boot_free(b);
	// Besides the 136 bytes of b, the size word of c becomes usable memory too, as one chunk now
	// replaces three: 136 + 8 = 144.
	EXPECT_EQ(Statistics().available, before + completeB + 8);
	EXPECT_EQ(Statistics().free_chunks, freeChunks);
	// The joined chunk is 72 + 136 + 264 = 472 bytes; less its own size word, 464 is the largest
	// request that fits.
	void* joined = boot_malloc(completeA + completeB + completeC - 8);
	EXPECT_EQ(joined, a);
	boot_free(joined);

	// no free neighbour: grows by the usable size; one: by the complete size
	void* x = boot_malloc(64);
	void* y = boot_malloc(64);
	void* z = boot_malloc(64);
	before = Statistics().available;
	boot_free(y);
	EXPECT_EQ(Statistics().available, before + 64);
	before = Statistics().available;
	boot_free(x);
	EXPECT_EQ(Statistics().available, before + 72);
	boot_free(z);
	boot_free(guard);
}


TEST_F(HeapTest, ReallocKeepsOrMovesBlocks)
{
	void* small = boot_malloc(100);
	EXPECT_EQ(boot_realloc(small, 104), small);		// within the usable size
	EXPECT_EQ(boot_realloc(small, 10), small);		// below 128: never moves

	void* block = boot_malloc(300);
	boot_memset(block, 7, 300);
	// usable 304: 102 is more than a third and stays, 101 (304 / 3) moves
	EXPECT_EQ(boot_realloc(block, 102), block);
	void* moved = boot_realloc(block, 101);
	EXPECT_NE(moved, block);
	EXPECT_EQ(((uint8*)moved)[100], 7);

	void* grown = boot_realloc(moved, 20000);		// into a large allocation
	ASSERT_NE(grown, nullptr);
	EXPECT_EQ(((uint8*)grown)[0], 7);
	EXPECT_EQ(Statistics().large_allocations, 1u);
	// A new size of 0 acts as a free and returns null.
	EXPECT_EQ(boot_realloc(grown, 0), nullptr);
	EXPECT_EQ(Statistics().large_allocations, 0u);
	void* fresh = boot_realloc(nullptr, 50);
	EXPECT_NE(fresh, nullptr);
}


TEST_F(HeapTest, ReportsExhaustion)
{
	std::vector<void*> blocks;
	while (void* block = boot_malloc(16000))
		blocks.push_back(block);
	EXPECT_GT(blocks.size(), 2000u);
	EXPECT_EQ(LastLogLine(), "malloc(): Out of memory!");

	// No further pages can be had from here on. Although the main region is emptied again, 20000
	// bytes still fail, because a request of that size is not served from it.
	fEnvironment.Firmware().SetPageLimit(fEnvironment.Firmware().PagesInUse());
	for (void* block : blocks)
		boot_free(block);
	EXPECT_EQ(boot_malloc(20000), nullptr);
	EXPECT_EQ(LastLogLine(), "malloc_large(): Out of memory!");
	// Back at the fresh value only if the freed blocks merged completely, as each separate chunk
	// would cost another size word.
	EXPECT_EQ(Statistics().max_heap_size - Statistics().available, 528u);
}


using HeapDeathTest = HeapTest;

// EXPECT_DEATH runs its statement in a child process, so the panics leave the heap of this process
// as it was for the next check.
TEST_F(HeapDeathTest, PanicsOnBadFrees)
{
	void* block = boot_malloc(64);
	void* other = boot_malloc(64);
	boot_free(block);
	EXPECT_DEATH(boot_free(block), "invalid chunk in free list .*, or double free");
	int onStack;
	EXPECT_DEATH(boot_free(&onStack), "free_large\\(.*\\): unknown allocation!");
	EXPECT_DEATH(boot_realloc(&onStack, 10),
		"realloc\\(.*, 10\\): unknown allocation!");
	*(uint64*)((uint8*)other - 8) = 1u << 30;
	EXPECT_DEATH(boot_free(other), "freed chunk .* clobbered");
}


// A plain TEST without the fixture, so no TestEnvironment is set up and the heap has no region to
// serve from.
TEST(HeapBeforeInit, NothingIsHandedOut)
{
	FakeFirmware firmware;
	console_init();
	host_reset_loader();
	EXPECT_EQ(boot_malloc(16), nullptr);
	int onStack;
	EXPECT_DEATH(boot_free(&onStack), "unknown allocation");
}
