/*
 * What the compiler, the C++ language and Debian's static zlib expect from a
 * runtime, for the freestanding UEFI application only. (Host builds have the
 * host's runtime.)
 *
 * The loader never throws: every operator new returns null when the heap is
 * exhausted, and callers check. Static destructors never run, since the
 * loader either hands the machine to the kernel or returns to the firmware
 * without tearing anything down, so exit-time registrations are dropped.
 */
#include <new>
#include <stdlib.h>

#include <boot/platform.h>


namespace std {
	const nothrow_t nothrow{};
}


void*
operator new(size_t size) noexcept
{
	return malloc(size);
}


void*
operator new[](size_t size) noexcept
{
	return malloc(size);
}


void*
operator new(size_t size, const std::nothrow_t&) noexcept
{
	return malloc(size);
}


void*
operator new[](size_t size, const std::nothrow_t&) noexcept
{
	return malloc(size);
}


void
operator delete(void* pointer) noexcept
{
	free(pointer);
}


void
operator delete[](void* pointer) noexcept
{
	free(pointer);
}


void
operator delete(void* pointer, size_t) noexcept
{
	free(pointer);
}


void
operator delete[](void* pointer, size_t) noexcept
{
	free(pointer);
}


extern "C" {

// the compiler's handle for this image in exit-time registrations
void* __dso_handle = &__dso_handle;


void
__cxa_pure_virtual()
{
	panic("pure virtual function called");
}


// Called by code built with the stack protector (the static zlib is); the
// stack is damaged, so nothing may return through it.
void
__stack_chk_fail()
{
	panic("stack smashing detected");
}


int
__cxa_atexit(void (*)(void*), void*, void*)
{
	return 0;
}


int
atexit(void (*)(void))
{
	return 0;
}

}	// extern "C"
