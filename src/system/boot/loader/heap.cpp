/*
 * The loader heap. One main region from the platform, cut into chunks that lie
 * back to back; free chunks are kept in a splay tree ordered by usable size,
 * then address, and threaded in that order through fNext. Requests of 16 KiB
 * or more go to the platform's page allocator and are remembered in a small
 * hash table.
 */
#include <boot/heap.h>

#include <boot/platform.h>
#include <boot/stage2_args.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// malloc and free without the counting (the heap's own bookkeeping)
void* allocate(size_t size);
void release(void* pointer);

// Only fSize stays in front of an allocated chunk; the three links lie in the bytes handed to the
// caller.
const size_t kChunkHeaderSize = 8;
const size_t kMinimumUsableSize = 24;		// a free chunk needs 32 bytes
// What Split() leaves over must hold a whole FreeChunk, 8 bytes of size and 24 of links.
const size_t kSplitSurplus = 32;
// Must be a power of two, since _Bucket() masks with the count minus one.
const uint32 kLargeBucketCount = 64;
const size_t kReallocMoveThreshold = 128;

// The header at the start of every chunk in the main region. fSize covers the header too, so
// adding it to the chunk's address gives the next chunk. The links are valid only while the chunk
// is in the tree.
class FreeChunk {
public:
	void SetTo(size_t size)
	{
		fSize = size;
		fNext = nullptr;
	}

	size_t CompleteSize() const { return fSize; }
	size_t Size() const { return fSize - kChunkHeaderSize; }
	void* AllocatedAddress() const
		{ return (uint8*)this + kChunkHeaderSize; }

	static FreeChunk* SetToAllocated(void* pointer)
	{
		if (pointer == nullptr)
			return nullptr;
		return (FreeChunk*)((uint8*)pointer - kChunkHeaderSize);
	}

	// Cuts this chunk down to size usable bytes, rounded up to 8, and returns the rest, which is
	// not yet in the tree. The caller makes sure that at least 32 bytes remain. A chunk of 128
	// bytes split at 40 keeps 48, and the rest starts at offset 48 with 80.
	FreeChunk* Split(size_t size)
	{
		size = (size + 7) & ~(size_t)7;
		FreeChunk* chunk = (FreeChunk*)((uint8*)this + kChunkHeaderSize + size);
		KAVRO_UNPOISON(chunk, sizeof(FreeChunk));
		// Needs the old fSize, so it comes before the line that shrinks this chunk.
		chunk->SetTo(fSize - kChunkHeaderSize - size);
		fSize = kChunkHeaderSize + size;
		return chunk;
	}

	bool IsTouching(FreeChunk* chunk) const
	{
		return chunk != nullptr
			&& ((uint8*)this + fSize == (uint8*)chunk
				|| (uint8*)chunk + chunk->fSize == (uint8*)this);
	}

	// Merges two touching chunks into the lower one and returns it. Neither may be in the tree,
	// because the size that changes here is part of the sort key.
	FreeChunk* Join(FreeChunk* chunk)
	{
		if (chunk < this) {
			chunk->fSize += fSize;
			return chunk;
		}
		fSize += chunk->fSize;
		return this;
	}

	size_t		fSize;
	FreeChunk*	fLeft;
	FreeChunk*	fRight;
	FreeChunk*	fNext;
};

static_assert(sizeof(FreeChunk) == 32, "a free chunk header is 32 bytes");

// Search key: usable size, then address; a bare size (null chunk) orders
// before every chunk of that size. kMaximumKey orders after everything.
struct ChunkKey {
	size_t				size;
	const FreeChunk*	chunk;
	bool				maximum;
};

// Negative if the key orders before the chunk, positive if after, 0 only for that very chunk. The
// address breaks ties, so chunks of equal size keep distinct places.
int
compare(const ChunkKey& key, const FreeChunk* chunk)
{
	if (key.maximum)
		return 1;
	if (key.size != chunk->Size())
		return key.size < chunk->Size() ? -1 : 1;
	if (key.chunk == nullptr)
		return -1;
	if (key.chunk == chunk)
		return 0;
	return key.chunk < chunk ? -1 : 1;
}

