/*
 * The page tables the processor runs on (CR3), walked in software, so that
 * the test kernel looks at memory only where the tables map it: an access
 * elsewhere would end the run without a word.
 */
#ifndef KAVRO_TESTKERNEL_PAGING_H
#define KAVRO_TESTKERNEL_PAGING_H

#include <stddef.h>
#include <stdint.h>

#define PHYSICAL_WINDOW_BASE	0xffffff0000000000ULL
#define KERNEL_AREA_BASE		0xffffffff80000000ULL
#define KERNEL_REGIONS_BASE		0xffffffff82000000ULL
#define KERNEL_AREA_END			0xffffffffc0000000ULL

// the physical address a virtual one maps to
bool translate(uint64_t address, uint64_t* _physical);
// every page of [address, address + size) is mapped (at least one byte)
bool reachable(uint64_t address, uint64_t size);
// reachable, and a NUL within maxLength bytes
bool reachable_string(uint64_t address, size_t maxLength);

// Calls visit for the physical address of every page-table page reachable
// from CR3 (the top-level table included); answers how many there were.
size_t for_each_table_page(void (*visit)(uint64_t physical, void* cookie),
	void* cookie);

template<typename Type>
inline Type*
at(uint64_t address)
{
	return (Type*)address;
}

#endif
