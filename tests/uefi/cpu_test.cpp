// Time-stamp counter calibration against the simulated PIT of the firmware
// substitute, and the clock built on it.
#include <boot/kernel_args.h>
#include <gtest/gtest.h>
#include <host_reset.h>

#include "cpu.h"
#include "fake_cpu.h"
#include "fake_ports.h"
#include "test_environment.h"

namespace {

// floor(ticks * 10^6 * 2^32 / (counter * 1193181)), by the host's 128 bits
uint64_t
expected_factor(uint64_t counter, uint64_t ticks)
{
	unsigned __int128 numerator = (unsigned __int128)ticks * 1000000 << 32;
	return (uint64_t)(numerator / ((unsigned __int128)counter * 1193181));
}

}	// namespace


TEST(CpuTest, ConversionFactorIsTheFlooredFixedPointQuotient)
{
	struct Case {
		const char*	name;
		uint64_t	counter;
		uint64_t	ticks;
	};
	const Case cases[] = {
		// a whole second of a 2 GHz counter: floor(10^6 * 2^32 / 2 * 10^9)
		{ "2 GHz", 2000000000, 1193181 },
		{ "1 GHz", 1000000000, 1193181 },
		{ "3.7 GHz over 0x7f00 ticks", 3700000000ULL * 0x7f00 / 1193181, 0x7f00 },
		{ "slow counter, many ticks", 12345, 0xffff },
		{ "one tick", 1, 1 },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		uint64_t expected = expected_factor(test.counter, test.ticks);
		if (expected > 0xffffffff)
			expected = 0xffffffff;
		EXPECT_EQ(cpu_time_conversion_factor(test.counter, test.ticks),
			expected);
	}
	EXPECT_EQ(cpu_time_conversion_factor(2000000000, 1193181), 2147483u);
	EXPECT_EQ(cpu_time_conversion_factor(0, 100), 0u);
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
		EXPECT_NEAR((double)measured, (double)rate, rate * 0.002);
		EXPECT_EQ(gKernelArgs.time_conversion_factor, gTimeConversionFactor);
		EXPECT_NEAR((double)gTimeConversionFactor,
			(double)(1000000ULL << 32) / rate,
			(double)(1000000ULL << 32) / rate * 0.002);
		EXPECT_EQ(gKernelArgs.cpu_count, 1u);

		// the speaker stays off; the gate is closed again at the end
		uint8_t gate = 0xff;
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
	fake_cpu::Advance(1000000000);
	EXPECT_NEAR((double)(system_time() - start), 1000000.0, 2000.0);

	uint64_t before = fake_cpu::Nanoseconds();
	spin(5000);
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
