// Time-stamp counter calibration against the simulated ACPI power-management
// timer and PIT of the firmware substitute, and the clock built on it.
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <gtest/gtest.h>
#include <host_reset.h>

#include <string>

#include "acpi.h"
#include "acpi_tables.h"
#include "cpu.h"
#include "fake_cpu.h"
#include "fake_ports.h"
#include "test_environment.h"

namespace {

const uint64_t kPmRate = 3579545;

// floor(ticks * 10^6 * 2^32 / (counter * rate)), by the host's 128 bits
uint64_t
expected_factor(uint64_t counter, uint64_t ticks, uint64_t rate)
{
	unsigned __int128 numerator = (unsigned __int128)ticks * 1000000 << 32;
	return (uint64_t)(numerator / ((unsigned __int128)counter * rate));
}


std::string
loader_log()
{
	return platform_debug_get_log_buffer(nullptr);
}


bool
pit_used()
{
	for (const FakePortWrite& write : fake_port_writes()) {
		if (write.port == 0x43)
			return true;
	}
	return false;
}

}	// namespace


TEST(CpuTest, ConversionFactorIsTheFlooredFixedPointQuotient)
{
	struct Case {
		const char*	name;
		uint64_t	counter;
		uint64_t	ticks;
		uint64_t	rate;
		double		tolerance;	// relative, where the operands were cut
	};
	const Case cases[] = {
		// a whole second of a 2 GHz counter: floor(10^6 * 2^32 / 2 * 10^9)
		{ "2 GHz", 2000000000, 1193181, 1193181, 0 },
		{ "1 GHz", 1000000000, 1193181, 1193181, 0 },
		{ "3.7 GHz over 0x7f00 ticks", 3700000000ULL * 0x7f00 / 1193181, 0x7f00,
			1193181, 0 },
		{ "slow counter, many ticks", 12345, 0xffff, 1193181, 0 },
		{ "one tick", 1, 1, 1193181, 0 },
		{ "PM timer, 80 ms at 2.9 GHz", 232000000, 286364, kPmRate, 0 },
		{ "PM timer, the whole 24 bits at 5 GHz", 5000000000ULL * 0xffffff
			/ kPmRate, 0xffffff, kPmRate, 0 },
		// 32 bits of the timer at 5 GHz: counter * rate needs 65 bits
		{ "PM timer, the whole 32 bits at 5 GHz", 5000000000ULL * 0xffffffffULL
			/ kPmRate, 0xffffffff, kPmRate, 1e-9 },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		uint64_t expected = expected_factor(test.counter, test.ticks,
			test.rate);
		if (expected > 0xffffffff)
			expected = 0xffffffff;
		uint32_t factor = cpu_time_conversion_factor(test.counter, test.ticks,
			test.rate);
		if (test.tolerance == 0) {
			EXPECT_EQ(factor, expected);
		} else {
			EXPECT_NEAR((double)factor, (double)expected,
				expected * test.tolerance + 1);
		}
	}
	EXPECT_EQ(cpu_time_conversion_factor(2000000000, 1193181, 1193181),
		2147483u);
	EXPECT_EQ(cpu_time_conversion_factor(0, 100, 1193181), 0u);
}