ChunkKey
key_of(const FreeChunk* chunk)
{
	return ChunkKey{ chunk->Size(), chunk, false };
}

// Two views of the same free chunks: the splay tree for searching and the fNext list, starting at
// fFirst, for walking them in the same order. Splaying moves only the tree links and keeps the
// order, so the list needs care only in Insert() and Remove(). A chunk must leave the tree before
// its size changes.
class FreeChunkTree {
public:
	FreeChunk* Root() const { return fRoot; }
	FreeChunk* First() const { return fFirst; }
	bool IsEmpty() const { return fRoot == nullptr; }

	void Insert(FreeChunk* chunk)
	{
		chunk->fLeft = chunk->fRight = nullptr;
		if (fRoot == nullptr) {
			fRoot = chunk;
			chunk->fNext = nullptr;
			fFirst = chunk;
			return;
		}
		ChunkKey key = key_of(chunk);
		// The splay brings a direct neighbour of the new key to the root, so the tree can be cut
		// there into smaller and larger chunks, which become the new root's two sides.
		FreeChunk* root = _Splay(fRoot, key);
		if (compare(key, root) < 0) {
			chunk->fLeft = root->fLeft;
			chunk->fRight = root;
			root->fLeft = nullptr;
		} else {
			chunk->fRight = root->fRight;
			chunk->fLeft = root;
			root->fRight = nullptr;
		}
		fRoot = chunk;

		// The list predecessor is the rightmost chunk of the left subtree; without a left subtree
		// the new chunk is the smallest and heads the list.
		FreeChunk* previous = chunk->fLeft;
		if (previous != nullptr) {
			while (previous->fRight != nullptr)
				previous = previous->fRight;
			chunk->fNext = previous->fNext;
			previous->fNext = chunk;
		} else {
			chunk->fNext = fFirst;
			fFirst = chunk;
		}
	}

	void Remove(FreeChunk* chunk)
	{
		FreeChunk* root = _Splay(fRoot, key_of(chunk));
		// The key contains the address, so a chunk that is in the tree must surface as the root.
		if (root != chunk)
			panic("heap: free chunk %p is not in the tree\n", chunk);

		FreeChunk* previous = nullptr;
		if (chunk->fLeft == nullptr) {
			fRoot = chunk->fRight;
		} else {
			// The maximum key brings the largest chunk of the left subtree to its top. That chunk
			// has no right child, so the right subtree can hang there, and it is also the list
			// predecessor.
			previous = _Splay(chunk->fLeft, ChunkKey{ 0, nullptr, true });
			previous->fRight = chunk->fRight;
			fRoot = previous;
		}
		if (previous != nullptr)
			previous->fNext = chunk->fNext;
		else
			fFirst = chunk->fNext;
		chunk->fLeft = chunk->fRight = chunk->fNext = nullptr;
	}

	// Best fit: returns the smallest chunk with at least size usable bytes, the lowest address
	// among equals, or null. With free sizes 24, 64, 64 and 200, a request for 40 gets the first
	// 64.
	FreeChunk* FindClosest(size_t size)
	{
		if (fRoot == nullptr)
			return nullptr;
		fRoot = _Splay(fRoot, ChunkKey{ size, nullptr, false });
		FreeChunk* best = nullptr;
		// The splayed root may be the neighbour on either side of the bare size, so the search
		// still walks down, going left after each fit to look for a smaller one.
		for (FreeChunk* node = fRoot; node != nullptr;) {
			if (node->Size() >= size) {
				best = node;
				node = node->fLeft;
			} else
				node = node->fRight;
		}
		return best;
	}

