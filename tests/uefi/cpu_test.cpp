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
	// The product is formed before the shift. For 1193181 ticks it is about 1.2 * 10^12, and 32
	// more bits would overflow 64.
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
		// The factor saturates at 32 bits. "slow counter, many ticks" needs this: its quotient is
		// about 4.4 * 2^32.
		if (expected > 0xffffffff)
			expected = 0xffffffff;
		EXPECT_EQ(cpu_time_conversion_factor(test.counter, test.ticks),
			expected);
	}
	// 2^32 / 2000 is 2147483.648, and the fraction is dropped.
	EXPECT_EQ(cpu_time_conversion_factor(2000000000, 1193181), 2147483u);
	// A counter that did not move gives 0 instead of a division by zero.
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
