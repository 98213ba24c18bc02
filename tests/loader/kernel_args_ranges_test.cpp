/*
 * Checks the address range functions of the boot loader and their use on the arrays in
 * gKernelArgs. The functions work on a plain array with a separate count and limit, so most tests
 * are tables: each row gives the starting ranges and a request, and the result is compared entry
 * by entry, including the order. The last tests go through the global gKernelArgs instead, and
 * their fixture clears it around each one.
 */
#include <boot/addr_range.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/kernel_args.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<addr_range> Ranges;

// 1 GiB, so 4 * kGB is 0x100000000, the first address beyond the 4 GB limit tested below.
const uint64 kGB = 0x40000000ULL;


// Gives failed comparisons a readable form: a range from 0x1000 to 0x3000 prints as
// "[0x1000,+0x2000) ".
std::string
describe(const Ranges& ranges)
{
	std::ostringstream text;
	text << std::hex;
	for (const addr_range& range : ranges)
		text << "[0x" << range.start << ",+0x" << range.size << ") ";
	return text.str();
}


// the array with room for max entries, as the functions see it
struct RangeArray {
	// Allocates one entry more than the limit and fills unused entries with a marker, so a write
	// to storage[max] can be noticed. The initial ranges must not outnumber max, or they would
	// overwrite that marker themselves.
	RangeArray(const Ranges& initial, uint32 max)
		:
		storage(max + 1, addr_range{ 0xdead, 0xbeef }),
		count(initial.size()),
		max(max)
	{
		for (size_t i = 0; i < initial.size(); i++)
			storage[i] = initial[i];
	}

	// Copies just the entries that count covers, so a wrong count shows up as a wrong list, and
	// leftovers behind it are ignored.
	Ranges Used() const
		{ return Ranges(storage.begin(), storage.begin() + count); }

	Ranges	storage;
	uint32	count;
	uint32	max;
};

}	// namespace


// found by argument-dependent lookup, so outside the unnamed namespace
static bool
operator==(const addr_range& a, const addr_range& b)
{
	return a.start == b.start && a.size == b.size;
}


TEST(AddressRanges, InsertMergesRoundsAndKeepsToTheLimit)
{
	struct Case {
		const char*	what;
		Ranges		initial;
		// The capacity passed to the function, not the number of entries filled at the start.
		uint32		max;
		uint64		start;
		uint64		size;
		status_code	status;
		Ranges		expected;
	};
	// Rows worth tracing: the bridge 0x2000-0x3000 touches a range on either side, and the three
	// become 0x1000-0x4000 in the first one's place. The unaligned start covers 0x1800-0x2800,
	// which grows to the pages 0x1000-0x3000. In the last row start plus size wraps to 0x1000, so
	// the request is refused and the array stays empty. Merging needs no new entry, which is why a
	// full array still accepts a touching range.
	const Case cases[] = {
		{ "into an empty array", {}, 4, 0x1000, 0x1000, V_OK,
			{ { 0x1000, 0x1000 } } },
		{ "touching ranges merge", { { 0x1000, 0x1000 } }, 4, 0x2000, 0x1000,
			V_OK, { { 0x1000, 0x2000 } } },
		{ "touching from below", { { 0x2000, 0x1000 } }, 4, 0x1000, 0x1000,
			V_OK, { { 0x1000, 0x2000 } } },
		{ "a bridge leaves one range, the rest keeps its order",
			{ { 0x1000, 0x1000 }, { 0x8000, 0x1000 }, { 0x3000, 0x1000 },
				{ 0xa000, 0x1000 } }, 4, 0x2000, 0x1000, V_OK,
			{ { 0x1000, 0x3000 }, { 0x8000, 0x1000 }, { 0xa000, 0x1000 } } },
		{ "a wide range swallows several",
			{ { 0x5000, 0x1000 }, { 0x1000, 0x1000 }, { 0x3000, 0x1000 } }, 4,
			0x2000, 0x3000, V_OK, { { 0x1000, 0x5000 } } },
		{ "already contained", { { 0x1000, 0x4000 } }, 4, 0x2000, 0x1000,
			V_OK, { { 0x1000, 0x4000 } } },
		{ "disjoint ranges are appended unsorted", { { 0x8000, 0x1000 } }, 4,
			0x1000, 0x1000, V_OK, { { 0x8000, 0x1000 }, { 0x1000, 0x1000 } } },
		{ "a full array still merges",
			{ { 0x1000, 0x1000 }, { 0x4000, 0x1000 } }, 2, 0x2000, 0x1000, V_OK,
			{ { 0x1000, 0x2000 }, { 0x4000, 0x1000 } } },
		{ "a full array refuses a disjoint range",
			{ { 0x1000, 0x1000 }, { 0x4000, 0x1000 } }, 2, 0x8000, 0x1000,
			V_ENTRY_NOT_FOUND, { { 0x1000, 0x1000 }, { 0x4000, 0x1000 } } },
		{ "an unaligned start keeps the range's last page", {}, 4, 0x1800,
			0x1000, V_OK, { { 0x1000, 0x2000 } } },
		{ "an unaligned end is rounded up", {}, 4, 0x1000, 1, V_OK,
			{ { 0x1000, 0x1000 } } },
		{ "a range past the end of the address space", {}, 4,
			0xFFFFFFFFFFFFF000ULL, 0x2000, V_BAD_VALUE, {} },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		RangeArray array(c.initial, c.max);
		// The count is passed by address because the function changes it along with the array.
		EXPECT_EQ(insert_address_range(array.storage.data(), &array.count,
			array.max, c.start, c.size), c.status);
		EXPECT_EQ(array.Used(), c.expected) << describe(array.Used());
		// nothing is written behind the limit
		EXPECT_EQ(array.storage[c.max].start, 0xdeadu);
	}
}


