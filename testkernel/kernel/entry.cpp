/*
 * Where every processor enters the test kernel, as the loader calls it:
 * entry(kernel_args*, cpu index) on the processor's own stack, interrupts
 * off. The further processors come first (the loader starts them before it
 * enters the kernel on the first one); each records what it found and
 * stops. The first processor waits for them and runs the checks.
 */
#include "kernel.h"

#include "arch.h"
#include "console.h"

EntryState gEntries[MAX_TEST_CPUS];
uint32_t gArrivals;

extern "C" void kernel_entry(kernel_args* args, uint64_t cpu,
	uint64_t stackPointer, uint64_t flags);

// The stack pointer and flags as the loader left them, before any code of
// the compiler's touches either.
__asm__(
	".text\n"
	".globl _start\n"
	".type _start, @function\n"
	"_start:\n"
	"	mov %rsp, %rdx\n"
	"	pushfq\n"
	"	pop %rcx\n"
	// at entry the stack holds the return address: 8 below a 16-byte
	// boundary, so 8 more make the call below a proper one
	"	sub $8, %rsp\n"
	"	call kernel_entry\n"
	"1:	cli\n"
	"	hlt\n"
	"	jmp 1b\n"
	".size _start, . - _start\n");


extern "C" void
kernel_entry(kernel_args* args, uint64_t cpu, uint64_t stackPointer,
	uint64_t flags)
{
	EntryState state;
	state.index = cpu;
	state.args = (uint64_t)args;
	state.stackPointer = stackPointer;
	state.flags = flags;
	state.cs = read_cs();
	state.ss = read_ss();
	state.ds = read_ds();
	state.es = read_es();
	state.fs = read_fs();
	state.gs = read_gs();
	state.apicId = current_apic_id();

	install_exception_handlers();

	if (cpu != 0) {
		if (cpu < MAX_TEST_CPUS) {
			EntryState& slot = gEntries[cpu];
			uint32_t visits = __atomic_fetch_add(&slot.visits, 1,
				__ATOMIC_ACQ_REL);
			if (visits == 0) {
				state.visits = 1;
				slot = state;
			}
		}
		__atomic_fetch_add(&gArrivals, 1, __ATOMIC_RELEASE);
		halt_forever();
	}

	state.visits = 1;
	gEntries[0] = state;
	run_test_kernel(args);
}