// The counter's rate from a measurement, exact to the Hertz where the
// host's 128 bits say so; the timer's ticks across its wrap at either
// width, whatever the bits above a 24-bit count hold.
TEST(CpuTest, RateArithmeticAcrossTheTimersWrap)
{
	struct RateCase {
		uint64_t	counter;
		uint64_t	ticks;
		uint64_t	rate;
	};
	const RateCase rates[] = {
		{ 232000000, 286364, kPmRate },
		{ 5000000000ULL * 0xffffffffULL / kPmRate, 0xffffffff, kPmRate },
		{ 12345, 0xffff, 1193181 },
		{ 999, 1000, kPmRate },
	};
	for (const RateCase& test : rates) {
		SCOPED_TRACE(test.counter);
		EXPECT_EQ(cpu_counter_rate(test.counter, test.ticks, test.rate),
			(uint64_t)((unsigned __int128)test.counter * test.rate
				/ test.ticks));
	}
	EXPECT_EQ(cpu_counter_rate(1000, 0, kPmRate), 0u);

	struct TickCase {
		const char*	name;
		uint32_t	start;
		uint32_t	end;
		uint8_t		bits;
		uint32_t	ticks;
	};
	const TickCase ticks[] = {
		{ "24 bits", 0x100, 0x4100, 24, 0x4000 },
		{ "24 bits across the wrap", 0xfffff0, 0x10, 24, 0x20 },
		{ "24 bits, upper byte set", 0xab0000f0, 0xcd000100, 24, 0x10 },
		{ "24 bits, none counted", 0x123456, 0x123456, 24, 0 },
		{ "32 bits", 0x100, 0x01000100, 32, 0x01000000 },
		{ "32 bits across the wrap", 0xfffffff0, 0x10, 32, 0x20 },
		{ "32 bits past 24", 0xfffff0, 0x01000010, 32, 0x20 },
	};
	for (const TickCase& test : ticks) {
		SCOPED_TRACE(test.name);
		EXPECT_EQ(cpu_timer_ticks(test.start, test.end, test.bits),
			test.ticks);
	}
}


TEST(CpuTest, CalibrationFindsTheCounterRate)
{
	for (uint64_t rate : { 1000000000ULL, 2500000000ULL, 3700000000ULL }) {
		SCOPED_TRACE(rate);
		TestEnvironment environment(false);
		fake_cpu::SetCounterRate(rate);
		fake_port_writes().clear();

		cpu_init();

		uint64_t measured = gKernelArgs.cpu_clock_speed;
		// Calibration may be off by 0.2 percent, which is 5 MHz at 2.5 GHz.
		EXPECT_NEAR((double)measured, (double)rate, rate * 0.002);
		EXPECT_EQ(gKernelArgs.time_conversion_factor, gTimeConversionFactor);
		EXPECT_NEAR((double)gTimeConversionFactor,
			(double)(1000000ULL << 32) / rate,
			(double)(1000000ULL << 32) / rate * 0.002);
		EXPECT_EQ(gKernelArgs.cpu_count, 1u);

		// the speaker stays off; the gate is closed again at the end
		uint8_t gate = 0xff;
		// On port 0x61, bit 0 is the gate of PIT channel 2 and bit 1 the speaker. Since gate
		// starts as 0xff, the last check also fails if the port was never written.
		for (const FakePortWrite& write : fake_port_writes()) {
			if (write.port == 0x61) {
				EXPECT_EQ(write.value & 0x02, 0);
				gate = write.value;
			}
		}
		EXPECT_EQ(gate & 0x01, 0);
	}
}


// The processor stopped for a while (a loaded host's scheduler) right after
// the reading that ends the last window: less than what the pairs' 1 %
// agreement notices, but as much as the kernel allows for the whole error.
// That window is measured again.
TEST(CpuTest, CalibrationIsNotMovedByAStopAtTheWindowsEnd)
{
	TestEnvironment environment(false);
	const uint64_t kRate = 2500000000ULL;
	fake_cpu::SetCounterRate(kRate);

	struct Stop {
		uint16_t	last = 0xffff;
		int			count = 0;
	} stop;
	// once, at the first counter read after the PIT passed the end of the
	// last window (0xe0ff)
	fake_cpu::SetCounterReadHook([](void* cookie) {
		Stop& stop = *(Stop*)cookie;
		uint16_t count = fake_cpu::PitCount();
		if (stop.count == 0 && count <= 0xe0ff && stop.last > 0xe0ff) {
			stop.count++;
			fake_cpu::Advance(60000);
		}
		stop.last = count;
	}, &stop);

	cpu_init();
	fake_cpu::SetCounterReadHook(nullptr, nullptr);
	EXPECT_EQ(stop.count, 1);
	EXPECT_NEAR((double)gKernelArgs.cpu_clock_speed, (double)kRate,
		kRate * 0.0025);
}


