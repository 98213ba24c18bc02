/*
 * Timers and the processor: the time-stamp counter, calibrated against the
 * PC interval timer's channel 2, the loader's clock and busy wait, CPUID.
 */
#ifndef KAVRO_UEFI_CPU_H
#define KAVRO_UEFI_CPU_H

#include <support/status.h>

// PIT channel 2 counts at this rate
#define PIT_CLOCK_RATE		1193181

// the results of one CPUID leaf, in this order
struct cpuid_info {
	uint32	eax;
	uint32	ebx;
	uint32	edx;
	uint32	ecx;
};

extern uint32 gTimeConversionFactor;

// Calibrates the time-stamp counter; sets cpu_clock_speed,
// time_conversion_factor and cpu_count = 1.
void cpu_init();
// microseconds of the time-stamp counter (0 before cpu_init)
bigtime_t system_time();
// a time-stamp counter difference in microseconds (0 before cpu_init)
bigtime_t cpu_ticks_to_microseconds(uint64 ticks);
void spin(bigtime_t microseconds);
// the clock uncalibrated again (a new run of the loader in the same process)
void cpu_reset();

// floor(1 000 000 * 2^32 * ticks / (counterDelta * PIT_CLOCK_RATE)): the
// factor that turns time-stamp counter ticks into microseconds in 32.32
// fixed point, from a measurement over `ticks` PIT ticks
uint32 cpu_time_conversion_factor(uint64 counterDelta, uint64 ticks);

status_code get_current_cpuid(cpuid_info* info, uint32 leaf, uint32 subleaf);
uint64 get_eflags();
void set_eflags(uint64 value);

#endif
