#ifndef KAVRO_FAKEFW_FAKE_PORTS_H
#define KAVRO_FAKEFW_FAKE_PORTS_H

#include <support/types.h>

#include <vector>

struct FakePortWrite {
	uint16	port;
	uint8	value;
};

// every port write since the last clear, in order
std::vector<FakePortWrite>& fake_port_writes();

#endif