	void Reset()
	{
		fRoot = fFirst = nullptr;
	}

private:
	// top-down splay; returns the new root
	static FreeChunk* _Splay(FreeChunk* root, const ChunkKey& key)
	{
		if (root == nullptr)
			return nullptr;
		// Collects the two halves: smaller chunks hang from header.fRight, larger ones from
		// header.fLeft. left and right point to the nodes where the next piece is attached.
		FreeChunk header;
		header.fLeft = header.fRight = nullptr;
		FreeChunk* left = &header;
		FreeChunk* right = &header;
		FreeChunk* node = root;
		while (true) {
			int result = compare(key, node);
			if (result < 0) {
				if (node->fLeft == nullptr)
					break;
				// Two steps in the same direction rotate first, which is what shortens long paths
				// as they are used.
				if (compare(key, node->fLeft) < 0) {
					FreeChunk* child = node->fLeft;
					node->fLeft = child->fRight;
					child->fRight = node;
					node = child;
					if (node->fLeft == nullptr)
						break;
				}
				right->fLeft = node;
				right = node;
				node = node->fLeft;
			} else if (result > 0) {
				if (node->fRight == nullptr)
					break;
				if (compare(key, node->fRight) > 0) {
					FreeChunk* child = node->fRight;
					node->fRight = child->fLeft;
					child->fLeft = node;
					node = child;
					if (node->fRight == nullptr)
						break;
				}
				left->fRight = node;
				left = node;
				node = node->fRight;
			} else
				break;
		}
		// The node's own subtrees go to the open ends of the halves before its links are
		// overwritten. If a half is empty, its end is the header itself, so the two lines below
		// still pick up the right subtree.
		left->fRight = node->fLeft;
		right->fLeft = node->fRight;
		node->fLeft = header.fRight;
		node->fRight = header.fLeft;
		return node;
	}

	FreeChunk*	fRoot = nullptr;
	FreeChunk*	fFirst = nullptr;
};

// The record of one platform region. It lives in the main region, apart from the memory it
// describes.
struct LargeAllocation {
	void*				address;
	size_t				size;
	LargeAllocation*	hashNext;
};

class LargeAllocationTable {
public:
	status_code Init()
	{
		// The bucket array comes from the heap itself, through allocate(), so it does not count as
		// a caller's allocation. The main region must be set up before this.
		fBuckets = (LargeAllocation**)allocate(
			kLargeBucketCount * sizeof(LargeAllocation*));
		if (fBuckets == nullptr)
			return V_NO_MEMORY;
		memset(fBuckets, 0, kLargeBucketCount * sizeof(LargeAllocation*));
		fBucketCount = kLargeBucketCount;
		return V_OK;
	}

	bool HasBuckets() const { return fBucketCount != 0; }
	uint32 Count() const { return fItemCount; }

	void Insert(LargeAllocation* allocation)
	{
		LargeAllocation** bucket = _Bucket(allocation->address);
		allocation->hashNext = *bucket;
		*bucket = allocation;
		fItemCount++;
	}

	LargeAllocation* Lookup(void* address) const
	{
		// Without buckets, before Init() or after Reset(), there is nothing to index, and every
		// address is unknown.
		if (fBucketCount == 0)
			return nullptr;
		for (LargeAllocation* allocation = *_Bucket(address);
				allocation != nullptr; allocation = allocation->hashNext) {
			if (allocation->address == address)
				return allocation;
		}
		return nullptr;
	}

	void Remove(LargeAllocation* allocation)
	{
		// Walks the links rather than the records, so the first record of a bucket is unhooked
		// like any other.
		for (LargeAllocation** link = _Bucket(allocation->address);
				*link != nullptr; link = &(*link)->hashNext) {
			if (*link == allocation) {
				*link = allocation->hashNext;
				fItemCount--;
				return;
			}
		}
	}

	// Only forgets the table; neither the bucket array nor the recorded regions are freed.
	void Reset()
	{
		fBuckets = nullptr;
		fBucketCount = 0;
		fItemCount = 0;
	}

private:
	LargeAllocation** _Bucket(void* address) const
		{ return &fBuckets[((addr_t)address >> 3) & (fBucketCount - 1)]; }

