/* calloc on top of the loader heap's malloc. */
#include <stdlib.h>
#include <string.h>


extern "C" void*
calloc(size_t count, size_t size)
{
	// a product that wraps around would hand out a far too small block
	if (size != 0 && count > (size_t)-1 / size)
		return NULL;

	void* block = malloc(count * size);
	if (block != NULL)
		memset(block, 0, count * size);
	return block;
}
