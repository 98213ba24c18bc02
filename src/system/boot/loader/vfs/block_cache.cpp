/* The block cache below the file systems (see boot/block_cache.h). */
#include <boot/block_cache.h>

#include <boot/heap.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct CacheLine {
	CachedDevice*	owner;		// null: the line is free
	off_t			index;		// line number on the owner's device
	uint32			length;		// bytes held (fewer at the device's end)
	uint64			lastUse;
	uint8*			data;
};

// the fewest lines worth an arena; below that the cache reads through
const uint32 kMinimumLines = 4;
// the arena when the heap cannot say its size (2 MiB)
const uint64 kDefaultArenaSize = 32 * (uint64)kBlockCacheLineSize;

CacheLine* sLines = nullptr;
uint8* sArena = nullptr;
uint32 sLineCount = 0;
uint64 sClock = 0;
// the arena is made for the first line and goes with the last device
CachedDevice* sLiveDevices = nullptr;
block_cache_statistics sStatistics = {};


inline size_t
min_of(uint64 a, uint64 b)
{
	return a < b ? a : b;
}


void
free_arena()
{
	free(sLines);
	free(sArena);
	sLines = nullptr;
	sArena = nullptr;
	sLineCount = 0;
	sStatistics.lines = 0;
}


bool
make_arena()
{
	if (sLines != nullptr)
		return true;

	heap_statistics heap;
	heap_get_statistics(&heap);
	uint64 arenaSize = heap.max_heap_size != 0
		? heap.max_heap_size / kBlockCacheHeapShare : kDefaultArenaSize;

	// with less memory than the heap's share, fewer lines
	for (uint64 count = arenaSize / kBlockCacheLineSize;
			count >= kMinimumLines; count /= 2) {
		sArena = (uint8*)malloc(count * kBlockCacheLineSize);
		sLines = (CacheLine*)calloc(count, sizeof(CacheLine));
		if (sArena != nullptr && sLines != nullptr) {
			sLineCount = (uint32)count;
			for (uint32 i = 0; i < sLineCount; i++)
				sLines[i].data = sArena + (uint64)i * kBlockCacheLineSize;
			sStatistics.lines = sLineCount;
			return true;
		}
		free_arena();
	}
	return false;
}


CacheLine*
find_line(const CachedDevice* owner, off_t index)
{
	for (uint32 i = 0; i < sLineCount; i++) {
		if (sLines[i].owner == owner && sLines[i].index == index)
			return &sLines[i];
	}
	return nullptr;
}


// a free line, or else the least recently used one
CacheLine*
victim_line()
{
	CacheLine* victim = nullptr;
	for (uint32 i = 0; i < sLineCount; i++) {
		CacheLine& line = sLines[i];
		if (line.owner == nullptr)
			return &line;
		if (victim == nullptr || line.lastUse < victim->lastUse)
			victim = &line;
	}
	return victim;
}


// drops the owner's lines that hold any of [position, position + size)
void
drop_lines(const CachedDevice* owner, off_t position, size_t size)
{
	for (uint32 i = 0; i < sLineCount; i++) {
		CacheLine& line = sLines[i];
		if (line.owner != owner)
			continue;
		off_t start = line.index * (off_t)kBlockCacheLineSize;
		if (size == (size_t)-1
			|| (start < position + (off_t)size
				&& position < start + (off_t)line.length))
			line.owner = nullptr;
	}
}

}	// namespace


CachedDevice::CachedDevice(Node* device)
	:
	fDevice(device),
	fCookie(nullptr),
	fStatus(V_NO_INIT),
	fNextLive(nullptr)
{
	if (fDevice == nullptr)
		return;
	fStatus = fDevice->Open(&fCookie, O_RDONLY);
	if (fStatus < V_OK) {
		fDevice = nullptr;
		return;
	}
	fStatus = V_OK;

	fNextLive = sLiveDevices;
	sLiveDevices = this;
}


CachedDevice::~CachedDevice()
{
	if (fDevice == nullptr)
		return;

	drop_lines(this, 0, (size_t)-1);
	for (CachedDevice** link = &sLiveDevices; *link != nullptr;
			link = &(*link)->fNextLive) {
		if (*link == this) {
			*link = fNextLive;
			break;
		}
	}
	if (sLiveDevices == nullptr)
		free_arena();

	fDevice->Close(fCookie);
}


status_code
CachedDevice::InitCheck() const
{
	return fStatus;
}


