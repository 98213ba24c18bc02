/*
 * Arrays of address ranges with a separate count, as kept in kernel_args:
 * physical memory, allocated physical and virtual memory, the kernel-arguments
 * heap. All insertions work in whole 4 KiB pages.
 */
#ifndef KAVRO_BOOT_ADDR_RANGE_H
#define KAVRO_BOOT_ADDR_RANGE_H

#include <support/status.h>

// [start, start + size); packed, because the kernel_args arrays of these sit
// at offsets that are not multiples of 8
struct KAVRO_PACKED addr_range {
	uint64	start;
	uint64	size;
};

static_assert(sizeof(addr_range) == 16);

// Records [start, size) widened to whole pages, merging it with every range
// it touches or overlaps. A range that touches none is appended; in a full
// array that gives V_ENTRY_NOT_FOUND and changes nothing.
status_code insert_address_range(addr_range* ranges, uint32* _count,
	uint32 maxRanges, uint64 start, uint64 size);
// Cuts [start, size) (widened to whole pages) out of every range.
status_code remove_address_range(addr_range* ranges, uint32* _count,
	uint32 maxRanges, uint64 start, uint64 size);
// The lowest address at or above base where size bytes overlap no range.
bool get_free_address_range(const addr_range* ranges, uint32 count,
	uint64 base, uint64 size, uint64* _rangeBase);
bool is_address_range_covered(const addr_range* ranges, uint32 count,
	uint64 start, uint64 size);
// ascending by start; stable
void sort_address_ranges(addr_range* ranges, uint32 count);

// the kernel_args arrays of 32 entries
status_code insert_physical_memory_range(uint64 start, uint64 size);
status_code insert_physical_allocated_range(uint64 start, uint64 size);
status_code insert_virtual_allocated_range(uint64 start, uint64 size);
void ignore_physical_memory_ranges_beyond_4gb();

#endif