	LargeAllocation**	fBuckets = nullptr;
	uint32				fBucketCount = 0;
	uint32				fItemCount = 0;
};

// Null while there is no heap; allocate() and heap_release() test for that.
uint8* sHeapBase = nullptr;
uint8* sHeapEnd = nullptr;
uint64 sMaxHeapSize = 0;
// The sum of the usable sizes of the free chunks. Their headers count as used, so a fresh heap
// starts with 8 bytes in use.
uint64 sAvailable = 0;
uint64 sMaxHeapUsage = 0;
FreeChunkTree sFreeChunkTree;
LargeAllocationTable sLargeAllocations;
// what malloc and free were asked for, for the leak check at the hand-off
uint64 sAllocationCount = 0;
uint64 sFreeCount = 0;



void
update_max_usage()
{
	if (sMaxHeapSize - sAvailable > sMaxHeapUsage)
		sMaxHeapUsage = sMaxHeapSize - sAvailable;
}


// The sanitizer's view of free memory (host builds): the bytes of a free
// chunk behind its 32-byte header are poisoned. Only what changes hands is
// (un)poisoned, never a whole free chunk, which may be most of the heap.
void
insert_free_chunk(FreeChunk* chunk)
{
	sFreeChunkTree.Insert(chunk);
	sAvailable += chunk->Size();
}


bool
is_in_main_region(void* pointer)
{
	return (uint8*)pointer >= sHeapBase && (uint8*)pointer < sHeapEnd;
}


void*
malloc_large(size_t size)
{
	// The record is taken first, so if the platform has no region only the record must be given
	// back. It is far below the large threshold, so allocate() does not come back here.
	LargeAllocation* allocation
		= (LargeAllocation*)allocate(sizeof(LargeAllocation));
	if (allocation == nullptr) {
		dprintf("malloc_large(): Out of memory!\n");
		return nullptr;
	}
	allocation->size = size;
	allocation->address = nullptr;
	allocation->hashNext = nullptr;
	if (platform_allocate_region(&allocation->address, size, 3, false)
			< V_OK) {
		dprintf("malloc_large(): Out of memory!\n");
		release(allocation);
		return nullptr;
	}
	sLargeAllocations.Insert(allocation);
	return allocation->address;
}


void
free_large(void* pointer)
{
	LargeAllocation* allocation = sLargeAllocations.Lookup(pointer);
	if (allocation == nullptr)
		panic("free_large(%p): unknown allocation!\n", pointer);
	sLargeAllocations.Remove(allocation);
	platform_free_region(allocation->address, allocation->size);
	// The record lies in the main region, so this call does not return to free_large().
	release(allocation);
}

}	// namespace


// Sets up the main region as a single free chunk and then the table of large allocations. Fails if
// the platform gives no region or the table gets no memory.
status_code
heap_init(stage2_args* args)
{
	void* base;
	void* top;
	if (platform_init_heap(args, &base, &top) < V_OK)
		return V_ERROR;

	// from nothing, whatever an earlier heap left
	sFreeChunkTree.Reset();
	sLargeAllocations.Reset();
	sAllocationCount = sFreeCount = 0;
	sHeapBase = (uint8*)base;
	sHeapEnd = (uint8*)top;
	sMaxHeapSize = sHeapEnd - sHeapBase;

	FreeChunk* chunk = (FreeChunk*)sHeapBase;
	KAVRO_UNPOISON(chunk, sizeof(FreeChunk));
	chunk->SetTo(sMaxHeapSize);
	KAVRO_POISON((uint8*)chunk + sizeof(FreeChunk),
		sMaxHeapSize - sizeof(FreeChunk));
	sAvailable = 0;
	insert_free_chunk(chunk);
	sMaxHeapUsage = sMaxHeapSize - sAvailable;

	// Comes last, since the buckets are allocated from the chunk inserted above.
	return sLargeAllocations.Init();
}