TEST(AddressRanges, RemoveCutsSplitsAndDeletes)
{
	struct Case {
		const char*	what;
		Ranges		initial;
		uint32		max;
		uint64		start;
		uint64		size;
		status_code	status;
		Ranges		expected;
	};
	// Removal also rounds outwards, so it can take more than asked: 0x2800-0x2900 removes the
	// whole page 0x2000-0x3000. Cutting out the middle needs one additional entry; with two of two
	// in use the call fails and must leave both ranges unchanged. Parts of the request that no
	// range covers, as in the head and tail rows, are no error.
	const Case cases[] = {
		{ "the middle splits a range", { { 0x1000, 0x4000 } }, 4, 0x2000,
			0x1000, V_OK, { { 0x1000, 0x1000 }, { 0x3000, 0x2000 } } },
		{ "exactly a whole range deletes it",
			{ { 0x1000, 0x1000 }, { 0x4000, 0x1000 } }, 4, 0x1000, 0x1000,
			V_OK, { { 0x4000, 0x1000 } } },
		{ "the head", { { 0x1000, 0x3000 } }, 4, 0x0, 0x2000, V_OK,
			{ { 0x2000, 0x2000 } } },
		{ "the tail", { { 0x1000, 0x3000 } }, 4, 0x3000, 0x5000, V_OK,
			{ { 0x1000, 0x2000 } } },
		{ "across several ranges",
			{ { 0x1000, 0x2000 }, { 0x4000, 0x1000 }, { 0x6000, 0x2000 } }, 4,
			0x2000, 0x5000, V_OK, { { 0x1000, 0x1000 }, { 0x7000, 0x1000 } } },
		{ "rounded out to whole pages", { { 0x1000, 0x4000 } }, 4, 0x2800,
			0x100, V_OK, { { 0x1000, 0x1000 }, { 0x3000, 0x2000 } } },
		{ "nothing there", { { 0x1000, 0x1000 } }, 4, 0x8000, 0x1000, V_OK,
			{ { 0x1000, 0x1000 } } },
		{ "a split without room keeps the range whole",
			{ { 0x1000, 0x4000 }, { 0x8000, 0x1000 } }, 2, 0x2000, 0x1000,
			V_ENTRY_NOT_FOUND, { { 0x1000, 0x4000 }, { 0x8000, 0x1000 } } },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		RangeArray array(c.initial, c.max);
		EXPECT_EQ(remove_address_range(array.storage.data(), &array.count,
			array.max, c.start, c.size), c.status);
		EXPECT_EQ(array.Used(), c.expected) << describe(array.Used());
	}
}


