/* Reading the previous session's syslog ring buffer. */
#include <util/ring_buffer.h>

#include <string.h>
#include <sys/uio.h>

namespace {

// Checks the ring's header fields before any byte is read, then offers the content as a copy or as
// pointers into the ring; an inconsistent ring reads as empty.
bool
is_consistent(const ring_buffer* ring)
{
	return ring->size > 0 && ring->in >= 0 && ring->in <= ring->size
		&& ring->first >= 0 && ring->first < ring->size;
}

}	// namespace


size_t
ring_buffer_readable(const ring_buffer* ring)
{
	if (ring == nullptr || !is_consistent(ring))
		return 0;
	return ring->in;
}


size_t
ring_buffer_peek(const ring_buffer* ring, size_t offset, void* data,
	size_t size)
{
	size_t readable = ring_buffer_readable(ring);
	if (offset >= readable || size == 0)
		return 0;

	if (size > readable - offset)
		size = readable - offset;

	size_t capacity = ring->size;
	size_t start = ring->first + offset;
	// One subtraction is enough, as offset is below the capacity. With capacity 10, first 8 and
	// offset 3, start becomes 1.
	if (start >= capacity)
		start -= capacity;

	if (start + size > capacity) {
		size_t upToEnd = capacity - start;
		memcpy(data, ring->buffer + start, upToEnd);
		memcpy((uint8*)data + upToEnd, ring->buffer, size - upToEnd);
	} else
		memcpy(data, ring->buffer + start, size);
	return size;
}


int32
ring_buffer_get_vecs(const ring_buffer* ring, struct iovec* vecs)
{
	size_t readable = ring_buffer_readable(ring);
	if (readable == 0)
		return 0;

	size_t capacity = ring->size;
	size_t first = ring->first;
	vecs[0].iov_base = (void*)(ring->buffer + first);
	// With capacity 10, first 8 and 6 readable bytes, the content wraps: 2 bytes at the end, then
	// 4 from the front.
	if (first + readable <= capacity) {
		vecs[0].iov_len = readable;
		return 1;
	}

	vecs[0].iov_len = capacity - first;
	vecs[1].iov_base = (void*)ring->buffer;
	vecs[1].iov_len = readable - (capacity - first);
	return 2;
}
