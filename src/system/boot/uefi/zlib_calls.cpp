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
#include "held_calls.h"

#include <zlib.h>


KAVRO_HELD_CALL(int, inflateInit_,
	(z_streamp stream, const char* version, int streamSize),
	(stream, version, streamSize))
KAVRO_HELD_CALL(int, inflateInit2_,
	(z_streamp stream, int windowBits, const char* version, int streamSize),
	(stream, windowBits, version, streamSize))
KAVRO_HELD_CALL(int, inflate, (z_streamp stream, int flush), (stream, flush))
KAVRO_HELD_CALL(int, inflateEnd, (z_streamp stream), (stream))
KAVRO_HELD_CALL(int, inflateReset, (z_streamp stream), (stream))
KAVRO_HELD_CALL(int, inflateReset2, (z_streamp stream, int windowBits),
	(stream, windowBits))
KAVRO_HELD_CALL(int, uncompress,
	(Bytef* destination, uLongf* destinationLength, const Bytef* source,
		uLong sourceLength),
	(destination, destinationLength, source, sourceLength))
KAVRO_HELD_CALL(uLong, adler32, (uLong adler, const Bytef* buffer, uInt length),
	(adler, buffer, length))
KAVRO_HELD_CALL(uLong, crc32, (uLong crc, const Bytef* buffer, uInt length),
	(crc, buffer, length))
