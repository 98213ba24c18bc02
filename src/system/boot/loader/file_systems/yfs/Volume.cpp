#include "Volume.h"

#include <boot/partitions.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Directory.h"

namespace YFS {

Volume::Volume(boot::Partition* partition)
	:
	fPartition(nullptr),
	fRootNode(nullptr)
{
	memset(&fSuperBlock, 0, sizeof(fSuperBlock));

	if (partition == nullptr || partition->Acquire() != V_OK)
		return;
	fPartition = partition;

	// a short read leaves no super block to judge
	ssize_t bytesRead = ReadAt(YFS_SUPER_BLOCK_OFFSET, &fSuperBlock,
		sizeof(fSuperBlock));
	if (bytesRead != (ssize_t)sizeof(fSuperBlock)) {
		if (bytesRead < 0) {
			dprintf("yfs: cannot read the super block: %s\n",
				strerror(bytesRead));
		}
		memset(&fSuperBlock, 0, sizeof(fSuperBlock));
		return;
	}

	if (!IsValidSuperBlock())
		return;

	// the root is the volume's only once it is sound (see ~Directory)
	Directory* root = new(std::nothrow) Directory(*this,
		fSuperBlock.root_directory);
	if (root != nullptr && root->InitCheck() != V_OK) {
		delete root;
		root = nullptr;
	}
	fRootNode = root;
}


Volume::~Volume()
{
	if (fPartition != nullptr)
		fPartition->Release();
}


status_code
Volume::InitCheck()
{
	if (fPartition == nullptr || fRootNode == nullptr)
		return V_ERROR;
	return V_OK;
}


bool
Volume::IsValidSuperBlock()
{
	const yfs_super_block& superBlock = fSuperBlock;
	if (superBlock.magic1 != (int32)YFS_SUPER_BLOCK_MAGIC1
		|| superBlock.magic2 != (int32)YFS_SUPER_BLOCK_MAGIC2
		|| superBlock.magic3 != (int32)YFS_SUPER_BLOCK_MAGIC3
		|| (uint32)superBlock.inode_size != superBlock.block_size
		|| superBlock.byte_order != (int32)YFS_BYTE_ORDER_NATIVE) {
		return false;
	}

	// A shift of 64 or more matches no block size (and cannot be computed).
	if (superBlock.block_shift >= 64
		|| ((uint64)1 << superBlock.block_shift) != superBlock.block_size) {
		return false;
	}

	if (superBlock.group_count <= 0 || superBlock.group_shift <= 0
		|| superBlock.blocks_per_group <= 0
		|| superBlock.block_count < YFS_MIN_BLOCK_COUNT) {
		return false;
	}

	// The group span is a positive signed 32-bit number only below a shift
	// of 31; larger shifts would overflow it (and the block numbers).
	if (superBlock.group_shift >= 31)
		return false;
	int64 span = (int32)1 << superBlock.group_shift;
	if (((uint64)superBlock.block_count + span - 1) / span
			!= (uint64)superBlock.group_count) {
		return false;
	}

	// Every inode must hold its header; smaller blocks would also leave no
	// room for a single run in an indirect block.
	if (superBlock.inode_size < YFS_INODE_HEADER_SIZE)
		return false;

	return true;
}


off_t
Volume::ToOffset(off_t block) const
{
	if (block < 0 || block > (INT64_MAX >> BlockShift()))
		return -1;
	return block << BlockShift();
}


status_code
Volume::ValidateBlockRun(block_run run)
{
	int64 span = GroupSpan();
	if (run.group < 0 || run.group > GroupCount() || run.length == 0
		|| run.start > span || (uint32)run.start + run.length > span) {
		dprintf("yfs: invalid run(%d,%d,%d)\n", (int)run.group,
			(int)run.start, (int)run.length);
		return V_BAD_DATA;
	}
	return V_OK;
}


ssize_t
Volume::ReadAt(off_t position, void* buffer, size_t size)
{
	return fPartition->ReadAt(nullptr, position, buffer, size);
}


status_code
Volume::ReadBlocks(off_t block, uint32 count, void* buffer)
{
	off_t position = ToOffset(block);
	uint64 size = (uint64)count << BlockShift();
	if (position < 0 || size > (uint64)(INT64_MAX - position))
		return V_BAD_DATA;

	ssize_t bytesRead = fPartition->ReadAt(nullptr, position, buffer, size);
	if (bytesRead != (ssize_t)size) {
		NoteReadFailure(block, size, bytesRead);
		return V_IO_ERROR;
	}
	return V_OK;
}


void
Volume::NoteReadFailure(off_t block, uint64 end, ssize_t result) const
{
	// a short read is a failure without a reason of its own
	if (result >= 0)
		return;
	uint32 count = (uint32)((end + BlockSize() - 1) >> BlockShift());
	dprintf("yfs: cannot read %u blocks at block %lld: %s\n",
		(unsigned)count, (long long)block, strerror(result));
}

}	// namespace YFS
