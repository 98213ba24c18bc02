// Port I/O for host builds: the UART always reports an empty transmit
// register, and writes are recorded for tests.
#include <port_io.h>

#include "fake_ports.h"

namespace {

std::vector<FakePortWrite> sWrites;

}


extern "C" uint8
port_in8(uint16 port)
{
	if (port == 0x3fd)
		return 0x20;
	return 0;
}


extern "C" void
port_out8(uint16 port, uint8 value)
{
	sWrites.push_back({ port, value });
}


extern "C" void
cpu_pause(void)
{
}


std::vector<FakePortWrite>&
fake_port_writes()
{
	return sWrites;
}
