/* Operations on arrays of address ranges, and the kernel_args wrappers. */
#include <boot/addr_range.h>
#include <boot/kernel_args.h>

#include <stdio.h>

namespace {

const uint64 kPageSize = 4096;
const uint64 k4GB = 0x100000000ULL;


uint64
round_down(uint64 value)
{
	return value & ~(kPageSize - 1);
}


// false when [start, start + size) rounded out to whole pages does not end
// below 2^64
bool
page_bounds(uint64 start, uint64 size, uint64* _start, uint64* _end)
{
	uint64 end;
	if (__builtin_add_overflow(start, size, &end)
		|| __builtin_add_overflow(end, kPageSize - 1, &end))
		return false;
	*_start = round_down(start);
	*_end = round_down(end);
	return true;
}


uint64
range_end(const addr_range& range)
{
	return range.start + range.size;
}


void
remove_range_at(addr_range* ranges, uint32* _count, uint32 index)
{
	for (uint32 i = index + 1; i < *_count; i++)
		ranges[i - 1] = ranges[i];
	(*_count)--;
}


// the range at index and [start, end) share an address or touch
bool
touches(const addr_range& range, uint64 start, uint64 end)
{
	return end >= range.start && start <= range_end(range);
}


status_code
insert_kernel_args_range(addr_range* ranges, uint32* _count, uint32 max,
	uint64 start, uint64 size)
{
	uint32 count = *_count;
	status_code status = insert_address_range(ranges, &count, max, start,
		size);
	*_count = count;
	return status;
}

}	// namespace


status_code
insert_address_range(addr_range* ranges, uint32* _count, uint32 maxRanges,
	uint64 start, uint64 size)
{
	// The end is rounded up from start + size, not from the rounded start:
	// an unaligned start must not cut off the range's last page.
	uint64 end;
	if (!page_bounds(start, size, &start, &end))
		return V_BAD_VALUE;

	uint32 count = *_count;
	uint32 index = 0;
	while (index < count && !touches(ranges[index], start, end))
		index++;

	if (index == count) {
		if (count >= maxRanges)
			return V_ENTRY_NOT_FOUND;
		ranges[count].start = start;
		ranges[count].size = end - start;
		*_count = count + 1;
		return V_OK;
	}

	addr_range& range = ranges[index];
	if (range.start <= start && end <= range_end(range))
		return V_OK;

	uint64 unionStart = range.start < start ? range.start : start;
	uint64 unionEnd = range_end(range) > end ? range_end(range) : end;

	// the widened range may now reach others: swallow them, keeping the
	// order of the rest
	for (uint32 i = 0; i < count;) {
		if (i == index || !touches(ranges[i], unionStart, unionEnd)) {
			i++;
			continue;
		}
		if (ranges[i].start < unionStart)
			unionStart = ranges[i].start;
		if (range_end(ranges[i]) > unionEnd)
			unionEnd = range_end(ranges[i]);
		remove_range_at(ranges, &count, i);
		if (i < index)
			index--;
	}

	ranges[index].start = unionStart;
	ranges[index].size = unionEnd - unionStart;
	*_count = count;
	return V_OK;
}


status_code
remove_address_range(addr_range* ranges, uint32* _count, uint32 maxRanges,
	uint64 start, uint64 size)
{
	uint64 end;
	if (!page_bounds(start, size, &start, &end))
		return V_BAD_VALUE;

	for (uint32 i = 0; i < *_count;) {
		addr_range& range = ranges[i];
		uint64 rangeEnd = range_end(range);

		if (start <= range.start && rangeEnd <= end) {
			// entirely inside
			remove_range_at(ranges, _count, i);
			continue;
		}
		if (start <= range.start && range.start < end) {
			// head inside
			range.size = rangeEnd - end;
			range.start = end;
		} else if (start < rangeEnd && rangeEnd <= end) {
			// tail inside
			range.size = start - range.start;
		} else if (range.start < start && end < rangeEnd) {
			// strictly inside the range: split it. Without room for the
			// tail the range stays whole rather than losing its tail.
			if (*_count >= maxRanges)
				return V_ENTRY_NOT_FOUND;
			range.size = start - range.start;
			return insert_address_range(ranges, _count, maxRanges, end,
				rangeEnd - end);
		}
		i++;
	}

	return V_OK;
}


