/*
 * The processor instructions the platform layer needs beyond port I/O.
 * The UEFI application executes them (arch_cpu.cpp); the host build gets
 * a simulation from the firmware substitute (tools/fakefw/fake_cpu.cpp),
 * with a time-stamp counter that runs with the simulated PIT.
 */
#ifndef KAVRO_UEFI_ARCH_CPU_H
#define KAVRO_UEFI_ARCH_CPU_H

#include <support/types.h>

#ifdef __cplusplus
extern "C" {
#endif

uint64 arch_read_tsc(void);
void arch_cpuid(uint32 leaf, uint32 subleaf, uint32* _eax, uint32* _ebx,
	uint32* _ecx, uint32* _edx);
uint64 arch_read_flags(void);
void arch_write_flags(uint64 flags);
void arch_write_cr0(uint64 value);
// count / 16 rounds of 16 register-clearing instructions and a loop
void arch_execute_n_instructions(uint32 count);

// Switches to pageRoot, loads the descriptor table from gdtr (a 10-byte
// register image), CS 0x08, SS 0x10, the data segments 0, the stack and
// flags 0x2, and calls entry(arguments, 0). Does not return.
void arch_enter_kernel(uint64 pageRoot, const void* gdtr, uint64 entry,
	uint64 stackTop, uint64 arguments) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
