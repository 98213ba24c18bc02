#include "static_init.h"

#include <support/types.h>

typedef void (*initializer)();

// delimit the static initialisers (see the linker script in cmake/efi.cmake)
extern "C" initializer __init_array_start[];
extern "C" initializer __init_array_end[];

namespace {

const uint32 kFSBaseMSR = 0xc0000100;

// the stack guard lives at offset 0x28; the rest is never used
uint64 sThreadArea[8];

}	// namespace


void
run_static_initializers()
{
	for (initializer* function = __init_array_start;
			function != __init_array_end; function++)
		(*function)();
}


void
init_thread_area()
{
	uint64 address = (addr_t)sThreadArea;
	__asm__ volatile("wrmsr" : : "c"(kFSBaseMSR), "a"((uint32)address),
		"d"((uint32)(address >> 32)));
}
