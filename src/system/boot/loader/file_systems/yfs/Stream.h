/*
 * The inode header of a node and the reading of its data stream: mapping a
 * file offset to a block run (direct, indirect and double-indirect ranges),
 * reading file data straight into the caller's buffer, and link targets.
 */
#ifndef KAVRO_YFS_STREAM_H
#define KAVRO_YFS_STREAM_H

#include <support/status.h>
#include <support/types.h>

#include "Volume.h"
#include "yfs.h"

class Node;

namespace YFS {

class Stream : public yfs_inode {
public:
							Stream(Volume& volume, block_run run);
							Stream(Volume& volume, off_t id);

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

			Volume&			fVolume;
};

}	// namespace YFS

#endif	// KAVRO_YFS_STREAM_H
