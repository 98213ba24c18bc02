// Port I/O for host builds: the UART always reports an empty transmit
// register; PIT channel 2 counts down and the ACPI power-management timer
// up on the simulated clock (fake_cpu.h); writes are recorded for tests.
// Every access takes simulated time.
#include <port_io.h>

#include "fake_cpu.h"
#include "fake_ports.h"

namespace {

const uint16 kUartLineStatus = 0x3fd;
const uint16 kPitChannel2 = 0x42;
const uint16 kPitControl = 0x43;
const uint16 kPitGate = 0x61;
const uint64 kPitRate = 1193181;

std::vector<FakePortWrite> sWrites;

// where OVMF has it on QEMU's q35 machine
struct PmTimer {
	uint16_t	port = 0x608;
	uint8_t		bits = 24;
	uint64_t	hertz = 3579545;
	uint32_t	start = 0;		// its count at simulated time 0
} sPmTimer;

struct Pit {
	uint16	reload = 0xffff;
	uint64	start = 0;			// nanoseconds when the count was loaded
	bool	writeHigh = false;	// the next data write is the high byte
	bool	latched = false;
	uint16	latch = 0;
	bool	readHigh = false;	// the next data read is the high byte
	uint8	gate = 0;
} sPit;


uint16
pit_count_now()
{
	uint64 ticks = (unsigned __int128)(fake_cpu::Nanoseconds() - sPit.start)
		* kPitRate / 1000000000;
	return (uint16)(sPit.reload - ticks);
}

}	// namespace


namespace fake_cpu {

uint16_t
PitCount()
{
	return pit_count_now();
}


void
SetPmTimer(uint16_t port, uint8_t bits, uint64_t hertz, uint32_t start)
{
	sPmTimer = { port, bits, hertz, start };
}


void
ResetPmTimer()
{
	sPmTimer = PmTimer();
}


uint32_t
PmTimerCount()
{
	uint64_t ticks = (unsigned __int128)fake_cpu::Nanoseconds()
		* sPmTimer.hertz / 1000000000;
	uint32_t count = (uint32_t)(sPmTimer.start + ticks);
	return sPmTimer.bits >= 32 ? count : count & ((1u << sPmTimer.bits) - 1);
}

}	// namespace fake_cpu


extern "C" uint8
port_in8(uint16 port)
{
	fake_cpu::Advance(fake_cpu::kPortAccessTime);
	switch (port) {
		case kUartLineStatus:
			return 0x20;
		case kPitGate:
			return sPit.gate;
		case kPitChannel2:
		{
			uint16 value = sPit.latched ? sPit.latch : pit_count_now();
			uint8 byte = sPit.readHigh ? value >> 8 : value & 0xff;
			if (sPit.readHigh)
				sPit.latched = false;
			sPit.readHigh = !sPit.readHigh;
			return byte;
		}
		default:
			return 0;
	}
}


extern "C" uint32
port_in32(uint16 port)
{
	fake_cpu::Advance(fake_cpu::kPortAccessTime);
	if (port == sPmTimer.port)
		return fake_cpu::PmTimerCount();
	// nothing there: the bus floats
	return 0xffffffff;
}


extern "C" void
port_out8(uint16 port, uint8 value)
{
	fake_cpu::Advance(fake_cpu::kPortAccessTime);
	sWrites.push_back({ port, value });
	switch (port) {
		case kPitGate:
			sPit.gate = value;
			break;
		case kPitControl:
			if ((value & 0xc0) != 0x80)
				break;
			if ((value & 0x30) == 0) {
				// latch command
				sPit.latch = pit_count_now();
				sPit.latched = true;
				sPit.readHigh = false;
			} else {
				sPit.writeHigh = false;
				sPit.readHigh = false;
			}
			break;
		case kPitChannel2:
			if (!sPit.writeHigh) {
				sPit.reload = (sPit.reload & 0xff00) | value;
			} else {
				sPit.reload = (sPit.reload & 0x00ff) | (uint16)(value << 8);
				sPit.start = fake_cpu::Nanoseconds();
			}
			sPit.writeHigh = !sPit.writeHigh;
			break;
	}
}


extern "C" void
cpu_pause(void)
{
	fake_cpu::Pause();
}


std::vector<FakePortWrite>&
fake_port_writes()
{
	return sWrites;
}
