/*
 * Platform entries whose subsystems are not part of the loader yet. They
 * report failure; the kernel start cannot be reached while kernel loading
 * always fails, and stops the machine if it ever is.
 */
#include <boot/platform.h>


extern "C" void
platform_start_kernel(void)
{
	panic("kernel start not available\n");
}