TEST(AddressRanges, FreeRangeSearchSkipsEveryOverlap)
{
	struct Case {
		const char*	what;
		Ranges		ranges;
		uint64		base;
		uint64		size;
		bool		found;
		uint64		expected;
	};
	// The search starts at base and moves behind whatever overlaps. In the unsorted row 0x1000
	// moves to 0x3000 because of the second entry, and only then collides with the first, which
	// ends at 0x4000. The large gap 0x2000-0x4000 fits a size of 0x2000 exactly. In the last row
	// the range ends where the address space does, so there is nothing behind it to move to.
	const Case cases[] = {
		{ "behind two touching ranges",
			{ { 0x1000, 0x1000 }, { 0x2000, 0x1000 } }, 0x1000, 0x1000, true,
			0x3000 },
		{ "an unsorted array needs another pass",
			{ { 0x3000, 0x1000 }, { 0x1000, 0x2000 } }, 0x1000, 0x1000, true,
			0x4000 },
		{ "a gap large enough", { { 0x1000, 0x1000 }, { 0x4000, 0x1000 } },
			0x1000, 0x2000, true, 0x2000 },
		{ "a gap too small", { { 0x1000, 0x1000 }, { 0x3000, 0x1000 } },
			0x1000, 0x2000, true, 0x4000 },
		{ "free at the base", { { 0x4000, 0x1000 } }, 0x1000, 0x1000, true,
			0x1000 },
		{ "no ranges", {}, 0x5000, 0x10, true, 0x5000 },
		{ "size 0", {}, 0x1000, 0, false, 0 },
		{ "the request wraps", {}, 0xFFFFFFFFFFFFF000ULL, 0x2000, false, 0 },
		{ "a range up to the top leaves nothing",
			{ { 0xFFFFFFFFFFFF0000ULL, 0x10000 } }, 0xFFFFFFFFFFFF8000ULL,
			0x1000, false, 0 },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// A value that no row expects: a failed search must leave the output variable untouched.
		uint64 base = 0x1234;
		EXPECT_EQ(get_free_address_range(c.ranges.data(), c.ranges.size(),
			c.base, c.size, &base), c.found);
		EXPECT_EQ(base, c.found ? c.expected : 0x1234);
	}
}


TEST(AddressRanges, CoverageMaySpanSeveralRanges)
{
	const Ranges ranges = { { 0x3000, 0x1000 }, { 0x1000, 0x2000 },
		{ 0x8000, 0x1000 } };
	struct Case {
		uint64	start;
		uint64	size;
		bool	covered;
	};
	// Both ends being covered is not enough: 0x1000-0x9000 starts and ends inside ranges, but
	// 0x4000-0x8000 is missing. The ranges are half open, so the byte at 0x3fff is covered and the
	// one at 0x4000 is not.
	const Case cases[] = {
		{ 0x1000, 0x3000, true },		// two ranges, in reverse order
		{ 0x1800, 0x100, true },
		{ 0x3fff, 1, true },
		{ 0x3fff, 2, false },			// runs into the gap
		{ 0x5000, 0x1000, false },
		{ 0x1000, 0x8000, false },
		{ 0x8000, 0, true },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.start << "+"
			<< c.size);
		EXPECT_EQ(is_address_range_covered(ranges.data(), ranges.size(),
			c.start, c.size), c.covered);
	}
	EXPECT_FALSE(is_address_range_covered(nullptr, 0, 0x1000, 0x1000));
}


TEST(AddressRanges, SortIsStable)
{
	// The sizes serve as labels here: 2 and 4 tell the two entries at 0x1000 apart and show that
	// they keep their order.
	Ranges ranges = { { 0x3000, 1 }, { 0x1000, 2 }, { 0x2000, 3 },
		{ 0x1000, 4 } };
	sort_address_ranges(ranges.data(), ranges.size());
	EXPECT_EQ(ranges, (Ranges{ { 0x1000, 2 }, { 0x1000, 4 }, { 0x2000, 3 },
		{ 0x3000, 1 } }));

	addr_range single = { 5, 5 };
	sort_address_ranges(&single, 1);
	sort_address_ranges(nullptr, 0);
	EXPECT_EQ(single.start, 5u);
}


// gKernelArgs is global and outlives a test, so it is zeroed on both sides: leftover counts would
// make the next insertions merge with or append to old ranges.
class KernelArgsRanges : public ::testing::Test {
protected:
	void SetUp() override { boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs)); }
	void TearDown() override { boot_memset(&gKernelArgs, 0, sizeof(gKernelArgs)); }
};


