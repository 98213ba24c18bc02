/*
 * The kernel_args record and the kernel-arguments heap: a bump allocator over
 * firmware memory that survives into the kernel.
 */
#include <boot/kernel_args.h>
#include <boot/platform.h>

#include <string.h>


kernel_args gKernelArgs;

namespace {

// kernel-arguments memory comes from regions of this size
const size_t kChunkSize = 65536;
// larger requests that do not fit the current chunk get their own region
const size_t kLargeAllocationThreshold = 32768;
// read and write; the regions code does not use it
const uint8 kProtection = 3;


uint8* sFirstFree = nullptr;
size_t sFree = kChunkSize;
// start of the most recent chunk allocation, while it can be given back
uint8* sLast = nullptr;


// A region that the kernel keeps, entered under its kernel address.
void*
allocate_kernel_args_region(size_t size)
{
	void* address = nullptr;
	if (platform_allocate_region(&address, size, kProtection, false) < V_OK)
		return nullptr;

	uint64 kernelAddress;
	if (platform_bootloader_address_to_kernel_address(address, &kernelAddress)
			< V_OK
		|| insert_address_range(gKernelArgs.kernel_args_ranges,
			&gKernelArgs.kernel_args_range_count, MAX_KERNEL_ARGS_RANGE,
			kernelAddress, size) < V_OK)
		panic("kernel_args max range too low!\n");

	return address;
}

}	// namespace


void
kernel_args_reset()
{
	sFirstFree = nullptr;
	sFree = kChunkSize;
	sLast = nullptr;
	memset(&gKernelArgs, 0, sizeof(gKernelArgs));
}


void*
kernel_args_malloc(size_t size)
{
	if (sFirstFree != nullptr && size <= sFree) {
		void* address = sFirstFree;
		sLast = sFirstFree;
		sFirstFree += size;
		sFree -= size;
		return address;
	}

	if (size > kLargeAllocationThreshold
		&& (sFirstFree != nullptr || size > sFree))
		return allocate_kernel_args_region(size);

	// a fresh chunk; what is left of the old one is abandoned
	uint8* chunk = (uint8*)allocate_kernel_args_region(kChunkSize);
	if (chunk == nullptr)
		return nullptr;

	sLast = chunk;
	sFirstFree = chunk + size;
	sFree = kChunkSize - size;
	return chunk;
}


char*
kernel_args_strdup(const char* text)
{
	if (text == nullptr || text[0] == '\0')
		return nullptr;

	size_t size = strlen(text) + 1;
	char* copy = (char*)kernel_args_malloc(size);
	if (copy == nullptr)
		return nullptr;

	memcpy(copy, text, size);
	return copy;
}


void
kernel_args_free(void* pointer)
{
	if (pointer == nullptr || pointer != sLast)
		return;

	sFree += sFirstFree - sLast;
	sFirstFree = sLast;
	sLast = nullptr;
}


void
kernel_args_get_mark(kernel_args_mark* mark)
{
	mark->first_free = sFirstFree;
	mark->free = sFree;
	mark->last = sLast;
	mark->range_count = gKernelArgs.kernel_args_range_count;
	memcpy(mark->ranges, gKernelArgs.kernel_args_ranges, sizeof(mark->ranges));
}


void
kernel_args_release_to(const kernel_args_mark* mark)
{
	// what was written into the chunk of the mark; later chunks go back to
	// the firmware with their regions
	if (mark->first_free != nullptr && sFirstFree >= mark->first_free
		&& sFirstFree <= mark->first_free + mark->free)
		memset(mark->first_free, 0, sFirstFree - mark->first_free);
	else if (mark->first_free != nullptr)
		memset(mark->first_free, 0, mark->free);

	sFirstFree = mark->first_free;
	sFree = mark->free;
	sLast = mark->last;
	gKernelArgs.kernel_args_range_count = mark->range_count;
	memcpy(gKernelArgs.kernel_args_ranges, mark->ranges,
		sizeof(mark->ranges));
}
