/*
 * The processor under the host build's platform code: a simulated clock
 * that advances with every port access, counter read and pause, the
 * time-stamp counter and PIT channel 2 running on it, CPUID answers a test
 * may set, control-register writes recorded, and the kernel entry handed to
 * a hook of the test (which must not return, e.g. longjmp).
 */
#ifndef KAVRO_FAKEFW_FAKE_CPU_H
#define KAVRO_FAKEFW_FAKE_CPU_H

#include <stdint.h>

namespace fake_cpu {

// what each simulated step costs, in nanoseconds
const uint64_t kPortAccessTime = 1000;
const uint64_t kCounterReadTime = 20;
const uint64_t kPauseTime = 1000;

struct KernelEntry {
	int			count = 0;
	uint64_t	pageRoot = 0;
	uint64_t	gdtrAddress = 0;
	uint8_t		gdtr[10] = {};
	uint64_t	entry = 0;
	uint64_t	stackTop = 0;
	uint64_t	arguments = 0;
};

// the defaults: 2 GHz, a local APIC in CPUID leaf 1, no hooks
void Reset();

void SetCounterRate(uint64_t hertz);
uint64_t Nanoseconds();
void Advance(uint64_t nanoseconds);

void SetCpuid(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx,
	uint32_t ecx, uint32_t edx);

uint64_t LastCR0();
const KernelEntry& LastKernelEntry();
void SetKernelEntryHook(void (*hook)(void* cookie), void* cookie);
// called on every pause (the loader's wait loops)
void SetPauseHook(void (*hook)(void* cookie), void* cookie);

// called on every read of the time-stamp counter, before the clock is read
// (a test stops the processor there for a while)
void SetCounterReadHook(void (*hook)(void* cookie), void* cookie);

// a pause of the processor (cpu_pause)
void Pause();

// PIT channel 2 (fake_ports.cpp): its counter at the current time
uint16_t PitCount();

// The ACPI power-management timer (fake_ports.cpp), read as 32 bits from
// its port: counting at `hertz` (0: stopped) from `start` at simulated
// time 0, in `bits` bits. Reset puts it at 0x608, 24 bits, 3 579 545 Hz;
// only a FADT that names the port (AcpiTables::FadtBody) lets the loader
// find it.
void SetPmTimer(uint16_t port, uint8_t bits, uint64_t hertz, uint32_t start);
void ResetPmTimer();
uint32_t PmTimerCount();

}	// namespace fake_cpu

#endif
