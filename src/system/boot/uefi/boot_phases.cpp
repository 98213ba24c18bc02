#include "boot_phases.h"

#include <boot/platform.h>
#include <stdio.h>

#include "arch_cpu.h"
#include "cpu.h"

namespace {

struct Phase {
	const char*	name;
	uint64		counter;
};

// a boot marks about ten points; further ones are not kept
const int kMaxPhases = 16;

Phase sPhases[kMaxPhases];
int sPhaseCount = 0;
uint64 sStartCounter = 0;

}	// namespace


void
boot_phases_start(uint64 counter)
{
	sStartCounter = counter;
	sPhaseCount = 0;
}


void
boot_phase(const char* name)
{
	if (sPhaseCount >= kMaxPhases)
		return;
	sPhases[sPhaseCount].name = name;
	sPhases[sPhaseCount].counter = arch_read_tsc();
	sPhaseCount++;
}


extern "C" void
platform_mark_boot_phase(const char* name)
{
	boot_phase(name);
}


void
boot_phases_print()
{
	char line[512];
	size_t length = snprintf(line, sizeof(line), "boot phases:");
	for (int i = 0; i < sPhaseCount && length < sizeof(line); i++) {
		length += snprintf(line + length, sizeof(line) - length,
			"%s %s %lu us", i == 0 ? "" : ",", sPhases[i].name,
			(unsigned long)cpu_ticks_to_microseconds(
				sPhases[i].counter - sStartCounter));
	}
	dprintf("%s\n", line);
}
