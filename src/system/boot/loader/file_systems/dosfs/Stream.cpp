#include "Stream.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "CachedBlock.h"

namespace FATFS {

namespace {

// Reads that run over contiguous clusters go to the device in one piece,
// up to this many bytes: the device layer takes a bounce buffer of the
// transfer's size from the loader heap.
const size_t kMaxTransfer = 256 * 1024;


size_t
min3(size_t a, size_t b, size_t c)
{
	size_t smaller = a < b ? a : b;
	return smaller < c ? smaller : c;
}

}	// namespace


Stream::Stream(Volume& volume, uint32 firstCluster, off_t size,
	const char* name)
	:
	fVolume(volume),
	fFirstCluster(firstCluster),
	fClusterCount(0),
	fNextCacheEntry(0),
	fSize(size),
	fChainStatus(V_NO_INIT),
	fChainLength(0),
	fLastCluster(0)
{
	// Index -1 marks an unused entry; 0 would not do, as it is the index of the first cluster.
	for (int32 i = 0; i < kCacheSize; i++) {
		fClusterCache[i].index = -1;
		fClusterCache[i].cluster = 0;
	}

	// An uncounted directory has no real size to derive a count from, so it gets a fixed limit.
	// Other sizes are rounded up to whole clusters: 10000 bytes in 4096-byte clusters give (10000
	// + 4095) >> 12 = 3.
	if (size == kUncountedDirectorySize)
		fClusterCount = kDirectoryClusterCount;
	else if (size > 0)
		fClusterCount = (uint32)((size + volume.ClusterSize() - 1)
			>> volume.ClusterShift());

	strlcpy(fName, name != nullptr ? name : "", sizeof(fName));
}


Stream::~Stream()
{
}


status_code
Stream::InitCheck()
{
	// An empty stream may lack a first cluster, since the first write allocates one.
	if (fSize != 0 && !fVolume.IsValidCluster(fFirstCluster))
		return V_BAD_VALUE;
	return V_OK;
}


status_code
Stream::GetName(char* buffer, size_t size) const
{
	if (buffer == nullptr || size == 0)
		return V_BAD_VALUE;
	strlcpy(buffer, fName, size);
	return V_OK;
}


// Follows the chain once. A chain longer than the volume's cluster count
// must come back to a cluster it passed; the tortoise (moved to the hare at
// every power of two of steps) finds such a loop after about three times
// the clusters before the loop closes.
status_code
Stream::_CheckChain()
{
	// The outcome is kept, a loop included, so later calls cost nothing. Code that changes the
	// chain afterwards adjusts the fields itself instead of having the chain followed again.
	if (fChainStatus != V_NO_INIT)
		return fChainStatus;

	fChainLength = 0;
	fLastCluster = 0;
	// No first cluster means an empty chain: valid, with length 0.
	if (!fVolume.IsValidCluster(fFirstCluster)) {
		fChainStatus = V_OK;
		return fChainStatus;
	}

	uint32 cluster = fFirstCluster;
	uint32 length = 1;
	uint32 tortoise = cluster;
	uint32 power = 1;
	uint32 steps = 0;
	while (true) {
		uint32 next = fVolume.NextCluster(cluster);
		if (!fVolume.IsValidCluster(next))
			break;
		// For 5 -> 6 -> 7 -> 6 the tortoise moves to 6 after the first step, and the link from 7
		// meets it there. The length test is the upper bound: a chain that already has as many
		// clusters as the volume cannot have another distinct one.
		if (next == tortoise || length >= fVolume.TotalClusters()) {
			dprintf("dosfs: the cluster chain from %u loops\n",
				(unsigned)fFirstCluster);
			fChainStatus = V_BAD_DATA;
			return fChainStatus;
		}
		cluster = next;
		length++;
		if (++steps == power) {
			tortoise = cluster;
			power <<= 1;
			steps = 0;
		}
	}

	fChainLength = length;
	fLastCluster = cluster;
	fChainStatus = V_OK;
	return fChainStatus;
}


void
Stream::_Remember(uint32 index, uint32 cluster)
{
	// The entries form a ring in which the oldest is overwritten first. An index may be present
	// twice, which is harmless as both entries name the same cluster.
	fClusterCache[fNextCacheEntry].index = index;
	fClusterCache[fNextCacheEntry].cluster = cluster;
	fNextCacheEntry = (fNextCacheEntry + 1) % kCacheSize;
}


// The cluster at index (below fChainLength), walked to from the cached
// cluster nearest before it, or from the first.
status_code
Stream::_WalkTo(uint32 index, uint32& _cluster)
{
	// FAT links lead only forward, so just entries at or before index can serve as a start. With 3
	// and 8 cached, index 10 starts at 8 and follows two links.
	int32 best = -1;
	for (int32 i = 0; i < kCacheSize; i++) {
		int64 cached = fClusterCache[i].index;
		if (cached < 0 || cached > index)
			continue;
		if (best < 0 || cached > fClusterCache[best].index)
			best = i;
		if (cached == index)
			break;
	}

	uint32 cluster = fFirstCluster;
	uint32 at = 0;
	if (best >= 0) {
		cluster = fClusterCache[best].cluster;
		at = (uint32)fClusterCache[best].index;
	}
	while (at < index) {
		uint32 next = fVolume.NextCluster(cluster);
		if (!fVolume.IsValidCluster(next))
			return V_ENTRY_NOT_FOUND;
		cluster = next;
		at++;
	}
	if (!fVolume.IsValidCluster(cluster))
		return V_ENTRY_NOT_FOUND;

	_Remember(index, cluster);
	_cluster = cluster;
	return V_OK;
}


status_code
Stream::_FindCluster(off_t pos, uint32& cluster)
{
	if (pos < 0)
		return V_BAD_VALUE;
	// A position equal to the size passes the size test, but is refused when it falls on a cluster
	// behind the last counted one.
	uint64 index = (uint64)pos >> fVolume.ClusterShift();
	if (pos > fSize || index >= fClusterCount)
		return V_BAD_VALUE;

	status_code status = _CheckChain();
	if (status != V_OK)
		return status;
	// The size may promise more clusters than the chain has; this keeps the walk from running past
	// the end.
	if (index >= fChainLength)
		return V_ENTRY_NOT_FOUND;

	return _WalkTo((uint32)index, cluster);
}


status_code
Stream::FindBlock(off_t pos, off_t& block, off_t& offset)
{
	uint32 cluster;
	status_code status = _FindCluster(pos, cluster);
	if (status != V_OK)
		return status;

	// The masks work because cluster and block sizes are powers of two. With 2048-byte blocks,
	// device position 10752 becomes block 5, offset 512.
	off_t position = fVolume.ClusterToOffset(cluster)
		+ (pos & (fVolume.ClusterSize() - 1));
	block = position >> fVolume.BlockShift();
	offset = position & (fVolume.BlockSize() - 1);
	return V_OK;
}


status_code
Stream::_FindOrCreateCluster(off_t pos, uint32& cluster, bool& added)
{
	added = false;
	// Any failure here, a position behind the size among them, leads to the second look at the
	// chain below, which reports a loop again before anything is allocated.
	if (_FindCluster(pos, cluster) == V_OK)
		return V_OK;

	status_code status = _CheckChain();
	if (status != V_OK)
		return status;

	// positions behind the size or beyond fClusterCount: the chain itself
	uint32 index = (uint32)((uint64)pos >> fVolume.ClusterShift());
	if (index < fChainLength)
		return _WalkTo(index, cluster);

	// A position several clusters behind the end adds every cluster up to it. The fields are
	// updated after each one, so if a later allocation fails they still describe the chain and
	// WriteAt() can cut it back.
	while (fChainLength <= index) {
		uint32 newCluster;
		// With an empty chain 0 is passed, which is no valid cluster, so the new one is not linked
		// behind anything.
		status = fVolume.AllocateCluster(fChainLength > 0 ? fLastCluster : 0,
			newCluster);
		if (status != V_OK)
			return status;
		if (fChainLength == 0)
			fFirstCluster = newCluster;
		fLastCluster = newCluster;
		fChainLength++;
	}

	// what was written can be read back through this stream
	if (fChainLength > fClusterCount)
		fClusterCount = fChainLength;

	_Remember(index, fLastCluster);
	cluster = fLastCluster;
	added = true;
	return V_OK;
}


// Clusters added by a write that then failed hold none of the file's bytes;
// keeping them would leave them lost to the volume (the entry's size does
// not reach them). The chain is cut behind its first keep clusters.
status_code
Stream::_GiveBackUnused(uint32 keep)
{
	if (fChainLength <= keep)
		return V_OK;

	uint32 first;
	// With nothing kept there is no entry to mark as the end; the stream just loses its first
	// cluster.
	if (keep == 0) {
		first = fFirstCluster;
		fFirstCluster = 0;
		fLastCluster = 0;
	} else {
		uint32 lastKept;
		status_code status = _WalkTo(keep - 1, lastKept);
		if (status != V_OK)
			return status;
		// The rest of the chain has to be read before the end mark overwrites the only link to it.
		// The mark in turn comes before the freeing, so the kept part never leads into clusters
		// that are already free.
		first = fVolume.NextCluster(lastKept);
		status = fVolume.SetClusterEntry(lastKept, kEndOfChain);
		if (status != V_OK)
			return status;
		fLastCluster = lastKept;
	}

	uint32 count = fChainLength - keep;
	fChainLength = keep;
	// Cached clusters behind the cut may soon belong to another chain, and a walk must not start
	// from them.
	for (int32 i = 0; i < kCacheSize; i++) {
		if (fClusterCache[i].index >= keep)
			fClusterCache[i].index = -1;
	}
	return fVolume.FreeClusters(first, count);
}


// The device position of stream position pos and how many bytes from there
// lie on the device without a gap (up to wanted, at least to the end of
// the cluster).
status_code
Stream::_Locate(off_t pos, size_t wanted, off_t& devicePosition,
	size_t& contiguous)
{
	uint32 cluster;
	status_code status = _FindCluster(pos, cluster);
	if (status != V_OK)
		return status;

	uint32 clusterSize = fVolume.ClusterSize();
	uint32 inCluster = pos & (clusterSize - 1);
	devicePosition = fVolume.ClusterToOffset(cluster) + inCluster;
	contiguous = clusterSize - inCluster;

	uint32 index = (uint32)((uint64)pos >> fVolume.ClusterShift());
	bool extended = false;
	// Neighbouring cluster numbers are neighbours on the device. Clusters 5, 6 and 9 of 4096
	// bytes, read from position 0, give 8192 contiguous bytes. A failed FAT read yields 0, which
	// never equals cluster + 1 and ends the run.
	while (contiguous < wanted && contiguous < kMaxTransfer
		&& index + 1 < fClusterCount && index + 1 < fChainLength) {
		uint32 next = fVolume.NextCluster(cluster);
		if (next != cluster + 1)
			break;
		cluster = next;
		index++;
		contiguous += clusterSize;
		extended = true;
	}
	// Remembering the end of the run lets the next lookup start there instead of at the run's
	// first cluster.
	if (extended)
		_Remember(index, cluster);
	return V_OK;
}


status_code
Stream::ReadAt(off_t pos, void* buffer, size_t* _length, off_t* diskOffset)
{
	size_t wanted = *_length;
	*_length = 0;
	if (pos < 0)
		return V_BAD_VALUE;
	if (pos >= fSize)
		return V_OK;
	if ((uint64)wanted > (uint64)(fSize - pos))
		wanted = fSize - pos;

	uint8* target = (uint8*)buffer;
	uint32 blockSize = fVolume.BlockSize();
	CachedBlock cached(fVolume);
	size_t done = 0;
	while (done < wanted) {
		size_t remaining = wanted - done;
		off_t device;
		size_t contiguous;
		status_code status = _Locate(pos + done, remaining, device,
			contiguous);
		if (status != V_OK) {
			*_length = done;
			return status == V_BAD_DATA ? V_BAD_DATA : V_BAD_VALUE;
		}
		if (done == 0 && diskOffset != nullptr)
			*diskOffset = device;

		size_t inBlock = device & (blockSize - 1);
		size_t piece;
		if (inBlock != 0 || contiguous < blockSize || remaining < blockSize) {
			piece = min3(blockSize - inBlock, contiguous, remaining);
			const uint8* block = cached.SetTo(device >> fVolume.BlockShift());
			if (block == nullptr) {
				*_length = done;
				return V_BAD_VALUE;
			}
			memcpy(target + done, block + inBlock, piece);
		} else {
			// whole blocks straight into the caller's buffer
			piece = (contiguous < remaining ? contiguous : remaining)
				& ~(size_t)(blockSize - 1);
			if (fVolume.ReadAt(device, target + done, piece)
					!= (ssize_t)piece) {
				*_length = done;
				return V_BAD_VALUE;
			}
		}
		done += piece;
	}

	*_length = done;
	return V_OK;
}


status_code
Stream::WriteAt(off_t pos, const void* buffer, size_t* _length,
	off_t* diskOffset)
{
	size_t wanted = *_length;
	*_length = 0;
	if (pos < 0)
		return V_BAD_VALUE;
	if (wanted == 0)
		return V_OK;
	// the entry's 32-bit size field could not hold the new end
	if ((uint64)pos > kMaxFileSize || wanted > kMaxFileSize - (uint64)pos)
		return V_FILE_TOO_LARGE;

	status_code status = _CheckChain();
	if (status != V_OK)
		return status;
	uint32 chainBefore = fChainLength;

	const uint8* source = (const uint8*)buffer;
	uint32 blockSize = fVolume.BlockSize();
	uint32 clusterSize = fVolume.ClusterSize();
	CachedBlock cached(fVolume);
	size_t done = 0;
	while (done < wanted) {
		off_t position = pos + done;
		uint32 cluster;
		bool added;
		status = _FindOrCreateCluster(position, cluster, added);
		if (status != V_OK)
			break;

		uint32 inCluster = position & (clusterSize - 1);
		off_t device = fVolume.ClusterToOffset(cluster) + inCluster;
		if (done == 0 && diskOffset != nullptr)
			*diskOffset = device;

		size_t available = clusterSize - inCluster;
		size_t remaining = wanted - done;
		size_t inBlock = device & (blockSize - 1);
		size_t piece;
		if (inBlock != 0 || available < blockSize || remaining < blockSize) {
			piece = min3(blockSize - inBlock, available, remaining);
			status = cached.SetTo(device >> fVolume.BlockShift(),
				CachedBlock::READ);
			if (status != V_OK)
				break;
			memcpy(cached.Block() + inBlock, source + done, piece);
			status = cached.Flush();
			if (status != V_OK) {
				cached.Forget();
				break;
			}
		} else {
			piece = (available < remaining ? available : remaining)
				& ~(size_t)(blockSize - 1);
			ssize_t written = fVolume.WriteAt(device, source + done, piece);
			if (written < 0) {
				status = written;
				break;
			}
			if (written != (ssize_t)piece) {
				status = V_ERROR;
				break;
			}
		}
		done += piece;
		if (pos + (off_t)done > fSize)
			fSize = pos + done;
	}

	*_length = done;
	if (fChainLength > chainBefore && fSize != kUncountedDirectorySize) {
		uint32 needed = (uint32)((fSize + clusterSize - 1)
			>> fVolume.ClusterShift());
		_GiveBackUnused(needed > chainBefore ? needed : chainBefore);
	}
	return done > 0 ? V_OK : status;
}


status_code
Stream::GetFileMap(file_map_run* runs, int32* count)
{
	// count is the room in runs on entry and the number of runs filled on success.
	if (*count <= 0) {
		*count = 0;
		return V_OK;
	}
	status_code status = _CheckChain();
	if (status != V_OK)
		return status;

	uint32 clusterSize = fVolume.ClusterSize();
	int32 filled = 0;
	uint32 cluster = fFirstCluster;
	uint32 index = 0;
	while (index < fChainLength && fVolume.IsValidCluster(cluster)) {
		// Too little room fails the call and leaves count unchanged, though the runs that fit are
		// already filled.
		if (filled >= *count)
			return V_ERROR;

		file_map_run& run = runs[filled++];
		run.offset = (off_t)index << fVolume.ClusterShift();
		run.block = fVolume.ClusterToOffset(cluster) >> fVolume.BlockShift();
		run.len = clusterSize;

		uint32 next = fVolume.NextCluster(cluster);
		index++;
		// Clusters 5, 6 and 9 of 4096 bytes become two runs: offset 0 with length 8192 and offset
		// 8192 with length 4096. Lengths are whole clusters, so the last run may reach past the
		// size.
		while (index < fChainLength && next == cluster + 1) {
			run.len += clusterSize;
			cluster = next;
			next = fVolume.NextCluster(cluster);
			index++;
		}
		cluster = next;
	}

	*count = filled;
	return V_OK;
}

}	// namespace FATFS
