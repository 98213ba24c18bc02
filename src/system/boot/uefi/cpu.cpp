/*
 * Time-stamp counter calibration, and the loader's clock on top of it. The
 * counter's rate comes from CPUID where the processor or the hypervisor
 * states it exactly; otherwise it is measured against PIT channel 2.
 *
 * PIT ports: 0x43 mode/command, 0x42 channel 2 data, 0x61 bit 0 the gate of
 * channel 2 and bit 1 the speaker (kept off).
 */
#include "cpu.h"

#include <boot/kernel_args.h>

#include <stdio.h>

#include "arch_cpu.h"
#include "port_io.h"

uint32 gTimeConversionFactor = 0;

namespace {

const uint16 kPitControl = 0x43;
const uint16 kPitChannel2 = 0x42;
const uint16 kPitGatePort = 0x61;
const uint8 kGate = 0x01;
const uint8 kSpeaker = 0x02;
// channel 2, low then high byte, mode 0, binary
const uint8 kChannel2Mode0 = 0xb0;
const uint8 kLatchChannel2 = 0x80;

const int kMaxAttempts = 20;

// CPUID leaves that state the counter's rate: the time-stamp counter and
// core crystal leaf (TSC = crystal * ebx / eax), and the hypervisors' timing
// leaf (eax: the counter's rate in kHz)
const uint32 kTscCrystalLeaf = 0x15;
const uint32 kHypervisorLeaves = 0x40000000;
const uint32 kHypervisorTimingLeaf = 0x40000010;
const uint32 kHypervisorPresent = 1u << 31;


// the counter ticks that the reads around the PIT's two readings took may
// be at most this part of the window measured
const uint64 kMaxUncertaintyShare = 200;


struct Measurement {
	uint64	counterDelta;
	uint64	ticks;
	double	rate;
	// counter ticks between the reads just before and just after the PIT's
	// readings at both ends
	uint64	uncertainty;
};


// One PIT reading, with the time-stamp counter read just before and just
// after it: the processor may be stopped anywhere (a host's scheduler
// under an emulated one, an SMI), and a stop between a reading and the
// counter's read would move the window's end by its length.
uint16
read_latched_count(uint8* _high, uint64* _before, uint64* _after)
{
	*_before = arch_read_tsc();
	port_out8(kPitControl, kLatchChannel2);
	uint8 low = port_in8(kPitChannel2);
	uint8 high = port_in8(kPitChannel2);
	*_after = arch_read_tsc();
	*_high = high;
	return (uint16)(high << 8 | low);
}


// Counts time-stamp counter ticks while the PIT counts from the first
// reading with a high byte of 0xff down to one with a high byte of at most
// endHigh.
Measurement
measure(uint8 endHigh)
{
	port_out8(kPitControl, kChannel2Mode0);
	port_out8(kPitChannel2, 0xff);
	port_out8(kPitChannel2, 0xff);
	port_in8(kPitChannel2);
	port_in8(kPitChannel2);

	uint8 high;
	uint16 count;
	uint64 startBefore, startAfter;
	do {
		count = read_latched_count(&high, &startBefore, &startAfter);
	} while (high != 0xff);
	uint8 startLow = count & 0xff;

	uint64 endBefore, endAfter;
	do {
		count = read_latched_count(&high, &endBefore, &endAfter);
	} while (high > endHigh);

	// each reading is taken at the middle of the reads around it
	Measurement measurement;
	measurement.ticks = (uint16)(0xff00 + startLow - count);
	measurement.counterDelta = endBefore / 2 + endAfter / 2
		- (startBefore / 2 + startAfter / 2);
	measurement.uncertainty = (startAfter - startBefore)
		+ (endAfter - endBefore);
	measurement.rate = measurement.ticks != 0
		? (double)measurement.counterDelta / measurement.ticks : 0.0;
	return measurement;
}


bool
close_enough(const Measurement& a, const Measurement& b)
{
	if (b.rate == 0.0)
		return false;
	double ratio = a.rate / b.rate;
	return ratio >= 0.99 && ratio <= 1.01;
}


bool
undisturbed(const Measurement& measurement)
{
	return measurement.uncertainty * kMaxUncertaintyShare
		<= measurement.counterDelta;
}


// Two measurements that agree, or the last pair after kMaxAttempts; when
// the second is the one the rate is taken from, it must also not have been
// disturbed at its ends.
int
measure_pair(uint8 firstEnd, uint8 secondEnd, bool final,
	Measurement* _second)
{
	int attempts = 0;
	while (true) {
		attempts++;
		Measurement first = measure(firstEnd);
		*_second = measure(secondEnd);
		if ((close_enough(first, *_second)
				&& (!final || undisturbed(*_second)))
			|| attempts >= kMaxAttempts)
			return attempts;
	}
}

// The counter's rate in Hertz as CPUID states it, or 0 where it does not. A
// leaf that names no crystal frequency (ecx 0) says nothing exact.
uint64
cpuid_counter_rate()
{
	cpuid_info info;
	get_current_cpuid(&info, 0, 0);
	if (info.eax >= kTscCrystalLeaf) {
		get_current_cpuid(&info, kTscCrystalLeaf, 0);
		if (info.eax != 0 && info.ebx != 0 && info.ecx != 0)
			return (uint64)info.ecx * info.ebx / info.eax;
	}

	get_current_cpuid(&info, 1, 0);
	if ((info.ecx & kHypervisorPresent) == 0)
		return 0;
	get_current_cpuid(&info, kHypervisorLeaves, 0);
	if (info.eax < kHypervisorTimingLeaf)
		return 0;
	get_current_cpuid(&info, kHypervisorTimingLeaf, 0);
	return (uint64)info.eax * 1000;
}

}	// namespace