void
heap_release(stage2_args* args)
{
	// Makes a second release do nothing.
	if (sHeapBase == nullptr)
		return;
	// The whole region is opened before it goes back, as its next user knows nothing of the
	// poisoned free chunks. The allocation counts are left alone, so the balance can still be
	// printed afterwards.
	KAVRO_UNPOISON(sHeapBase, sMaxHeapSize);
	platform_release_heap(args, sHeapBase);

	// The memory is the firmware's again: from now on nothing may be handed
	// out of it (malloc fails, free of an old pointer panics).
	sFreeChunkTree.Reset();
	sLargeAllocations.Reset();
	sHeapBase = sHeapEnd = nullptr;
	sMaxHeapSize = sAvailable = 0;
}


void
heap_print_statistics()
{
	dprintf("maximum boot loader heap usage: %zu, currently used: %zu\n",
		(size_t)sMaxHeapUsage, (size_t)(sMaxHeapSize - sAvailable));
}


void
heap_print_balance()
{
	// Counts successful malloc() calls and non-null free() calls, including those made by
	// realloc(). The heap's own bucket array and records are not in it.
	dprintf("heap balance: %llu allocations, %llu frees, %llu still allocated\n",
		(unsigned long long)sAllocationCount, (unsigned long long)sFreeCount,
		(unsigned long long)(sAllocationCount - sFreeCount));
}


uint32
heap_available()
{
	// A total over all free chunks; a single request of this size can still fail if the memory is
	// in pieces.
	return (uint32)sAvailable;
}


void
heap_get_statistics(heap_statistics* statistics)
{
	statistics->available = sAvailable;
	statistics->max_heap_size = sMaxHeapSize;
	statistics->max_heap_usage = sMaxHeapUsage;
	uint32 count = 0;
	for (FreeChunk* chunk = sFreeChunkTree.First(); chunk != nullptr;
			chunk = chunk->fNext)
		count++;
	statistics->free_chunks = count;
	statistics->large_allocations = sLargeAllocations.Count();
	statistics->allocations = sAllocationCount;
	statistics->frees = sFreeCount;
}