TEST(CpuTest, SystemTimeAndSpinFollowTheCounter)
{
	TestEnvironment environment(false);
	fake_cpu::SetCounterRate(2000000000);
	EXPECT_EQ(system_time(), 0);		// not calibrated yet
	spin(1000);							// returns without a clock

	cpu_init();
	bigtime_t start = system_time();
	// The step is in nanoseconds: 10^9 of them are the 1000000 microseconds expected. As counts at
	// 2 GHz they would be only half a second.
	fake_cpu::Advance(1000000000);
	EXPECT_NEAR((double)(system_time() - start), 1000000.0, 2000.0);

	uint64_t before = fake_cpu::Nanoseconds();
	spin(5000);
	// 5000 microseconds are 5000000 ns. The lower bound allows 10 microseconds less, the 0.2
	// percent calibration tolerance, and the upper one 100 microseconds more.
	EXPECT_GE(fake_cpu::Nanoseconds() - before, 4990000u);
	EXPECT_LT(fake_cpu::Nanoseconds() - before, 5100000u);

	before = fake_cpu::Nanoseconds();
	spin(0);
	EXPECT_LT(fake_cpu::Nanoseconds() - before, 1000u);
}


// Where CPUID states the counter's rate exactly, it is taken without a PIT
// measurement; a leaf that names no crystal, or a hypervisor leaf out of
// range, leaves it to the PIT.
TEST(CpuTest, CounterRateFromCpuidWhereItIsStated)
{
	struct Case {
		const char*	name;
		uint32_t	maxLeaf;
		uint32_t	crystal[3];		// eax, ebx, ecx of leaf 0x15
		bool		hypervisor;
		uint32_t	hypervisorMaxLeaf;
		uint32_t	kiloHertz;		// eax of leaf 0x40000010
		uint64_t	expected;		// 0: measured against the PIT
	};
	const Case cases[] = {
		{ "crystal leaf", 0x16, { 2, 250, 24000000 }, false, 0, 0,
			3000000000ULL },
		{ "crystal leaf without a crystal", 0x16, { 2, 250, 0 }, false, 0, 0,
			0 },
		{ "crystal leaf beyond the highest leaf", 0x14, { 2, 250, 24000000 },
			false, 0, 0, 0 },
		{ "hypervisor timing leaf", 0xd, {}, true, 0x40000010, 2893000,
			2893000000ULL },
		{ "hypervisor without a timing leaf", 0xd, {}, true, 0x40000001,
			2893000, 0 },
		{ "timing leaf without a hypervisor", 0xd, {}, false, 0x40000010,
			2893000, 0 },
	};
	const uint64_t kMeasuredRate = 2500000000ULL;
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		TestEnvironment environment(false);
		fake_cpu::SetCounterRate(kMeasuredRate);
		fake_cpu::SetCpuid(0, 0, test.maxLeaf, 0, 0, 0);
		fake_cpu::SetCpuid(0x15, 0, test.crystal[0], test.crystal[1],
			test.crystal[2], 0);
		fake_cpu::SetCpuid(1, 0, 0, 0, test.hypervisor ? 1u << 31 : 0,
			1u << 9);
		fake_cpu::SetCpuid(0x40000000, 0, test.hypervisorMaxLeaf, 0, 0, 0);
		fake_cpu::SetCpuid(0x40000010, 0, test.kiloHertz, 0, 0, 0);
		fake_port_writes().clear();

		cpu_init();

		uint64_t rate = test.expected != 0 ? test.expected : kMeasuredRate;
		if (test.expected != 0) {
			EXPECT_EQ(gKernelArgs.cpu_clock_speed, test.expected);
			EXPECT_TRUE(fake_port_writes().empty());
		} else {
			EXPECT_NEAR((double)gKernelArgs.cpu_clock_speed, (double)rate,
				rate * 0.002);
			EXPECT_FALSE(fake_port_writes().empty());
		}
		EXPECT_EQ(gKernelArgs.time_conversion_factor, gTimeConversionFactor);
		EXPECT_NEAR((double)gTimeConversionFactor,
			(double)(1000000ULL << 32) / rate,
			(double)(1000000ULL << 32) / rate * 0.002);
		EXPECT_EQ(gKernelArgs.cpu_count, 1u);
	}
}


