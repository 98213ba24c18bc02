// The inode check: what makes an inode header usable.
#include <support/status.h>

#include "Volume.h"
#include "yfs.h"

namespace YFS {

int32_t
yfs_inode::InitCheck(Volume* volume) const
{
	if ((flags & YFS_INODE_NOT_READY) != 0)
		return V_BUSY;

	if (magic != (int32)YFS_INODE_MAGIC1
		|| (flags & YFS_INODE_IN_USE) == 0
		|| inode_run.length != 1
		|| inode_size != volume->InodeSize()) {
		return V_BAD_DATA;
	}

	int64 span = volume->GroupSpan();
	if (parent_run.group > volume->GroupCount() || parent_run.group < 0
		|| parent_run.start > span || parent_run.length != 1) {
		return V_BAD_DATA;
	}

	// the aux run is never followed; its length is not examined
	if (aux_run.group < 0 || aux_run.group > volume->GroupCount()
		|| aux_run.start > span) {
		return V_BAD_DATA;
	}

	return V_OK;
}

}	// namespace YFS
