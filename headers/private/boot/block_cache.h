/*
 * The block cache below the file systems: one shared set of recently read
 * stretches ("lines") of every device the partitions read.
 *
 * A CachedDevice is the node the partitions of one device read through. It
 * holds an open reference to the device node and keeps what it read in
 * lines of kBlockCacheLineSize bytes, taken from one arena that all cached
 * devices share (kBlockCacheHeapShare of the loader heap), the least
 * recently used line giving way first. Firmware calls cost about the same
 * whatever their size up to tens of KiB, so a small read fetches its whole
 * line and the reads near it cost nothing; a large read (32 KiB or more, a
 * long run of file data) goes straight into the caller's buffer in one
 * device read, which splits it as the device needs, and so do the short
 * extents of a large file read (ReadStraight) that the lines do not hold.
 * A line that cannot be read whole (a damaged block beside the one
 * asked for) is not cached: the read then asks the device for its own bytes
 * only, so a failure stays as narrow as the device makes it.
 *
 * Writes go to the device first and drop the lines they touch.
 */
#ifndef KAVRO_BOOT_BLOCK_CACHE_H
#define KAVRO_BOOT_BLOCK_CACHE_H

#include <boot/vfs.h>
#include <support/types.h>

const uint32 kBlockCacheLineSize = 64 * 1024;
// the arena is this fraction of the loader heap (1/16: 2 MiB of 32 MiB)
const uint32 kBlockCacheHeapShare = 16;
// A read this large (a long run of file data) goes straight to the device
// in one read: loading lines for it would read and copy more than it asks
// for, and what it reads is rarely asked for again.
const size_t kBlockCacheDirectReadSize = 32 * 1024;

class CachedDevice : public Node {
public:
								// opens device read-only for as long as
								// this node lives
								CachedDevice(Node* device);
	virtual						~CachedDevice();

			status_code			InitCheck() const;

	virtual ssize_t				ReadAt(void* cookie, off_t position,
									void* buffer, size_t bufferSize);
	virtual ssize_t				WriteAt(void* cookie, off_t position,
									const void* buffer, size_t bufferSize);

			// For a piece of a large read of file data (one extent of a
			// fragmented file, say): copied from the lines when they hold
			// all of it, else read straight into the buffer, loading no
			// line. A line for a piece that is not read again would cost
			// more bytes than the piece and a second copy; the caller's
			// next pieces are large too.
			ssize_t				ReadStraight(off_t position, void* buffer,
									size_t bufferSize);

	virtual status_code			GetName(char* nameBuffer,
									size_t bufferSize) const;
	virtual int32				Type() const;
	virtual off_t				Size() const;

			// the device node below
			Node*				Device() const { return fDevice; }

	// the live cached device over device, or null
	static	CachedDevice*		For(Node* device);

private:

			Node*				fDevice;
			void*				fCookie;
			status_code			fStatus;
			CachedDevice*		fNextLive;
};

// Reads through the live cached device over device when there is one, else
// from the device itself.
ssize_t block_cache_read_at(Node* device, off_t position, void* buffer,
	size_t size);

struct block_cache_statistics {
	uint64	device_reads;	// reads the cache asked its devices for
	uint64	line_hits;		// line lookups that found the line
	uint64	line_loads;		// lines read from a device
	uint32	lines;			// lines the arena holds
};
void block_cache_get_statistics(block_cache_statistics* statistics);

// Forgets every line and the arena, as if no device had been read (host
// runs; the live cached devices must be gone).
void block_cache_reset();

#endif	// KAVRO_BOOT_BLOCK_CACHE_H
