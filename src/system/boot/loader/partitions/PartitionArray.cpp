/* A growable array of partition pointers that leaves their list link alone. */
#include <boot/partitions.h>

#include <stdlib.h>

namespace boot {


PartitionArray::PartitionArray()
	:
	fItems(nullptr),
	fCount(0),
	fCapacity(0)
{
}


PartitionArray::~PartitionArray()
{
	// Only the pointer array is freed; the partitions it names are not deleted.
	free(fItems);
}


status_code
PartitionArray::Add(Partition* partition)
{
	if (fCount == fCapacity) {
		int32 capacity = fCapacity == 0 ? 8 : fCapacity * 2;
		// The result goes to a local first, so a failed realloc leaves fItems and its contents
		// intact.
		Partition** items = (Partition**)realloc(fItems,
			capacity * sizeof(Partition*));
		if (items == nullptr)
			return V_NO_MEMORY;
		fItems = items;
		fCapacity = capacity;
	}
	fItems[fCount++] = partition;
	return V_OK;
}


void
PartitionArray::MakeEmpty()
{
	// The storage and fCapacity stay, so later Adds refill it before allocating again.
	fCount = 0;
}


Partition*
PartitionArray::ItemAt(int32 index) const
{
	if (index < 0 || index >= fCount)
		return nullptr;
	return fItems[index];
}


}	// namespace boot