namespace {

enum class Clock { kPmTimer, kPit, kCpuid };

// How a test's machine runs from the loader's entry to cpu_init.
struct Machine {
	bool				acpi = true;
	bool				fadt = true;
	AcpiTables::Fadt	fadtFields;
	uint8_t				timerBits = 24;
	uint64_t			timerHertz = kPmRate;
	uint32_t			timerStart = 0;
	// simulated time between the entry's sample and cpu_init
	uint64_t			interval = 80000000;
	// counter reads at the entry that a stop of this long precedes (the
	// first n of them; -1 every one)
	int					stoppedReads = 0;
	uint64_t			stop = 200000;
	bool				cpuidRate = false;
};


struct Stopper {
	int			left;
	uint64_t	stop;
};


// Boots the clock as efi_main and the hand-off do: the first sample at the
// entry, the loader's work (simulated time), then cpu_init. Returns the
// simulated nanoseconds cpu_init took.
uint64_t
run_calibration(TestEnvironment& environment, const Machine& machine,
	uint64_t counterRate)
{
	fake_cpu::SetCounterRate(counterRate);
	fake_cpu::SetPmTimer(0x608, machine.timerBits, machine.timerHertz,
		machine.timerStart);
	if (machine.cpuidRate) {
		// the hypervisor's timing leaf
		fake_cpu::SetCpuid(1, 0, 0, 0, 1u << 31, 1u << 9);
		fake_cpu::SetCpuid(0x40000000, 0, 0x40000010, 0, 0, 0);
		fake_cpu::SetCpuid(0x40000010, 0, (uint32_t)(counterRate / 1000), 0,
			0, 0);
	}
	if (machine.acpi) {
		AcpiTables tables(environment.Firmware());
		std::vector<uint64_t> list = { tables.AddTable("HPET",
			AcpiTables::HpetBody(0xfed00000)) };
		if (machine.fadt) {
			list.push_back(tables.AddTable("FACP",
				AcpiTables::FadtBody(machine.fadtFields)));
		}
		tables.OfferTables(list);
	}

	Stopper stopper = { machine.stoppedReads, machine.stop };
	fake_cpu::SetCounterReadHook([](void* cookie) {
		Stopper& stopper = *(Stopper*)cookie;
		if (stopper.left == 0)
			return;
		if (stopper.left > 0)
			stopper.left--;
		fake_cpu::Advance(stopper.stop);
	}, &stopper);
	cpu_start_calibration();
	fake_cpu::SetCounterReadHook(nullptr, nullptr);

	fake_cpu::Advance(machine.interval);
	fake_port_writes().clear();
	uint64_t before = fake_cpu::Nanoseconds();
	cpu_init();
	return fake_cpu::Nanoseconds() - before;
}


uint64_t
logged_interval()
{
	std::string log = loader_log();
	const char* kOver = "against the ACPI PM timer over ";
	size_t at = log.find(kOver);
	return at == std::string::npos ? 0
		: strtoull(log.c_str() + at + strlen(kOver), nullptr, 10);
}

}	// namespace


// The interval from the entry to the first need of the rate is the
// measurement: over 80 ms of the loader's work it costs the hand-off only
// the 1 ms check; an interval shorter than 8192 ticks of the timer (a fast
// machine) is waited out to that length.
TEST(CpuTest, CalibrationAgainstThePmTimerOverTheLoadersWork)
{
	struct Case {
		const char*	name;
		uint64_t	interval;
		uint8_t		bits;
		uint64_t	minimumMicroseconds;
		uint64_t	maximumCost;		// of cpu_init, simulated ns
	};
	const Case cases[] = {
		{ "80 ms", 80000000, 24, 80000, 1500000 },
		{ "80 ms, 32 bits", 80000000, 32, 80000, 1500000 },
		{ "100 us", 100000, 24, 2288, 12000000 },
	};
	for (const Case& test : cases) {
		for (uint64_t rate : { 1000000000ULL, 2500000000ULL, 3700000000ULL }) {
			SCOPED_TRACE(std::string(test.name) + ", " + std::to_string(rate));
			TestEnvironment environment(false);
			Machine machine;
			machine.interval = test.interval;
			machine.timerBits = test.bits;
			if (test.bits == 32)
				machine.fadtFields.flags = 1u << 8;
			uint64_t cost = run_calibration(environment, machine, rate);

			EXPECT_FALSE(pit_used());
			EXPECT_NEAR((double)gKernelArgs.cpu_clock_speed, (double)rate,
				rate * 20e-6);
			EXPECT_EQ(gKernelArgs.time_conversion_factor, gTimeConversionFactor);
			EXPECT_NEAR((double)gTimeConversionFactor,
				(double)(1000000ULL << 32) / rate,
				(double)(1000000ULL << 32) / rate * 20e-6 + 1);
			EXPECT_EQ(gKernelArgs.cpu_count, 1u);
			EXPECT_GE(logged_interval(), test.minimumMicroseconds)
				<< loader_log();
			EXPECT_LT(cost, test.maximumCost);
		}
	}
}


