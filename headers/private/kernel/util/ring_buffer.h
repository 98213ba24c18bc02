/*
 * The in-memory ring buffer in which the previous Kavro session leaves its
 * syslog (kernel_args::previous_syslog). It was written before the restart,
 * so its layout is binding:
 *
 *   0   first   int32   index of the oldest readable byte in the data area
 *   4   in      int32   number of readable bytes
 *   8   size    int32   capacity of the data area
 *   12  data    size bytes; the readable bytes run from first to the end of
 *               the area and continue at its start
 *
 * The operations here only read it. A record whose three numbers do not fit
 * together (as memory that survived a restart may be) counts as empty.
 */
#ifndef KAVRO_KERNEL_UTIL_RING_BUFFER_H
#define KAVRO_KERNEL_UTIL_RING_BUFFER_H

#include <support/types.h>

struct iovec;

struct ring_buffer {
	int32	first;
	int32	in;
	int32	size;
	uint8	buffer[];
};

static_assert(__builtin_offsetof(ring_buffer, buffer) == 12);

size_t ring_buffer_readable(const ring_buffer* ring);
// copies up to size bytes from offset bytes past the oldest readable one
size_t ring_buffer_peek(const ring_buffer* ring, size_t offset, void* data,
	size_t size);
// the readable bytes in order, as 0, 1 or 2 vectors
int32 ring_buffer_get_vecs(const ring_buffer* ring, struct iovec* vecs);

#endif
