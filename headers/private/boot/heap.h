/* The loader heap: all temporary memory until the kernel is entered. */
#ifndef KAVRO_BOOT_HEAP_H
#define KAVRO_BOOT_HEAP_H

#include <support/status.h>

struct stage2_args;

// requests of this many bytes or more (after rounding) bypass the main region
#define HEAP_LARGE_ALLOCATION_THRESHOLD 16384

status_code heap_init(stage2_args* args);
void heap_release(stage2_args* args);
void heap_print_statistics();
// "heap balance: N allocations, M frees, K still allocated" in the log
void heap_print_balance();
uint32 heap_available();

// bookkeeping for tests and the hand-off leak check
struct heap_statistics {
	uint64	available;		// sAvailable
	uint64	max_heap_size;	// sMaxHeapSize
	uint64	max_heap_usage;	// sMaxHeapUsage
	uint32	free_chunks;
	uint32	large_allocations;
	// successful mallocs (and reallocs that moved) and frees of non-null
	// pointers since the start; the difference is what is still allocated
	uint64	allocations;
	uint64	frees;
};
void heap_get_statistics(heap_statistics* statistics);

#endif
