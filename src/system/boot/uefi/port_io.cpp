/*
 * Wraps single x86 port instructions, volatile so that repeated status reads are not merged or
 * dropped.
 */
#include "port_io.h"


extern "C" uint8
port_in8(uint16 port)
{
	uint8 value;
	// "Nd" allows an immediate for ports up to 255; others go through DX.
	__asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
	return value;
}


extern "C" uint32
port_in32(uint16 port)
{
	uint32 value;
	__asm__ volatile("inl %1, %0" : "=a"(value) : "Nd"(port));
	return value;
}


extern "C" void
port_out8(uint16 port, uint8 value)
{
	__asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}


extern "C" void
cpu_pause(void)
{
	__asm__ volatile("pause");
}
