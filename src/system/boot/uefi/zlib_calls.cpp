/*
 * Calls into zlib with interrupts held off.
 *
 * The image links the distribution's static zlib, which is built for the
 * ordinary x86-64 ABI and keeps locals in the 128 bytes below the stack
 * pointer. The firmware's timer interrupt runs on our stack and overwrites
 * exactly those bytes, so a tick in the middle of adler32 or inflate turns
 * a saved pointer into garbage (seen as page faults at addresses just below
 * 2^64 when the splash images were inflated). The link wraps every zlib
 * entry point the loader uses (ld --wrap, see cmake/efi.cmake) and each
 * wrapper below runs the real function with the interrupt flag clear,
 * restoring it afterwards.
 *
 * The flag is saved and restored rather than set: the same calls run after
 * the boot services are gone, with interrupts off, and must leave them so.
 * zlib allocates through the loader's heap, which may ask the firmware for
 * pages; those firmware calls give the flag back as they found it
 * (mmu.cpp), so it stays clear until the wrapper returns.
 */
#include <zlib.h>


namespace {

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

}	// namespace


#define KAVRO_ZLIB_WRAP(result, name, parameters, arguments) \
	extern "C" result __real_##name parameters; \
	extern "C" result __wrap_##name parameters; \
	result \
	__wrap_##name parameters \
	{ \
		InterruptsHeld held; \
		return __real_##name arguments; \
	}

KAVRO_ZLIB_WRAP(int, inflateInit_,
	(z_streamp stream, const char* version, int streamSize),
	(stream, version, streamSize))
KAVRO_ZLIB_WRAP(int, inflateInit2_,
	(z_streamp stream, int windowBits, const char* version, int streamSize),
	(stream, windowBits, version, streamSize))
KAVRO_ZLIB_WRAP(int, inflate, (z_streamp stream, int flush), (stream, flush))
KAVRO_ZLIB_WRAP(int, inflateEnd, (z_streamp stream), (stream))
KAVRO_ZLIB_WRAP(int, inflateReset, (z_streamp stream), (stream))
KAVRO_ZLIB_WRAP(int, inflateReset2, (z_streamp stream, int windowBits),
	(stream, windowBits))
KAVRO_ZLIB_WRAP(int, uncompress,
	(Bytef* destination, uLongf* destinationLength, const Bytef* source,
		uLong sourceLength),
	(destination, destinationLength, source, sourceLength))
KAVRO_ZLIB_WRAP(uLong, adler32, (uLong adler, const Bytef* buffer, uInt length),
	(adler, buffer, length))
KAVRO_ZLIB_WRAP(uLong, crc32, (uLong crc, const Bytef* buffer, uInt length),
	(crc, buffer, length))