// Whenever the timer cannot be trusted, the PIT measures as before; where
// CPUID states the rate, neither is asked.
TEST(CpuTest, CalibrationFallsBackToThePit)
{
	struct Case {
		const char*	name;
		Machine		machine;
		Clock		clock;
		const char*	reason;		// logged before the PIT's measurement
	};
	auto machine = [](auto change) {
		Machine machine;
		change(machine);
		return machine;
	};
	const Case cases[] = {
		{ "the timer serves", Machine(), Clock::kPmTimer, nullptr },
		{ "no ACPI tables", machine([](Machine& m) { m.acpi = false; }),
			Clock::kPit, nullptr },
		{ "no FADT", machine([](Machine& m) { m.fadt = false; }), Clock::kPit,
			nullptr },
		{ "a FADT without a timer", machine([](Machine& m) {
			m.fadtFields.timerBlock = 0;
			m.fadtFields.extendedBlock = 0; }), Clock::kPit, nullptr },
		{ "a hardware-reduced machine", machine([](Machine& m) {
			m.fadtFields.flags = 1u << 20; }), Clock::kPit, nullptr },
		{ "a timer that stands still", machine([](Machine& m) {
			m.timerHertz = 0; }), Clock::kPit, "does not count" },
		{ "nothing at the FADT's port", machine([](Machine& m) {
			m.fadtFields.timerBlock = 0xb008;
			m.fadtFields.extendedBlock = 0xb008; }), Clock::kPit,
			"does not count" },
		{ "24 bits wrapped (a menu open for 5 s)", machine([](Machine& m) {
			m.interval = 5000000000ULL; m.timerStart = 0xfff000; }),
			Clock::kPit, "disagrees with itself" },
		{ "32 bits over the same 5 s", machine([](Machine& m) {
			m.interval = 5000000000ULL; m.timerStart = 0xfff000;
			m.timerBits = 32; m.fadtFields.flags = 1u << 8; }),
			Clock::kPmTimer, nullptr },
		{ "32 bits claimed of a 24-bit timer", machine([](Machine& m) {
			m.interval = 5000000000ULL; m.fadtFields.flags = 1u << 8; }),
			Clock::kPit, "disagrees with itself" },
		{ "every entry sample disturbed", machine([](Machine& m) {
			m.stoppedReads = -1; }), Clock::kPit, "was disturbed" },
		{ "one entry sample disturbed", machine([](Machine& m) {
			m.stoppedReads = 2; }), Clock::kPmTimer, nullptr },
		{ "CPUID states the rate", machine([](Machine& m) {
			m.cpuidRate = true; }), Clock::kCpuid, nullptr },
	};
	const uint64_t kRate = 2500000000ULL;
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		TestEnvironment environment(false);
		run_calibration(environment, test.machine, kRate);

		std::string log = loader_log();
		EXPECT_EQ(pit_used(), test.clock == Clock::kPit);
		EXPECT_EQ(logged_interval() != 0, test.clock == Clock::kPmTimer)
			<< log;
		EXPECT_EQ(log.find("from CPUID") != std::string::npos,
			test.clock == Clock::kCpuid) << log;
		size_t failure = log.find("measuring against the PIT");
		EXPECT_EQ(failure != std::string::npos, test.reason != nullptr) << log;
		if (test.reason != nullptr) {
			EXPECT_NE(log.find(test.reason), std::string::npos) << log;
		}
		EXPECT_NEAR((double)gKernelArgs.cpu_clock_speed, (double)kRate,
			kRate * 0.002);
	}
}
