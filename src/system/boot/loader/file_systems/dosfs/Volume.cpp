/*
 * Checks a FAT32 boot sector, derives the volume's geometry from it and manages the file
 * allocation table: following, allocating and freeing clusters. Mounting runs in the constructor,
 * and a failure leaves the root directory null, which InitCheck reports. Boot sector, FAT and
 * FSInfo accesses share one cached block, so a pointer into it is good only until the next call
 * that sets the block elsewhere. Entry updates go to every FAT copy, while lookups read the first.
 */
#include "Volume.h"

#include <boot/partitions.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <new>
#include <string.h>
#include <unistd.h>

#include "CachedBlock.h"
#include "Directory.h"

namespace FATFS {

namespace {

template<typename Value>
Value
read_le(const uint8* bytes, int32 offset)
{
	Value value;
	// Copied bytewise because boot sector fields can lie at unaligned offsets. The bytes are not
	// swapped, so the host has to be little-endian.
	memcpy(&value, bytes + offset, sizeof(value));
	return value;
}


// log2 of value when it is one of the powers of two from 1 << low to
// 1 << high, else -1
int32
power_of_two_shift(uint32 value, int32 low, int32 high)
{
	for (int32 shift = low; shift <= high; shift++) {
		if (value == (uint32)1 << shift)
			return shift;
	}
	return -1;
}

}	// namespace


Volume::Volume(boot::Partition* partition)
	:
	fPartition(nullptr),
	fBlockShift(0),
	fSectorShift(0),
	fClusterShift(0),
	fBlockSize(0),
	fBytesPerSector(0),
	fSectorsPerCluster(0),
	fReservedSectors(0),
	fMediaDescriptor(0),
	fSectorsPerFat(0),
	fTotalSectors(0),
	fFatCount(0),
	fFatBits(0),
	fDataStart(0),
	fTotalClusters(0),
	fRootDirCluster(0),
	fFSInfoSector(0),
	fFirstMaybeFree(kFirstDataCluster),
	fCachedBlock(nullptr),
	fRoot(nullptr)
{
	if (_Mount(partition) != V_OK)
		return;

	// Entry offset 0 marks the root, which has no directory entry. If this allocation fails, fRoot
	// stays null just as after a failed mount.
	fRoot = new(std::nothrow) Directory(*this, 0, fRootDirCluster, "/");
}


Volume::~Volume()
{
	// the root deletes its volume only while it is the volume's root
	if (Directory* root = fRoot) {
		// Cleared before the release, so that a root destroyed by it does not delete this volume a
		// second time.
		fRoot = nullptr;
		root->Release();
	}
	delete fCachedBlock;
	if (fPartition != nullptr)
		fPartition->Release();
}


ssize_t
Volume::ReadAt(off_t position, void* buffer, size_t size)
{
	return fPartition->ReadAt(nullptr, position, buffer, size);
}


ssize_t
Volume::WriteAt(off_t position, const void* buffer, size_t size)
{
	return fPartition->WriteAt(nullptr, position, buffer, size);
}


// The boot sector's rules. The geometry must also keep every FAT entry,
// the FSInfo sector and every cluster inside the regions that the boot
// sector gives them, or a write would land in another region.
status_code
Volume::_Mount(boot::Partition* partition)
{
	if (partition == nullptr || partition->Acquire() != V_OK)
		return V_BAD_VALUE;
	// Set only once the acquire has succeeded, so the destructor releases just what was acquired.
	// The cached block created next reads through it.
	fPartition = partition;

	fCachedBlock = new(std::nothrow) CachedBlock(*this);
	if (fCachedBlock == nullptr)
		return V_NO_MEMORY;

	fBlockSize = partition->block_size;
	// Blocks of 512 to 2048 bytes are accepted. The power of two lets positions be split into
	// block and offset by shift and mask.
	fBlockShift = power_of_two_shift(fBlockSize, 9, 11);
	if (fBlockShift < 0)
		return V_BAD_DATA;

	const uint8* boot = fCachedBlock->SetTo(0);
	if (boot == nullptr)
		return V_IO_ERROR;

	fMediaDescriptor = boot[kBootMediaDescriptor];
	if ((boot[kBootSignature] != 0x55 || boot[kBootSignature + 1] != 0xAA)
		&& fMediaDescriptor == 0xF8)
		return V_BAD_DATA;

	if (memcmp(boot + kBootOEMName, "NTFS    ", 8) == 0
		|| memcmp(boot + kBootOEMName, "HPFS    ", 8) == 0)
		return V_BAD_DATA;

	fBytesPerSector = read_le<uint16>(boot, kBootBytesPerSector);
	fSectorShift = power_of_two_shift(fBytesPerSector, 9, 11);
	if (fSectorShift < 0)
		return V_BAD_DATA;

	fSectorsPerCluster = boot[kBootSectorsPerCluster];
	int32 clusterSectorsShift = power_of_two_shift(fSectorsPerCluster, 0, 7);
	if (clusterSectorsShift < 0)
		return V_BAD_DATA;
	// With 512-byte sectors and 8 sectors per cluster this is 9 + 3 = 12, for clusters of 4096
	// bytes.
	fClusterShift = fSectorShift + clusterSectorsShift;

	fReservedSectors = read_le<uint16>(boot, kBootReservedSectors);
	fFatCount = boot[kBootFatCount];
	if (fFatCount < 1 || fFatCount > 8)
		return V_BAD_DATA;
	if (fMediaDescriptor != 0xF0 && fMediaDescriptor < 0xF8)
		return V_BAD_DATA;

	// FAT12 and FAT16 keep their FAT size here
	if (read_le<uint16>(boot, kBootSectorsPerFat16) != 0)
		return V_BAD_DATA;

	fFatBits = 32;
	fSectorsPerFat = read_le<uint32>(boot, kBootSectorsPerFat32);
	fTotalSectors = read_le<uint32>(boot, kBootTotalSectors);
	fRootDirCluster = read_le<uint32>(boot, kBootRootDirCluster);
	fFSInfoSector = read_le<uint16>(boot, kBootFSInfoSector);

	// Summed in 64 bits, since up to 8 FATs of a 32-bit sector count can exceed 32 bits. Once
	// checked against fTotalSectors, the value fits fDataStart.
	uint64 dataStart = fReservedSectors
		+ (uint64)fFatCount * fSectorsPerFat;
	if (fSectorsPerFat == 0 || dataStart > fTotalSectors)
		return V_BAD_DATA;
	fDataStart = (uint32)dataStart;
	uint64 totalClusters = (fTotalSectors - fDataStart) / fSectorsPerCluster;
	// Cluster numbers run from 2 to totalClusters + 1, so this bound keeps the highest one within
	// kMaxClusterNumber.
	if (totalClusters == 0 || totalClusters > kMaxClusterNumber - 1)
		return V_BAD_DATA;
	fTotalClusters = (uint32)totalClusters;

	// every valid cluster needs its entry in the FAT
	if (((uint64)fSectorsPerFat << fSectorShift) / 4 < fTotalClusters + 2)
		return V_BAD_DATA;

	if (!IsValidCluster(fRootDirCluster))
		return V_BAD_DATA;

	// FSInfo belongs to the reserved area before the first FAT
	if (fFSInfoSector == 0 || fFSInfoSector > fTotalSectors
		|| fFSInfoSector >= fReservedSectors)
		return V_BAD_DATA;

	if ((uint64)fBytesPerSector * fTotalSectors > (uint64)partition->size)
		return V_BAD_DATA;

	return V_OK;
}


status_code
Volume::InitCheck()
{
	if (fCachedBlock == nullptr || fRoot == nullptr)
		return V_ERROR;
	return V_OK;
}


status_code
Volume::GetName(char* buffer, size_t size) const
{
	if (buffer == nullptr || size == 0)
		return V_BAD_VALUE;
	strlcpy(buffer, "UNKNOWN", size);
	return V_OK;
}


off_t
Volume::ClusterToOffset(uint32 cluster) const
{
	// Cluster 2 is the first of the data area. With fDataStart 100, 512-byte sectors and 4096-byte
	// clusters, cluster 5 lies at 51200 + 3 * 4096 = 63488. The cluster must be valid: a number
	// below 2 would wrap in the subtraction.
	return ((off_t)fDataStart << fSectorShift)
		+ ((off_t)(cluster - kFirstDataCluster) << fClusterShift);
}


bool
Volume::IsValidCluster(uint32 cluster) const
{
	return cluster >= kFirstDataCluster
		&& cluster <= (uint64)fTotalClusters + 1;
}


// The block of FAT copy fat that holds the entry of cluster, read through
// the shared buffer; offset receives the entry's place in it.
uint8*
Volume::_FatBlock(uint32 fat, uint32 cluster, uint32& offset)
{
	// With 32 reserved sectors of 512 bytes, cluster 200 in FAT 0 has its entry at 16384 + 800 =
	// 17184, which is offset 288 of block 33 for 512-byte blocks. Entries are 4 bytes at multiples
	// of 4, so none straddles two blocks.
	off_t position = ((off_t)fReservedSectors + (off_t)fat * fSectorsPerFat)
		* fBytesPerSector + (off_t)4 * cluster;
	offset = position & (fBlockSize - 1);
	return fCachedBlock->SetTo(position >> fBlockShift);
}


// Follows skip + 1 links: in a chain 5, 6, 7, NextCluster(5, 1) gives 7. The result may be an
// end-of-chain mark, or 0 for an invalid cluster or an unreadable block, so callers test it with
// IsValidCluster.
uint32
Volume::NextCluster(uint32 cluster, uint32 skip)
{
	while (true) {
		if (!IsValidCluster(cluster))
			return 0;

		uint32 offset;
		const uint8* block = _FatBlock(0, cluster, offset);
		if (block == nullptr)
			return 0;
		cluster = read_le<uint32>(block, offset) & kFatEntryMask;

		if (skip == 0)
			return cluster;
		skip--;
	}
}


status_code
Volume::_UpdateCluster(uint32 cluster, uint32 value)
{
	if (!IsValidCluster(cluster))
		return V_ERROR;

	// The copies are written in order and the first failure stops the loop, so earlier copies then
	// already hold the new value.
	for (uint32 fat = 0; fat < fFatCount; fat++) {
		uint32 offset;
		uint8* block = _FatBlock(fat, cluster, offset);
		if (block == nullptr)
			return V_ERROR;
		memcpy(block + offset, &value, sizeof(value));
		status_code status = fCachedBlock->Flush();
		if (status != V_OK) {
			// The changed block did not reach the device as intended, so the buffer must not serve
			// later lookups.
			fCachedBlock->Forget();
			return status;
		}
	}
	return V_OK;
}


status_code
Volume::AllocateCluster(uint32 previous, uint32& _cluster)
{
	// the first entry whose whole word is 0, from cluster 2 upward
	uint32 found = 0;
	uint32 last = fTotalClusters + 1;
	// The search starts at a lower bound that allocations raise and frees pull back down, which
	// spares rereading the full start of the FAT.
	uint32 cluster = fFirstMaybeFree;
	while (found == 0 && cluster <= last) {
		uint32 offset;
		const uint8* block = _FatBlock(0, cluster, offset);
		if (block == nullptr)
			return V_ERROR;
		// the rest of this block's entries without another lookup
		for (; offset < fBlockSize && cluster <= last; offset += 4, cluster++) {
			if (read_le<uint32>(block, offset) == kFreeCluster) {
				found = cluster;
				break;
			}
		}
	}
	if (found == 0) {
		// One past the last cluster: further allocations fail without reading the FAT until a
		// cluster is freed.
		fFirstMaybeFree = last + 1;
		return V_DEVICE_FULL;
	}
	fFirstMaybeFree = found;

	// The new cluster is marked as the chain's end before the previous one links to it, so the
	// chain never runs into a free entry. If linking fails, the mark is undone and fFirstMaybeFree
	// still points at this cluster.
	status_code status = _UpdateCluster(found, kEndOfChain);
	if (status != V_OK)
		return status;

	if (IsValidCluster(previous)) {
		status = _UpdateCluster(previous, found);
		if (status != V_OK) {
			_UpdateCluster(found, kFreeCluster);
			return status;
		}
	}

	fFirstMaybeFree = found + 1;
	// The result is not passed on: the allocation already stands in the FAT, and FSInfo holds only
	// a free count and a search hint.
	_ClusterAllocated(found);

	_cluster = found;
	return V_OK;
}


status_code
Volume::FreeClusters(uint32 first, uint32 count)
{
	uint32 freed = 0;
	uint32 cluster = first;
	status_code status = V_OK;
	while (freed < count && IsValidCluster(cluster)) {
		// Read before the entry is cleared, as the link to the rest of the chain is gone
		// afterwards.
		uint32 next = NextCluster(cluster);
		status = _UpdateCluster(cluster, kFreeCluster);
		if (status != V_OK)
			break;
		if (cluster < fFirstMaybeFree)
			fFirstMaybeFree = cluster;
		freed++;
		cluster = next;
	}
	// Clusters freed before a failure are counted too, while the failure itself is still returned.
	if (freed > 0)
		_ClustersFreed(freed);
	return status;
}


status_code
Volume::_ClusterAllocated(uint32 cluster)
{
	off_t position = (off_t)fFSInfoSector * fBytesPerSector;
	uint8* block = fCachedBlock->SetTo(position >> fBlockShift);
	if (block == nullptr)
		return V_IO_ERROR;
	uint32 offset = position & (fBlockSize - 1);

	uint32 freeCount = read_le<uint32>(block, offset + kFSInfoFreeCount);
	// A count marked as unknown stays so; the next-free field below is written in either case.
	if (freeCount != kNoFreeCount) {
		freeCount--;
		memcpy(block + offset + kFSInfoFreeCount, &freeCount,
			sizeof(freeCount));
	}
	memcpy(block + offset + kFSInfoNextFree, &cluster, sizeof(cluster));

	status_code status = fCachedBlock->Flush();
	if (status != V_OK)
		fCachedBlock->Forget();
	return status;
}


status_code
Volume::_ClustersFreed(uint32 count)
{
	off_t position = (off_t)fFSInfoSector * fBytesPerSector;
	uint8* block = fCachedBlock->SetTo(position >> fBlockShift);
	if (block == nullptr)
		return V_IO_ERROR;
	uint32 offset = position & (fBlockSize - 1);

	uint32 freeCount = read_le<uint32>(block, offset + kFSInfoFreeCount);
	// Without a known count there is nothing to add to, and the sector is left unwritten.
	if (freeCount == kNoFreeCount)
		return V_OK;
	freeCount += count;
	memcpy(block + offset + kFSInfoFreeCount, &freeCount, sizeof(freeCount));

	status_code status = fCachedBlock->Flush();
	if (status != V_OK)
		fCachedBlock->Forget();
	return status;
}

}	// namespace FATFS
