/*
 * The inode header of a node and the reading of its data stream: mapping a
 * file offset to a block run (direct, indirect and double-indirect ranges),
 * reading file data straight into the caller's buffer, and link targets.
 *
 * A stream keeps the few indirect and double-indirect array blocks it read
 * last, so that mapping offset after offset of a fragmented file reads each
 * array block once rather than at every run.
 */
#ifndef KAVRO_YFS_STREAM_H
#define KAVRO_YFS_STREAM_H

#include <support/status.h>
#include <support/types.h>

#include "Volume.h"
#include "yfs.h"

class Node;

namespace YFS {

// A handful of array blocks, replaced least recently used first. The memory
// (one block per entry) comes from the loader heap as entries are first
// filled and goes back with the cache.
class ArrayBlockCache {
public:
							ArrayBlockCache(Volume& volume);
							~ArrayBlockCache();

			// The block's bytes, valid until the next call; null when a
			// buffer cannot be allocated or the block cannot be read in full.
			const uint8*	Block(off_t block);

	static constexpr int	kBlocks = 4;

private:
							ArrayBlockCache(const ArrayBlockCache&);
			ArrayBlockCache& operator=(const ArrayBlockCache&);

			struct Entry {
				off_t		block;		// -1: holds nothing
				uint64		lastUse;	// 0: holds nothing
				uint8*		data;
			};

			Volume&			fVolume;
			uint64			fUseCount;
			Entry			fEntries[kBlocks];
};

class Stream : public yfs_inode {
public:
							Stream(Volume& volume, block_run run);
							Stream(Volume& volume, off_t id);
							// the header only; the copy starts with an empty
							// cache
							Stream(const Stream& other);

			status_code		InitCheck() const;
			Volume&			GetVolume() const { return fVolume; }

			off_t			ID() const { return fVolume.ToBlock(inode_run); }
			off_t			Size() const { return data.size; }

			status_code		FindBlockRun(off_t pos, block_run& run,
								off_t& offset);
			status_code		ReadAt(off_t pos, uint8* buffer, size_t* length);
			status_code		ReadLink(char* buffer, size_t size);

			status_code		GetName(char* name, size_t size) const;
			status_code		GetNextSmallData(
								const small_data** smallData) const;

	// A new node for the inode, by its mode; null when the inode fails its
	// check or memory runs out. The caller owns the node.
	static	Node*			NodeFactory(Volume& volume, off_t id);

private:
			void			_ReadHeader(off_t id);
			status_code		_FindDirect(off_t pos, block_run& run,
								off_t& offset);
			status_code		_FindIndirect(off_t pos, block_run& run,
								off_t& offset);
			status_code		_FindDoubleIndirect(off_t pos, block_run& run,
								off_t& offset);

			// Where the last walk through the indirect array found its run:
			// a walk for a later offset passes the same runs up to there.
			struct IndirectPosition {
				bool		valid;
				uint32		block;		// of the array
				uint32		slot;		// in that block
				off_t		offset;		// file offset of the run found
			};

			Volume&			fVolume;
			ArrayBlockCache	fArrayBlocks;
			IndirectPosition fIndirectPosition;
};

}	// namespace YFS

#endif	// KAVRO_YFS_STREAM_H
