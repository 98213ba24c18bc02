/*
 * Timers and the processor: the time-stamp counter, calibrated against the
 * ACPI power-management timer over the loader's own work or against the PC
 * interval timer's channel 2, the loader's clock and busy wait, CPUID.
 */
#ifndef KAVRO_UEFI_CPU_H
#define KAVRO_UEFI_CPU_H

#include <support/status.h>

// PIT channel 2 counts at this rate
#define PIT_CLOCK_RATE		1193181
// and the ACPI power-management timer at this one
#define PM_TIMER_CLOCK_RATE	3579545

// the results of one CPUID leaf, in this order
struct cpuid_info {
	uint32	eax;
	uint32	ebx;
	uint32	edx;
	uint32	ecx;
};

extern uint32 gTimeConversionFactor;

// At the loader's entry: finds the ACPI tables (acpi_init_before_heap) and
// the power-management timer, and takes the first sample against it, so
// that the loader's own work until cpu_init is the calibration's interval.
void cpu_start_calibration();
// Calibrates the time-stamp counter; sets cpu_clock_speed,
// time_conversion_factor and cpu_count = 1. The rate CPUID states comes
// first, then the interval since cpu_start_calibration against the
// power-management timer, then PIT channel 2 where that does not serve.
void cpu_init();
// microseconds of the time-stamp counter (0 before cpu_init)
bigtime_t system_time();
// a time-stamp counter difference in microseconds (0 before cpu_init)
bigtime_t cpu_ticks_to_microseconds(uint64 ticks);
void spin(bigtime_t microseconds);
// the clock uncalibrated again (a new run of the loader in the same process)
void cpu_reset();

// floor(1 000 000 * 2^32 * ticks / (counterDelta * clockRate)): the
// factor that turns time-stamp counter ticks into microseconds in 32.32
// fixed point, from a measurement over `ticks` ticks of a clock of
// clockRate Hz (0xffffffff where it does not fit)
uint32 cpu_time_conversion_factor(uint64 counterDelta, uint64 ticks,
	uint64 clockRate);
// counterDelta * clockRate / ticks, the counter's rate in Hz (0 for 0 ticks)
uint64 cpu_counter_rate(uint64 counterDelta, uint64 ticks, uint64 clockRate);
// The ticks a timer of `bits` bits (24 or 32) counted from start to end,
// across at most one wrap; bits above the width are not the count's.
uint32 cpu_timer_ticks(uint32 start, uint32 end, uint8 bits);

status_code get_current_cpuid(cpuid_info* info, uint32 leaf, uint32 subleaf);
uint64 get_eflags();
void set_eflags(uint64 value);

#endif
