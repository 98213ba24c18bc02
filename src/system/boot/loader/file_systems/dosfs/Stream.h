/*
 * The cluster chain and size of one file or directory.
 *
 * Lookups go through a small cache of clusters found by their index in the
 * chain; a miss walks on from the nearest cached cluster before it. Before
 * the first lookup the whole chain is followed once: a chain that comes back
 * to a cluster it passed makes every transfer fail with V_BAD_DATA, so no
 * walk can go round in circles and no write can land in another part of the
 * same file.
 */
#ifndef KAVRO_DOSFS_STREAM_H
#define KAVRO_DOSFS_STREAM_H

#include <boot/vfs.h>
#include <support/status.h>
#include <support/types.h>

#include "Volume.h"

namespace FATFS {

// the size a directory has until its entries have been counted
const off_t kUncountedDirectorySize = 0xFFFFFFFF;

class Stream {
public:
							Stream(Volume& volume, uint32 firstCluster,
								off_t size, const char* name);
							~Stream();

			status_code		InitCheck();
			status_code		GetName(char* buffer, size_t size) const;

			// length: the bytes wanted on entry, the bytes moved on return;
			// diskOffset (may be null): the device position of pos
			status_code		ReadAt(off_t pos, void* buffer, size_t* length,
								off_t* diskOffset = nullptr);
			status_code		WriteAt(off_t pos, const void* buffer,
								size_t* length, off_t* diskOffset = nullptr);

			// the device block and the offset in it of stream position pos
			status_code		FindBlock(off_t pos, off_t& block, off_t& offset);
			status_code		GetFileMap(file_map_run* runs, int32* count);

			Volume&			GetVolume() const { return fVolume; }
			uint32			FirstCluster() const { return fFirstCluster; }
			off_t			Size() const { return fSize; }
			void			SetSize(off_t size) { fSize = size; }

private:
			enum { kCacheSize = 50 };

			struct cluster_cache_entry {
				int64	index;
				uint32	cluster;
			};

			status_code		_CheckChain();
			status_code		_FindCluster(off_t pos, uint32& cluster);
			status_code		_FindOrCreateCluster(off_t pos, uint32& cluster,
								bool& added);
			status_code		_WalkTo(uint32 index, uint32& cluster);
			void			_Remember(uint32 index, uint32 cluster);
			status_code		_Locate(off_t pos, size_t wanted,
								off_t& devicePosition, size_t& contiguous);
			status_code		_GiveBackUnused(uint32 keep);

			Volume&			fVolume;
			uint32			fFirstCluster;
			uint32			fClusterCount;
			cluster_cache_entry fClusterCache[kCacheSize];
			int32			fNextCacheEntry;
			off_t			fSize;
			char			fName[13];

			// what following the chain found: V_NO_INIT before, V_OK, or
			// V_BAD_DATA for a chain that loops
			status_code		fChainStatus;
			uint32			fChainLength;
			uint32			fLastCluster;
};

}	// namespace FATFS

#endif	// KAVRO_DOSFS_STREAM_H
