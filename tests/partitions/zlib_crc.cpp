// zlib's CRC-32, the independent oracle for the loader's.
#include <zlib.h>

#include <stddef.h>

unsigned long
zlib_crc32(const void* data, size_t size)
{
	return ::crc32(0, (const Bytef*)data, size);
}
