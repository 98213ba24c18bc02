/* The records of a parsed PC partition map and its consistency check. */
#include "PartitionMap.h"

#include <new>
#include <stdlib.h>
#include <string.h>

namespace Intel {


// Turns raw table entries into byte ranges and keeps them in four fixed primary slots, each owning
// a linked list of logical partitions. SetTo fills a range, FitSizeToSession and CheckLocation
// hold it against the session size, and AddLogicalPartition hangs it on its primary. PartitionAt
// and CountPartitions present slots and lists as one index range, which Check walks once the map
// is filled. Check also changes the map, because it cuts overlaps before it gives its verdict.
bool
is_extended_type(uint8 type)
{
	// The mask drops the top bit, so 0x05 and 0x85 both match, while 0x0F has to match exactly.
	return (type & 0x7F) == 0x05 || type == 0x0F;
}


// #pragma mark - Partition


Partition::Partition()
	:
	fPartitionTableOffset(0),
	fOffset(0),
	fSize(0),
	fBlockSize(0),
	fType(0),
	fActive(false)
{
}


void
Partition::SetTo(const partition_descriptor& descriptor, off_t tableOffset,
	off_t baseOffset, uint32 blockSize)
{
	// Set before the early return: CheckLocation() refuses a zero block size, and Check() asks it
	// about empty slots too.
	fBlockSize = blockSize;
	// an unused entry carries no extent, whatever its fields say
	if (descriptor.size == 0 || descriptor.type == 0) {
		Unset();
		return;
	}

	fPartitionTableOffset = tableOffset;
	// The cast widens before the multiplication: start 8388608 with 512-byte blocks gives
	// 4294967296, which no longer fits 32 bits.
	fOffset = baseOffset + (off_t)descriptor.start * blockSize;
	fSize = (off_t)descriptor.size * blockSize;
	fType = descriptor.type;
	fActive = descriptor.active != 0;
}


void
Partition::Unset()
{
	fPartitionTableOffset = 0;
	fOffset = 0;
	fSize = 0;
	fType = 0;
	fActive = false;
}


bool
Partition::FitSizeToSession(off_t sessionSize)
{
	// Offset 600 and size 600 in a session of 1000 leave a size of 400. A partition that begins at
	// or past the end is left unchanged.
	if (fOffset < sessionSize && fOffset + fSize > sessionSize) {
		fSize = sessionSize - fOffset;
		return true;
	}
	return false;
}


bool
Partition::CheckLocation(off_t sessionSize) const
{
	if (fBlockSize == 0)
		return false;
	if (fOffset % fBlockSize != 0 || fSize % fBlockSize != 0
		|| fPartitionTableOffset % fBlockSize != 0)
		return false;
	if (fOffset < 0 || fPartitionTableOffset < 0 || fSize < 0)
		return false;
	if (fPartitionTableOffset >= sessionSize)
		return false;
	// Subtracting avoids an overflow in offset plus size.
	return fOffset <= sessionSize && fSize <= sessionSize - fOffset;
}


// #pragma mark - LogicalPartition, PrimaryPartition


LogicalPartition::LogicalPartition(const Partition& partition,
	PrimaryPartition* primary)
	:
	Partition(partition),
	fPrimary(primary),
	fNext(nullptr),
	fPrevious(nullptr)
{
}


PrimaryPartition::PrimaryPartition()
	:
	fMap(nullptr),
	fHead(nullptr),
	fTail(nullptr),
	fLogicalPartitionCount(0)
{
}


PrimaryPartition::~PrimaryPartition()
{
	Unset();
}


void
PrimaryPartition::Unset()
{
	// The list owns its nodes, so the successor is saved before a node is freed. fMap is kept,
	// which lets the slot be filled again.
	while (fHead != nullptr) {
		LogicalPartition* next = fHead->fNext;
		delete fHead;
		fHead = next;
	}
	fTail = nullptr;
	fLogicalPartitionCount = 0;
	Partition::Unset();
}


// Takes ownership: the partition must come from new and be in no other list. Appending at the tail
// keeps the chain order that indexes rely on.
void
PrimaryPartition::AddLogicalPartition(LogicalPartition* partition)
{
	partition->fPrimary = this;
	partition->fPrevious = fTail;
	partition->fNext = nullptr;
	if (fTail != nullptr)
		fTail->fNext = partition;
	else
		fHead = partition;
	fTail = partition;
	fLogicalPartitionCount++;
}


LogicalPartition*
PrimaryPartition::LogicalPartitionAt(int32 index) const
{
	if (index < 0 || index >= fLogicalPartitionCount)
		return nullptr;
	LogicalPartition* partition = fHead;
	while (index-- > 0)
		partition = partition->fNext;
	return partition;
}


// #pragma mark - PartitionMap


PartitionMap::PartitionMap()
{
	for (int32 i = 0; i < 4; i++)
		fPrimaries[i].fMap = this;
}


void
PartitionMap::Unset()
{
	for (int32 i = 0; i < 4; i++)
		fPrimaries[i].Unset();
}


PrimaryPartition*
PartitionMap::PrimaryPartitionAt(int32 index)
{
	if (index < 0 || index >= 4)
		return nullptr;
	return &fPrimaries[index];
}


Partition*
PartitionMap::PartitionAt(int32 index)
{
	if (index < 0)
		return nullptr;
	if (index < 4)
		return &fPrimaries[index];
	// With 2 logical partitions behind slot 0 and 3 behind slot 1, index 7 becomes 3, then 1, and
	// finds the second one of slot 1.
	index -= 4;
	for (int32 i = 0; i < 4; i++) {
		int32 count = fPrimaries[i].CountLogicalPartitions();
		if (index < count)
			return fPrimaries[i].LogicalPartitionAt(index);
		index -= count;
	}
	return nullptr;
}


int32
PartitionMap::CountPartitions() const
{
	// Empty slots count as well, so each index below the result is valid for PartitionAt().
	int32 count = 4;
	for (int32 i = 0; i < 4; i++)
		count += fPrimaries[i].CountLogicalPartitions();
	return count;
}


int32
PartitionMap::CountNonEmptyPartitions() const
{
	int32 count = 0;
	for (int32 i = 0; i < 4; i++) {
		if (!fPrimaries[i].IsEmpty())
			count++;
		for (LogicalPartition* logical = fPrimaries[i].FirstLogicalPartition();
				logical != nullptr; logical = logical->Next()) {
			if (!logical->IsEmpty())
				count++;
		}
	}
	return count;
}


bool
PartitionMap::Check(off_t sessionSize)
{
	int32 count = CountPartitions();
	for (int32 i = 0; i < count; i++) {
		if (!PartitionAt(i)->CheckLocation(sessionSize))
			return false;
	}

	// the partitions that hold data, and the positions of the table sectors
	Partition** partitions = new(std::nothrow) Partition*[count];
	// One more than the partitions, for the primary table at 0.
	off_t* tableOffsets = new(std::nothrow) off_t[count + 1];
	if (partitions == nullptr || tableOffsets == nullptr) {
		delete[] partitions;
		delete[] tableOffsets;
		return false;
	}

	int32 partitionCount = 0;
	int32 tableOffsetCount = 0;
	tableOffsets[tableOffsetCount++] = 0;
	for (int32 i = 0; i < count; i++) {
		Partition* partition = PartitionAt(i);
		// Positions are collected before the cut below, which may unset a partition and clear its
		// table offset. Extended partitions stay out of the data list, since they enclose their
		// logical ones and would count as overlaps.
		if (i >= 4)
			tableOffsets[tableOffsetCount++] = partition->PartitionTableOffset();
		if (!partition->IsEmpty() && !partition->IsExtended())
			partitions[partitionCount++] = partition;
	}

	// insertion sorts: the map has at most a few hundred entries
	for (int32 i = 1; i < partitionCount; i++) {
		Partition* partition = partitions[i];
		int32 j = i;
		for (; j > 0 && partitions[j - 1]->Offset() > partition->Offset(); j--)
			partitions[j] = partitions[j - 1];
		partitions[j] = partition;
	}
	for (int32 i = 1; i < tableOffsetCount; i++) {
		off_t offset = tableOffsets[i];
		int32 j = i;
		for (; j > 0 && tableOffsets[j - 1] > offset; j--)
			tableOffsets[j] = tableOffsets[j - 1];
		tableOffsets[j] = offset;
	}

	// an overlap cuts the earlier partition
	for (int32 i = 1; i < partitionCount; i++) {
		Partition* previous = partitions[i - 1];
		Partition* partition = partitions[i];
		// If the earlier one has offset 0 and size 100 and the next begins at 60, 60 remains.
		// Equal offsets leave 0, which empties the earlier one.
		if (partition->Offset() < previous->Offset() + previous->Size()) {
			previous->SetSize(partition->Offset() - previous->Offset());
			if (previous->Size() <= 0)
				previous->Unset();
		}
	}

	bool valid = true;
	for (int32 i = 0; valid && i < tableOffsetCount; i++) {
		// After sorting, equal neighbours mean that two logical partitions came from one record,
		// as in a chain that loops back.
		if (i > 0 && tableOffsets[i] == tableOffsets[i - 1]) {
			valid = false;
			break;
		}
		for (int32 j = 0; j < partitionCount; j++) {
			Partition* partition = partitions[j];
			// No data partition may cover a table sector, judged by the sizes left after the cut.
			if (!partition->IsEmpty()
				&& partition->Offset() <= tableOffsets[i]
				&& tableOffsets[i] < partition->Offset() + partition->Size()) {
				valid = false;
				break;
			}
		}
	}

	delete[] partitions;
	delete[] tableOffsets;
	return valid;
}


}	// namespace Intel