void
cpu_reset()
{
	gTimeConversionFactor = 0;
}


uint32
cpu_time_conversion_factor(uint64 counterDelta, uint64 ticks)
{
	// (ticks * 10^6 << 32) / (counterDelta * rate), by long division: the
	// dividend has up to 68 bits
	uint64 divisor = counterDelta * PIT_CLOCK_RATE;
	uint64 high = ticks * 1000000;
	if (divisor == 0)
		return 0;
	uint64 quotient = high / divisor;
	uint64 remainder = high % divisor;
	for (int bit = 0; bit < 32; bit++) {
		bool carry = (remainder >> 63) != 0;
		remainder <<= 1;
		quotient <<= 1;
		if (carry || remainder >= divisor) {
			remainder -= divisor;
			quotient |= 1;
		}
	}
	return quotient > 0xffffffff ? 0xffffffff : (uint32)quotient;
}


void
cpu_init()
{
	gKernelArgs.cpu_count = 1;

	uint64 rate = cpuid_counter_rate();
	if (rate != 0) {
		// one second's worth of counter ticks against as many PIT ticks
		gKernelArgs.cpu_clock_speed = rate;
		gTimeConversionFactor = cpu_time_conversion_factor(rate,
			PIT_CLOCK_RATE);
		gKernelArgs.time_conversion_factor = gTimeConversionFactor;
		dprintf("time-stamp counter: %lu Hz from CPUID\n",
			(unsigned long)rate);
		return;
	}

	uint8 gate = port_in8(kPitGatePort);
	port_out8(kPitGatePort, (gate & ~kSpeaker) | kGate);

	// Windows of 1.6 and 3.3 ms, then 3.3 and 6.6 ms: a PIT tick is 0.84 us,
	// so the last one resolves the rate to about 0.01 %, and the pairs only
	// have to agree within 1 %. Longer windows gain nothing but time. The
	// last one is measured again when the reads around its end readings lie
	// more than 0.5 % of it apart: a processor stopped there for a while
	// (a loaded host) then moves the rate by at most 0.25 %.
	Measurement slow;
	int quickAttempts = measure_pair(0xf8, 0xf0, false, &slow);
	int slowAttempts = measure_pair(0xf0, 0xe0, true, &slow);

	uint64 clockSpeed = slow.ticks != 0
		? slow.counterDelta * PIT_CLOCK_RATE / slow.ticks : 0;
	gKernelArgs.cpu_clock_speed = clockSpeed;
	gTimeConversionFactor = cpu_time_conversion_factor(slow.counterDelta,
		slow.ticks);
	gKernelArgs.time_conversion_factor = gTimeConversionFactor;

	if (quickAttempts > 1)
		dprintf("needed %u quick samples for TSC calibration\n", quickAttempts);
	if (slowAttempts > 1)
		dprintf("needed %u slow samples for TSC calibration\n", slowAttempts);

	port_out8(kPitGatePort, port_in8(kPitGatePort) & ~kGate);
}


bigtime_t
cpu_ticks_to_microseconds(uint64 ticks)
{
	uint64 low = ticks & 0xffffffff;
	uint64 high = ticks >> 32;
	return ((low * gTimeConversionFactor) >> 32)
		+ high * gTimeConversionFactor;
}


bigtime_t
system_time()
{
	return cpu_ticks_to_microseconds(arch_read_tsc());
}


void
spin(bigtime_t microseconds)
{
	// without a calibrated clock there is nothing to wait for
	if (gTimeConversionFactor == 0)
		return;
	bigtime_t start = system_time();
	while (system_time() - start < microseconds)
		cpu_pause();
}


status_code
get_current_cpuid(cpuid_info* info, uint32 leaf, uint32 subleaf)
{
	arch_cpuid(leaf, subleaf, &info->eax, &info->ebx, &info->ecx, &info->edx);
	return V_OK;
}


uint64
get_eflags()
{
	return arch_read_flags();
}


void
set_eflags(uint64 value)
{
	arch_write_flags(value);
}