// A read smaller than kBlockCacheDirectReadSize is copied from cached lines; a piece
// of a line that is not cached loads that line.
ssize_t
CachedDevice::ReadAt(void* cookie, off_t position, void* _buffer,
	size_t bufferSize)
{
	if (fStatus != V_OK)
		return fStatus;
	if (position < 0)
		return V_BAD_VALUE;

	// what the device does not say the size of, and what lies past its
	// end, is its own to answer
	uint8* buffer = (uint8*)_buffer;
	off_t deviceSize = fDevice->Size();
	if (bufferSize == 0 || bufferSize >= kBlockCacheDirectReadSize
		|| position >= deviceSize || !make_arena())
	{
		sStatistics.device_reads++;
		return fDevice->ReadAt(fCookie, position, buffer, bufferSize);
	}
	if (bufferSize > (uint64)(deviceSize - position))
		bufferSize = deviceSize - position;

	const off_t lineSize = kBlockCacheLineSize;
	size_t done = 0;
	while (done < bufferSize) {
		off_t pos = position + done;
		off_t index = pos / lineSize;
		size_t inLine = pos % lineSize;
		size_t piece = min_of(lineSize - inLine, bufferSize - done);

		CacheLine* line = find_line(this, index);
		if (line != nullptr && line->length > inLine) {
			sStatistics.line_hits++;
			line->lastUse = ++sClock;
			piece = min_of(line->length - inLine, piece);
			memcpy(buffer + done, line->data + inLine, piece);
			done += piece;
			continue;
		}

		off_t lineStart = index * lineSize;
		size_t lineLength = min_of(lineSize, deviceSize - lineStart);
		line = victim_line();
		line->owner = nullptr;
		sStatistics.device_reads++;
		ssize_t bytesRead = fDevice->ReadAt(fCookie, lineStart, line->data,
			lineLength);
		if (bytesRead == (ssize_t)lineLength) {
			sStatistics.line_loads++;
			line->owner = this;
			line->index = index;
			line->length = lineLength;
			line->lastUse = ++sClock;
			memcpy(buffer + done, line->data + inLine, piece);
			done += piece;
			continue;
		}

		// the line as a whole cannot be had: only the bytes asked for
		sStatistics.device_reads++;
		bytesRead = fDevice->ReadAt(fCookie, pos, buffer + done, piece);
		if (bytesRead < 0)
			return bytesRead;
		done += bytesRead;
		if ((size_t)bytesRead < piece)
			break;
	}
	return done;
}


ssize_t
CachedDevice::ReadStraight(off_t position, void* _buffer, size_t bufferSize)
{
	if (fStatus != V_OK)
		return fStatus;
	if (position < 0)
		return V_BAD_VALUE;

	// The lines serve it only when they hold every byte of it; past the
	// device's end they hold none, and the device answers for that part.
	uint8* buffer = (uint8*)_buffer;
	if (bufferSize > 0 && bufferSize < kBlockCacheDirectReadSize
		&& position <= INT64_MAX - (off_t)bufferSize && sLines != nullptr) {
		const off_t lineSize = kBlockCacheLineSize;
		off_t end = position + bufferSize;
		bool held = true;
		for (off_t index = position / lineSize; held
				&& index * lineSize < end; index++) {
			CacheLine* line = find_line(this, index);
			off_t needed = end < (index + 1) * lineSize
				? end - index * lineSize : lineSize;
			held = line != nullptr && (off_t)line->length >= needed;
		}
		if (held) {
			size_t done = 0;
			while (done < bufferSize) {
				off_t pos = position + done;
				CacheLine* line = find_line(this, pos / lineSize);
				size_t inLine = pos % lineSize;
				size_t piece = min_of(line->length - inLine,
					bufferSize - done);
				sStatistics.line_hits++;
				line->lastUse = ++sClock;
				memcpy(buffer + done, line->data + inLine, piece);
				done += piece;
			}
			return done;
		}
	}

	sStatistics.device_reads++;
	return fDevice->ReadAt(fCookie, position, buffer, bufferSize);
}


ssize_t
CachedDevice::WriteAt(void* cookie, off_t position, const void* buffer,
	size_t bufferSize)
{
	if (fStatus != V_OK)
		return fStatus;

	// even a failed write may have changed some blocks
	ssize_t written = fDevice->WriteAt(fCookie, position, buffer, bufferSize);
	if (position >= 0)
		drop_lines(this, position, bufferSize);
	return written;
}


status_code
CachedDevice::GetName(char* nameBuffer, size_t bufferSize) const
{
	if (fDevice == nullptr)
		return Node::GetName(nameBuffer, bufferSize);
	return fDevice->GetName(nameBuffer, bufferSize);
}


int32
CachedDevice::Type() const
{
	struct stat stat;
	if (fDevice == nullptr || fDevice->Stat(stat) != V_OK)
		return Node::Type();
	return stat.st_mode;
}


off_t
CachedDevice::Size() const
{
	return fDevice != nullptr ? fDevice->Size() : Node::Size();
}


CachedDevice*
CachedDevice::For(Node* device)
{
	for (CachedDevice* cached = sLiveDevices; cached != nullptr;
			cached = cached->fNextLive) {
		if (cached->fDevice == device)
			return cached;
	}
	return nullptr;
}


ssize_t
block_cache_read_at(Node* device, off_t position, void* buffer, size_t size)
{
	CachedDevice* cached = CachedDevice::For(device);
	if (cached != nullptr)
		return cached->ReadAt(nullptr, position, buffer, size);
	return device->ReadAt(nullptr, position, buffer, size);
}


void
block_cache_get_statistics(block_cache_statistics* statistics)
{
	*statistics = sStatistics;
}


void
block_cache_reset()
{
	sLiveDevices = nullptr;
	free_arena();
	sClock = 0;
	sStatistics = block_cache_statistics();
}
