/*
 * Time-stamp counter calibration, and the loader's clock on top of it. The
 * counter's rate comes from CPUID where the processor or the hypervisor
 * states it exactly. Otherwise it is measured against the ACPI
 * power-management timer over the loader's own work, from a sample at the
 * entry to one when the rate is first needed, which takes no waiting; and
 * where that timer is missing or does not serve, against PIT channel 2.
 *
 * PIT ports: 0x43 mode/command, 0x42 channel 2 data, 0x61 bit 0 the gate of
 * channel 2 and bit 1 the speaker (kept off).
 */
#include "cpu.h"

#include <boot/kernel_args.h>

#include <stdio.h>

#include "acpi.h"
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

// The power-management timer's interval is at least this long: one tick
// is 0.28 us, so 8192 ticks (2.3 ms) resolve the rate as finely as the
// PIT's last window of 0x1f00 ticks at 0.84 us. Where the reads around
// the two samples take longer than a 4000th of it, it is made longer, so
// that they cannot move the rate by more than 125 ppm; by at most
// kPmMaxExtraTicks (10 ms), after which the PIT is the quicker way.
const uint32 kPmMinimumTicks = 8192;
const uint64 kPmMaxSpreadShare = 4000;
const uint32 kPmMaxExtraTicks = PM_TIMER_CLOCK_RATE / 100;
// the check of the interval's rate: about 1 ms, agreeing within 1 %, its
// reads at most a 200th of it, as the PIT's windows
const uint32 kPmCheckTicks = PM_TIMER_CLOCK_RATE / 1000;
const uint64 kPmCheckSpreadShare = 200;
// samples taken again where their reads were disturbed
const int kPmAttempts = 4;
// each sample is the one of a few whose counter reads lie closest
const int kPmSampleTries = 4;
// A wait for the timer ends when a counter of this rate would have
// counted the ticks waited for twice over: a timer that does not count
// holds the loader only so long.
const uint64 kMaxCounterRate = 10000000000ULL;


struct TimerSample {
	uint64	counter;	// the middle of the counter reads around the timer's
	uint64	spread;		// counter ticks between those reads
	uint32	timer;
};

acpi_pm_timer sPmTimer;
TimerSample sPmReference;
bool sPmReferenceTaken = false;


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

uint32
read_pm_timer()
{
	uint32 value = port_in32(sPmTimer.port);
	return sPmTimer.bits == 32 ? value : value & 0xffffff;
}


TimerSample
sample_pm_timer()
{
	TimerSample best = {};
	for (int i = 0; i < kPmSampleTries; i++) {
		uint64 before = arch_read_tsc();
		uint32 timer = read_pm_timer();
		uint64 after = arch_read_tsc();
		if (i == 0 || after - before < best.spread)
			best = { before / 2 + after / 2, after - before, timer };
	}
	return best;
}


// Until the timer counted `ticks` since `start`; false when it did not
// within the time that takes at kMaxCounterRate.
bool
wait_for_pm_timer(uint32 start, uint32 ticks)
{
	uint64 limit = (uint64)ticks * 2 * (kMaxCounterRate / PM_TIMER_CLOCK_RATE);
	uint64 begin = arch_read_tsc();
	while (cpu_timer_ticks(start, read_pm_timer(), sPmTimer.bits) < ticks) {
		if (arch_read_tsc() - begin > limit)
			return false;
		cpu_pause();
	}
	return true;
}


// whether the reads around both samples took at most a share-th of the
// interval between them
bool
samples_undisturbed(const TimerSample& start, const TimerSample& end,
	uint64 share)
{
	return (start.spread + end.spread) * share <= end.counter - start.counter;
}


double
rate_between(const TimerSample& start, const TimerSample& end)
{
	uint32 ticks = cpu_timer_ticks(start.timer, end.timer, sPmTimer.bits);
	return ticks != 0 ? (double)(end.counter - start.counter) / ticks : 0.0;
}


