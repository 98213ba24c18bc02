/*
 * A mounted YFS volume: a reference to its partition, a copy of the super
 * block and the root directory. A volume that mounted lives until the loader
 * ends; its root directory belongs to the virtual file system.
 */
#ifndef KAVRO_YFS_VOLUME_H
#define KAVRO_YFS_VOLUME_H

#include <support/status.h>
#include <support/types.h>

#include "yfs.h"

namespace boot { class Partition; }

namespace YFS {

class Directory;

class Volume {
public:
							Volume(boot::Partition* partition);
							~Volume();

			status_code		InitCheck();
			bool			IsValidSuperBlock();

			// reads the partition (bytes read, or a negative status)
			ssize_t			ReadAt(off_t position, void* buffer,
								size_t size);
			Directory*		Root() const { return fRootNode; }
			// forgets the root directory without releasing it
			void			DetachRoot() { fRootNode = nullptr; }

	const	yfs_super_block& SuperBlock() const { return fSuperBlock; }
			uint32			BlockSize() const
								{ return fSuperBlock.block_size; }
			uint32			BlockShift() const
								{ return fSuperBlock.block_shift; }
			int32			InodeSize() const
								{ return fSuperBlock.inode_size; }
			int32			GroupCount() const
								{ return fSuperBlock.group_count; }
			int32			GroupShift() const
								{ return fSuperBlock.group_shift; }
			// blocks in a group, as a 64-bit value
			int64			GroupSpan() const
								{ return (int64)1 << fSuperBlock.group_shift; }

			// The block number of a run; negative for a negative group. The
			// super block rules keep this from overflowing.
			off_t			ToBlock(const block_run& run) const
								{ return (off_t)run.group * GroupSpan()
									| run.start; }
			// The byte position of a block, or -1 for a block that no
			// position can hold.
			off_t			ToOffset(off_t block) const;

			status_code		ValidateBlockRun(block_run run);

			// Reads count whole blocks; V_OK only when every byte arrived.
			status_code		ReadBlocks(off_t block, uint32 count,
								void* buffer);
			// the partition the volume reads (file data goes to it
			// straight from the stream)
			boot::Partition* Partition() const { return fPartition; }
			// the log line for a read of the blocks from block on, up to
			// end bytes into them, that gave result instead
			void			NoteReadFailure(off_t block, uint64 end,
								ssize_t result) const;

private:
			boot::Partition* fPartition;
			yfs_super_block	fSuperBlock;
			Directory*		fRootNode;
};

}	// namespace YFS

#endif	// KAVRO_YFS_VOLUME_H
