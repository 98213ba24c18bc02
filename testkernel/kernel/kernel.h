/* The test kernel's shared state and its parts. */
#ifndef KAVRO_TESTKERNEL_KERNEL_H
#define KAVRO_TESTKERNEL_KERNEL_H

#include <boot/kernel_args.h>
#include <boot/preloaded_image.h>

#include <stdint.h>

#define MAX_TEST_CPUS	64

// What one processor found when it entered.
struct EntryState {
	uint64_t	index;
	uint64_t	args;
	uint64_t	stackPointer;
	uint64_t	flags;
	uint16_t	cs, ss, ds, es, fs, gs;
	uint32_t	apicId;
	// entries with this index: more than one is a fault of the loader's
	uint32_t	visits;
};

// by processor index; written by each processor once
extern EntryState gEntries[MAX_TEST_CPUS];
// further processors that entered, whatever their index
extern uint32_t gArrivals;

void install_exception_handlers();

// The first processor's work: checks, report, memory dump, end of the run.
[[noreturn]] void run_test_kernel(kernel_args* args);

// The memory the record reaches, as "mem" lines.
void dump_memory(const kernel_args* args);

#endif
