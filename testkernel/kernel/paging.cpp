/*
 * Walks the four-level x86-64 page tables from CR3 in software, to tell where an address leads and
 * which pages the tables themselves occupy. translate does the walk for one address, reachable
 * repeats it for each 4 KiB page of a range, and reachable_string asks reachable before it reads
 * from a new page. No result is kept between calls, so each walk starts from CR3 again.
 */
#include "paging.h"

#include "arch.h"

namespace {

const uint64_t kPresent = 0x1;
const uint64_t kLargePage = 0x80;
const uint64_t kAddressMask = 0x000ffffffffff000ULL;
const uint64_t kPageSize = 4096;


bool
canonical(uint64_t address)
{
	// Bits 47 to 63 must all be equal: 0x00007fffffffffff gives 0 and passes, 0x0000800000000000
	// gives 1 and is refused.
	uint64_t top = address >> 47;
	return top == 0 || top == 0x1ffff;
}


// the tables are read through the identity map of physical memory, which
// the loader's tables provide below the top of memory
const uint64_t*
table(uint64_t physical)
{
	return (const uint64_t*)(physical & kAddressMask);
}

}	// namespace


bool
translate(uint64_t address, uint64_t* _physical)
{
	if (!canonical(address))
		return false;

	uint64_t entry = table(read_cr3())[(address >> 39) & 511];
	if ((entry & kPresent) == 0)
		return false;
	entry = table(entry)[(address >> 30) & 511];
	if ((entry & kPresent) == 0)
		return false;
	// A 1 GiB page ends the walk here: the low 30 bits come from the address, and the entry's bits
	// below 30 are cleared, as some are flags.
	if ((entry & kLargePage) != 0) {
		*_physical = (entry & kAddressMask & ~0x3fffffffULL)
			+ (address & 0x3fffffff);
		return true;
	}
	entry = table(entry)[(address >> 21) & 511];
	if ((entry & kPresent) == 0)
		return false;
	if ((entry & kLargePage) != 0) {
		*_physical = (entry & kAddressMask & ~0x1fffffULL)
			+ (address & 0x1fffff);
		return true;
	}
	entry = table(entry)[(address >> 12) & 511];
	if ((entry & kPresent) == 0)
		return false;
	*_physical = (entry & kAddressMask) + (address & (kPageSize - 1));
	return true;
}


bool
reachable(uint64_t address, uint64_t size)
{
	if (address == 0)
		return false;
	uint64_t last = size == 0 ? address : address + size - 1;
	// A range that wraps is refused: 0xfffffffffffff000 with size 0x2000 ends at 0xfff.
	if (last < address)
		return false;
	uint64_t physical;
	for (uint64_t page = address & ~(kPageSize - 1); ; page += kPageSize) {
		if (!translate(page, &physical))
			return false;
		// Tested before page advances, so a range in the very last page ends instead of wrapping
		// to 0.
		if (page >= (last & ~(kPageSize - 1)))
			return true;
	}
}


bool
reachable_string(uint64_t address, size_t maxLength)
{
	for (size_t i = 0; i < maxLength; i++) {
		if (((address + i) % kPageSize == 0 || i == 0)
			&& !reachable(address + i, 1))
			return false;
		if (*at<const char>(address + i) == '\0')
			return true;
	}
	return false;
}


size_t
for_each_table_page(void (*visit)(uint64_t physical, void* cookie),
	void* cookie)
{
	size_t count = 1;
	uint64_t root = read_cr3() & kAddressMask;
	visit(root, cookie);
	const uint64_t* pml4 = table(root);
	for (int i = 0; i < 512; i++) {
		if ((pml4[i] & kPresent) == 0)
			continue;
		// PML4 entries 0 and 510 share their table: visit it once
		bool seen = false;
		for (int j = 0; j < i; j++)
			seen |= (pml4[j] & kPresent) != 0
				&& (pml4[j] & kAddressMask) == (pml4[i] & kAddressMask);
		if (seen)
			continue;
		visit(pml4[i] & kAddressMask, cookie);
		count++;
		const uint64_t* pdpt = table(pml4[i]);
		for (int j = 0; j < 512; j++) {
			if ((pdpt[j] & kPresent) == 0 || (pdpt[j] & kLargePage) != 0)
				continue;
			visit(pdpt[j] & kAddressMask, cookie);
			count++;
			const uint64_t* directory = table(pdpt[j]);
			for (int k = 0; k < 512; k++) {
				if ((directory[k] & kPresent) == 0
					|| (directory[k] & kLargePage) != 0)
					continue;
				visit(directory[k] & kAddressMask, cookie);
				count++;
			}
		}
	}
	return count;
}