namespace {

void*
allocate(size_t size)
{
	if (sHeapBase == nullptr || size == 0)
		return nullptr;

	// Any chunk may be freed later and must then have room for the three links.
	if (size < kMinimumUsableSize)
		size = kMinimumUsableSize;
	else {
		// Rounding up would wrap around to a tiny size for the topmost values.
		if (size > ~(size_t)0 - 7)
			return nullptr;
		size = (size + 7) & ~(size_t)7;
	}

	// Tested after rounding, so a request of 16377 bytes becomes 16384 and already goes to the
	// platform.
	if (size >= HEAP_LARGE_ALLOCATION_THRESHOLD)
		return malloc_large(size);

	// A cheap early exit: if the sum is too small, no single chunk can fit.
	if (sAvailable < size || sFreeChunkTree.IsEmpty()) {
		dprintf("malloc(): Out of memory!\n");
		return nullptr;
	}

	FreeChunk* chunk = sFreeChunkTree.FindClosest(size);
	if (chunk == nullptr) {
		dprintf("malloc(): Out of memory!\n");
		return nullptr;
	}

	// The chunk leaves the tree before Split() changes its size, and its full usable size leaves
	// sAvailable; the rest is added back below.
	sFreeChunkTree.Remove(chunk);
	sAvailable -= chunk->Size();

	// the rest of a split lies in the poisoned part of the chunk already;
	// Split() opens its header
	if (chunk->Size() >= size + kSplitSurplus) {
		FreeChunk* rest = chunk->Split(size);
		insert_free_chunk(rest);
	}
	KAVRO_UNPOISON(chunk, chunk->CompleteSize());

	update_max_usage();
	return chunk->AllocatedAddress();
}


// Gives memory back and merges it with its free neighbours, so that no two free chunks stay side
// by side. Addresses outside the main region are looked up as large allocations.
void
release(void* pointer)
{
	if (!is_in_main_region(pointer)) {
		free_large(pointer);
		return;
	}

	FreeChunk* freed = FreeChunk::SetToAllocated(pointer);
	// No chunk can be larger than everything in use, so a larger size means the header was
	// overwritten.
	if (freed->Size() > sMaxHeapSize - sAvailable)
		panic("freed chunk %p clobbered (%#zx)!\n", freed, freed->Size());

	// Walks the whole free list, so the cost grows with the number of free chunks. It runs before
	// anything is changed.
	for (FreeChunk* chunk = sFreeChunkTree.First(); chunk != nullptr;
			chunk = chunk->fNext) {
		if (chunk->Size() > sAvailable || chunk == freed) {
			panic("invalid chunk in free list (%p (%zu)), or double free\n",
				chunk, chunk->Size());
		}
	}

	KAVRO_POISON((uint8*)freed + sizeof(FreeChunk),
		freed->CompleteSize() - sizeof(FreeChunk));

	int joined = 0;
	// At most two free chunks can touch this one, one below and one above, so the search stops
	// after two joins.
	for (FreeChunk* chunk = sFreeChunkTree.First();
			chunk != nullptr && joined < 2;) {
		// Read ahead, because Remove() clears fNext.
		FreeChunk* next = chunk->fNext;
		if (freed->IsTouching(chunk)) {
			sFreeChunkTree.Remove(chunk);
			// The neighbour's usable size is taken out here and comes back as part of the joint
			// chunk. Joining also gains the 8 bytes of a header: freeing 40 usable bytes next to a
			// free 72 gives 120.
			sAvailable -= chunk->Size();
			// the header of the upper one becomes free bytes of the joint
			FreeChunk* upper = chunk > freed ? chunk : freed;
			freed = freed->Join(chunk);
			KAVRO_POISON(upper, sizeof(FreeChunk));
			joined++;
		}
		chunk = next;
	}

	insert_free_chunk(freed);
	update_max_usage();
}

}	// namespace


extern "C" void*
malloc(size_t size)
{
	void* pointer = allocate(size);
	if (pointer != nullptr)
		sAllocationCount++;
	return pointer;
}


extern "C" void
free(void* pointer)
{
	if (pointer == nullptr)
		return;
	release(pointer);
	// Counted only after release() has returned; a null pointer counts neither here nor in
	// malloc().
	sFreeCount++;
}


extern "C" void*
realloc(void* oldBuffer, size_t newSize)
{
	if (newSize == 0) {
		free(oldBuffer);
		return nullptr;
	}
	if (oldBuffer == nullptr)
		return malloc(newSize);

	size_t oldSize;
	// The usable size of the chunk, which can be more than was asked for, so a buffer may grow
	// into its slack without moving.
	if (is_in_main_region(oldBuffer))
		oldSize = FreeChunk::SetToAllocated(oldBuffer)->Size();
	else {
		LargeAllocation* allocation = sLargeAllocations.Lookup(oldBuffer);
		if (allocation == nullptr) {
			panic("realloc(%p, %zu): unknown allocation!\n", oldBuffer,
				newSize);
		}
		oldSize = allocation->size;
	}

	// A buffer that is big enough stays in place unless it has at least 128 bytes and shrinks to a
	// third or less. From 300 bytes, a new size of 101 stays and 100 moves.
	if (newSize <= oldSize
		&& (oldSize < kReallocMoveThreshold || newSize > oldSize / 3))
		return oldBuffer;

	void* newBuffer = malloc(newSize);
	// On failure the old buffer is still allocated and unchanged, and still belongs to the caller.
	if (newBuffer == nullptr)
		return nullptr;
	memcpy(newBuffer, oldBuffer, newSize < oldSize ? newSize : oldSize);
	free(oldBuffer);
	return newBuffer;
}
