/* The processor, as the test kernel touches it. */
#ifndef KAVRO_TESTKERNEL_ARCH_H
#define KAVRO_TESTKERNEL_ARCH_H

#include <stdint.h>

// Wraps single processor instructions for the test kernel: port access, the time stamp counter,
// control and segment registers, CPUID and halting. The functions keep no state, and the asm is
// volatile so that each read happens where it is written.
static inline void
outb(uint16_t port, uint8_t value)
{
	__asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

static inline uint8_t
inb(uint16_t port)
{
	uint8_t value;
	__asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
	return value;
}

static inline uint64_t
rdtsc()
{
	uint32_t low, high;
	__asm__ volatile("rdtsc" : "=a"(low), "=d"(high));
	// The instruction splits the counter over two registers, the high half in edx.
	return ((uint64_t)high << 32) | low;
}

static inline uint64_t
read_cr3()
{
	uint64_t value;
	__asm__ volatile("mov %%cr3, %0" : "=r"(value));
	return value;
}

static inline uint64_t
read_cr0()
{
	uint64_t value;
	__asm__ volatile("mov %%cr0, %0" : "=r"(value));
	return value;
}

static inline uint64_t
read_cr2()
{
	uint64_t value;
	__asm__ volatile("mov %%cr2, %0" : "=r"(value));
	return value;
}

#define READ_SEGMENT(name) \
	static inline uint16_t read_##name() \
	{ \
		uint16_t value; \
		__asm__ volatile("mov %%" #name ", %0" : "=r"(value)); \
		return value; \
	}
READ_SEGMENT(cs)
READ_SEGMENT(ss)
READ_SEGMENT(ds)
READ_SEGMENT(es)
READ_SEGMENT(fs)
READ_SEGMENT(gs)
#undef READ_SEGMENT

static inline void
cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d)
{
	// ecx is set to 0 because some leaves take a subleaf number there.
	__asm__ volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d)
		: "a"(leaf), "c"(0));
}

// the initial local APIC id of the executing processor
static inline uint32_t
current_apic_id()
{
	uint32_t a, b, c, d;
	cpuid(1, &a, &b, &c, &d);
	// Leaf 1 returns the id in the top eight bits of ebx.
	return b >> 24;
}

static inline void
cpu_pause()
{
	__asm__ volatile("pause");
}

[[noreturn]] static inline void
halt_forever()
{
	// A non-maskable interrupt can end hlt even after cli, hence the loop.
	while (true)
		__asm__ volatile("cli; hlt");
}

#endif