bool
get_free_address_range(const addr_range* ranges, uint32 count, uint64 base,
	uint64 size, uint64* _rangeBase)
{
	uint64 last = base + size - 1;
	if (size == 0 || last < base)
		return false;

	// every restart moves base past one more range, so at most count + 1
	// passes are made
	for (uint32 i = 0; i < count;) {
		const addr_range& range = ranges[i];
		if (range.size == 0 || range.start > last
			|| range.start + (range.size - 1) < base) {
			i++;
			continue;
		}

		base = range.start + range.size;
		last = base + size - 1;
		if (base == 0 || last < base)
			return false;
		i = 0;
	}

	*_rangeBase = base;
	return true;
}


bool
is_address_range_covered(const addr_range* ranges, uint32 count, uint64 start,
	uint64 size)
{
	// each step moves start to the end of a range, which is then behind it
	while (true) {
		uint32 i = 0;
		while (i < count && !(ranges[i].start <= start
				&& start - ranges[i].start < ranges[i].size))
			i++;
		if (i == count)
			return false;

		uint64 covered = ranges[i].size - (start - ranges[i].start);
		if (covered >= size)
			return true;
		if (__builtin_add_overflow(start, covered, &start))
			return false;
		size -= covered;
	}
}


void
sort_address_ranges(addr_range* ranges, uint32 count)
{
	if (count < 2)
		return;

	bool exchanged;
	do {
		exchanged = false;
		for (uint32 i = 1; i < count; i++) {
			if (ranges[i].start < ranges[i - 1].start) {
				addr_range temp = ranges[i];
				ranges[i] = ranges[i - 1];
				ranges[i - 1] = temp;
				exchanged = true;
			}
		}
	} while (exchanged);
}


status_code
insert_physical_memory_range(uint64 start, uint64 size)
{
	return insert_kernel_args_range(gKernelArgs.physical_memory,
		&gKernelArgs.physical_memory_count, MAX_PHYSICAL_MEMORY_RANGE, start,
		size);
}


status_code
insert_physical_allocated_range(uint64 start, uint64 size)
{
	return insert_kernel_args_range(gKernelArgs.physical_allocated,
		&gKernelArgs.physical_allocated_count, MAX_PHYSICAL_ALLOCATED_RANGE,
		start, size);
}


status_code
insert_virtual_allocated_range(uint64 start, uint64 size)
{
	return insert_kernel_args_range(gKernelArgs.virtual_allocated,
		&gKernelArgs.virtual_allocated_count, MAX_VIRTUAL_ALLOCATED_RANGE,
		start, size);
}


void
ignore_physical_memory_ranges_beyond_4gb()
{
	addr_range* ranges = gKernelArgs.physical_memory;
	uint32 count = gKernelArgs.physical_memory_count;
	sort_address_ranges(ranges, count);

	while (count > 0 && ranges[count - 1].start >= k4GB) {
		const addr_range& range = ranges[count - 1];
		dprintf("ignore_physical_memory_ranges_beyond_4gb(): ignoring range: "
			"%#lx - %#lx\n", range.start, range_end(range));
		gKernelArgs.ignored_physical_memory += range.size;
		count--;
	}

	if (count > 0 && range_end(ranges[count - 1]) > k4GB) {
		addr_range& range = ranges[count - 1];
		dprintf("ignore_physical_memory_ranges_beyond_4gb(): ignoring range: "
			"%#lx - %#lx\n", k4GB, range_end(range));
		gKernelArgs.ignored_physical_memory += range_end(range) - k4GB;
		range.size = k4GB - range.start;
	}

	gKernelArgs.physical_memory_count = count;
}
