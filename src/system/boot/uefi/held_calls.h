/*
 * Wrappers that run a library function with interrupts held off.
 *
 * The distribution's static libraries the image links (zlib, mbedTLS) are
 * built for the ordinary x86-64 ABI and keep locals in the 128 bytes below
 * the stack pointer, which the firmware's timer interrupt overwrites. The
 * link redirects each entry point the loader calls to __wrap_NAME (ld
 * --wrap, cmake/efi.cmake); the wrapper clears the interrupt flag, calls
 * __real_NAME and puts the flag back as it found it, since the same calls
 * also run after the boot services are gone, with interrupts off.
 */
#ifndef KAVRO_UEFI_HELD_CALLS_H
#define KAVRO_UEFI_HELD_CALLS_H


class InterruptsHeld {
public:
	InterruptsHeld()
	{
		asm volatile("pushfq; popq %0; cli" : "=r"(fFlags) : : "memory");
	}

	~InterruptsHeld()
	{
		if ((fFlags & kInterruptFlag) != 0)
			asm volatile("sti" : : : "memory");
	}

private:
	static const unsigned long kInterruptFlag = 1UL << 9;

	unsigned long fFlags;
};


#define KAVRO_HELD_CALL(result, name, parameters, arguments) \
	extern "C" result __real_##name parameters; \
	extern "C" result __wrap_##name parameters; \
	result \
	__wrap_##name parameters \
	{ \
		InterruptsHeld held; \
		return __real_##name arguments; \
	}

#define KAVRO_HELD_CALL_VOID(name, parameters, arguments) \
	extern "C" void __real_##name parameters; \
	extern "C" void __wrap_##name parameters; \
	void \
	__wrap_##name parameters \
	{ \
		InterruptsHeld held; \
		__real_##name arguments; \
	}

#endif	// KAVRO_UEFI_HELD_CALLS_H