// The interval from the entry's sample to now, made long enough, and its
// rate checked by a short measurement against the same timer: which also
// finds a wrap the interval cannot show (a menu left open for seconds) and
// a timer that does not count. Null when it failed, with what went wrong.
const char*
measure_against_pm_timer(TimerSample* _end)
{
	const TimerSample& start = sPmReference;
	uint32 wanted = kPmMinimumTicks;
	double longest = 0.0;
	TimerSample end;
	for (int attempt = 0; ; attempt++) {
		if (!wait_for_pm_timer(start.timer, wanted))
			return "does not count";
		end = sample_pm_timer();
		if (samples_undisturbed(start, end, kPmMaxSpreadShare))
			break;
		if (attempt == kPmAttempts)
			return "was disturbed";
		// long enough for the reads around the samples, at the rate so far
		uint32 ticks = cpu_timer_ticks(start.timer, end.timer, sPmTimer.bits);
		if (longest == 0.0)
			longest = (double)ticks + kPmMaxExtraTicks;
		double needed = (double)(start.spread + end.spread)
			* kPmMaxSpreadShare / rate_between(start, end);
		// and well inside the timer's range, which the wait cannot pass
		if (!(needed <= longest)
			|| needed >= (double)(1ULL << sPmTimer.bits) / 2)
			return "was disturbed";
		wanted = (uint32)needed + 1;
	}

	double checkRate = 0.0;
	for (int attempt = 0; attempt < kPmAttempts; attempt++) {
		TimerSample checkStart = sample_pm_timer();
		if (!wait_for_pm_timer(checkStart.timer, kPmCheckTicks))
			return "does not count";
		TimerSample checkEnd = sample_pm_timer();
		if (samples_undisturbed(checkStart, checkEnd, kPmCheckSpreadShare)) {
			checkRate = rate_between(checkStart, checkEnd);
			break;
		}
	}
	if (checkRate == 0.0)
		return "was disturbed";

	double ratio = rate_between(start, end) / checkRate;
	if (ratio < 0.99 || ratio > 1.01)
		return "disagrees with itself";
	*_end = end;
	return nullptr;
}


void
set_clock(uint64 clockSpeed, uint32 factor)
{
	gKernelArgs.cpu_clock_speed = clockSpeed;
	gTimeConversionFactor = factor;
	gKernelArgs.time_conversion_factor = factor;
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
	sPmReferenceTaken = false;
}


uint32
cpu_time_conversion_factor(uint64 counterDelta, uint64 ticks,
	uint64 clockRate)
{
	// a measurement of many minutes: what the divisor cannot hold goes
	// from both sides alike, at no loss that matters
	while (clockRate != 0 && counterDelta > ~(uint64)0 / clockRate) {
		counterDelta >>= 1;
		ticks >>= 1;
	}

	// (ticks * 10^6 << 32) / (counterDelta * rate), by long division: the
	// dividend has up to 68 bits
	uint64 divisor = counterDelta * clockRate;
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


uint64
cpu_counter_rate(uint64 counterDelta, uint64 ticks, uint64 clockRate)
{
	if (ticks == 0)
		return 0;
	// the remainder is below ticks: its product stays small
	return counterDelta / ticks * clockRate
		+ counterDelta % ticks * clockRate / ticks;
}


uint32
cpu_timer_ticks(uint32 start, uint32 end, uint8 bits)
{
	uint32 mask = bits >= 32 ? 0xffffffff : (1u << bits) - 1;
	return (end - start) & mask;
}


void
cpu_start_calibration()
{
	sPmReferenceTaken = false;
	acpi_init_before_heap();
	if (acpi_find_pm_timer(&sPmTimer) != V_OK)
		return;
	sPmReference = sample_pm_timer();
	sPmReferenceTaken = true;
}


void
cpu_init()
{
	gKernelArgs.cpu_count = 1;

	uint64 rate = cpuid_counter_rate();
	if (rate != 0) {
		// one second's worth of counter ticks against as many PIT ticks
		set_clock(rate, cpu_time_conversion_factor(rate, PIT_CLOCK_RATE,
			PIT_CLOCK_RATE));
		dprintf("time-stamp counter: %lu Hz from CPUID\n",
			(unsigned long)rate);
		return;
	}

	if (sPmReferenceTaken) {
		TimerSample end;
		const char* failure = measure_against_pm_timer(&end);
		if (failure == nullptr) {
			uint64 delta = end.counter - sPmReference.counter;
			uint32 ticks = cpu_timer_ticks(sPmReference.timer, end.timer,
				sPmTimer.bits);
			set_clock(cpu_counter_rate(delta, ticks, PM_TIMER_CLOCK_RATE),
				cpu_time_conversion_factor(delta, ticks,
					PM_TIMER_CLOCK_RATE));
			dprintf("time-stamp counter: %lu Hz against the ACPI PM timer "
				"over %u us\n", (unsigned long)gKernelArgs.cpu_clock_speed,
				(uint32)((uint64)ticks * 1000000 / PM_TIMER_CLOCK_RATE));
			return;
		}
		dprintf("time-stamp counter: the ACPI PM timer at %#x %s, measuring "
			"against the PIT\n", sPmTimer.port, failure);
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
	set_clock(clockSpeed, cpu_time_conversion_factor(slow.counterDelta,
		slow.ticks, PIT_CLOCK_RATE));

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