TEST_F(KernelArgsRanges, WrappersWorkOnTheirOwnArrays)
{
	EXPECT_EQ(insert_physical_memory_range(0x100000, 0x1000), V_OK);
	// Touches the range before it, so the two share one entry of size 0x2000.
	EXPECT_EQ(insert_physical_memory_range(0x101000, 0x1000), V_OK);
	EXPECT_EQ(insert_physical_allocated_range(0x200000, 0x1000), V_OK);
	EXPECT_EQ(insert_virtual_allocated_range(0xFFFFFFFF80000000ULL, 0x1000),
		V_OK);

	EXPECT_EQ(gKernelArgs.physical_memory_count, 1u);
	EXPECT_EQ(gKernelArgs.physical_memory[0].size, 0x2000u);
	EXPECT_EQ(gKernelArgs.physical_allocated_count, 1u);
	EXPECT_EQ(gKernelArgs.physical_allocated[0].start, 0x200000u);
	EXPECT_EQ(gKernelArgs.virtual_allocated_count, 1u);

	// 32 entries each
	for (uint64 i = 1; i < 32; i++)
		EXPECT_EQ(insert_physical_memory_range(i * 0x10000000, 0x1000), V_OK);
	// One entry was in use and the loop added 31 that lie too far apart to merge, so all 32 are
	// taken. This range touches none of them and would need a 33rd.
	EXPECT_EQ(insert_physical_memory_range(0x7000000000ULL, 0x1000),
		V_ENTRY_NOT_FOUND);
	EXPECT_EQ(gKernelArgs.physical_memory_count, 32u);
	EXPECT_EQ(gKernelArgs.physical_allocated_count, 1u);
}


TEST_F(KernelArgsRanges, MemoryBeyond4GBIsDroppedAndCounted)
{
	const Ranges initial = { { 5 * kGB, kGB }, { 0x100000, kGB },
		{ 3 * kGB, 2 * kGB } };
	// Written directly, as inserting would join 3-5 GB and 5-6 GB, which touch. This way one range
	// has to be dropped and another cut.
	for (const addr_range& range : initial)
		gKernelArgs.physical_memory[gKernelArgs.physical_memory_count++]
			= range;
	gKernelArgs.ignored_physical_memory = 0x1000;

	ignore_physical_memory_ranges_beyond_4gb();

	Ranges left(gKernelArgs.physical_memory,
		gKernelArgs.physical_memory + gKernelArgs.physical_memory_count);
	EXPECT_EQ(left, (Ranges{ { 0x100000, kGB }, { 3 * kGB, kGB } }))
		<< describe(left);
	// 1 GB from the dropped range and 1 GB cut off the one reaching to 5 GB, added to the 0x1000
	// that were already counted.
	EXPECT_EQ(gKernelArgs.ignored_physical_memory, 0x1000 + 2 * kGB);
}


TEST_F(KernelArgsRanges, MemoryLimitOnAnEmptyOrLowListChangesNothing)
{
	ignore_physical_memory_ranges_beyond_4gb();
	EXPECT_EQ(gKernelArgs.physical_memory_count, 0u);
	EXPECT_EQ(gKernelArgs.ignored_physical_memory, 0u);

	// Ends exactly at 4 GB, which still counts as below the limit, so it must stay whole.
	gKernelArgs.physical_memory[0] = { 0x100000, 4 * kGB - 0x100000 };
	gKernelArgs.physical_memory_count = 1;
	ignore_physical_memory_ranges_beyond_4gb();
	EXPECT_EQ(gKernelArgs.physical_memory_count, 1u);
	EXPECT_EQ(gKernelArgs.physical_memory[0].size, 4 * kGB - 0x100000);
	EXPECT_EQ(gKernelArgs.ignored_physical_memory, 0u);

	// everything above: the list empties
	gKernelArgs.physical_memory[0] = { 4 * kGB, kGB };
	// The count is still 1 from above, so the call sees just the replaced entry, which starts
	// exactly at the limit and goes completely.
	ignore_physical_memory_ranges_beyond_4gb();
	EXPECT_EQ(gKernelArgs.physical_memory_count, 0u);
	EXPECT_EQ(gKernelArgs.ignored_physical_memory, kGB);
}
