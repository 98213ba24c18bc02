/*
 * zlib's allocation hooks: its state and window come from the heap of
 * whoever inflates (the loader's heap in the loader, the host's in tools).
 */
#ifndef KAVRO_SUPPORT_ZLIB_MEMORY_H
#define KAVRO_SUPPORT_ZLIB_MEMORY_H

#include <stdlib.h>

#include <zlib.h>


inline voidpf
zlib_allocate(voidpf opaque, uInt items, uInt size)
{
	return calloc(items, size);
}


inline void
zlib_free(voidpf opaque, voidpf address)
{
	free(address);
}

#endif	// KAVRO_SUPPORT_ZLIB_MEMORY_H
