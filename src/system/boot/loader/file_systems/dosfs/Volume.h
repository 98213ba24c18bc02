/*
 * A mounted FAT32 volume: a reference to its partition, the boot sector's
 * geometry, the FAT and FSInfo upkeep and the root directory.
 *
 * A volume that mounted lives as long as its root directory, which belongs
 * to the virtual file system; every other node of the volume must be gone
 * before the root goes.
 */
#ifndef KAVRO_DOSFS_VOLUME_H
#define KAVRO_DOSFS_VOLUME_H

#include <support/status.h>
#include <support/types.h>

#include "dosfs.h"

namespace boot { class Partition; }

namespace FATFS {

class CachedBlock;
class Directory;

class Volume {
public:
							Volume(boot::Partition* partition);
							~Volume();

			status_code		InitCheck();
			status_code		GetName(char* buffer, size_t size) const;

			// the partition's bytes (bytes moved, or a negative status)
			ssize_t			ReadAt(off_t position, void* buffer,
								size_t size);
			ssize_t			WriteAt(off_t position, const void* buffer,
								size_t size);
			Directory*		Root() const { return fRoot; }
			// forgets the root directory without releasing it
			void			DetachRoot() { fRoot = nullptr; }

			uint32			BlockSize() const { return fBlockSize; }
			int32			BlockShift() const { return fBlockShift; }
			uint32			ClusterSize() const
								{ return fBytesPerSector
									* fSectorsPerCluster; }
			int32			ClusterShift() const { return fClusterShift; }
			uint32			TotalClusters() const { return fTotalClusters; }
			uint32			RootDirCluster() const { return fRootDirCluster; }

			off_t			ClusterToOffset(uint32 cluster) const;
			bool			IsValidCluster(uint32 cluster) const;

			// The entry of cluster in the first FAT (masked), skipping skip
			// further links; 0 for an invalid cluster or a failed read.
			uint32			NextCluster(uint32 cluster, uint32 skip = 0);

			// A free cluster, marked as the end of a chain and linked behind
			// previous when that is a valid cluster.
			status_code		AllocateCluster(uint32 previous, uint32& cluster);
			// Gives back count clusters of the chain that starts at first.
			status_code		FreeClusters(uint32 first, uint32 count);
			// Stores value as the FAT entry of cluster, in every FAT copy.
			status_code		SetClusterEntry(uint32 cluster, uint32 value)
								{ return _UpdateCluster(cluster, value); }

private:
			status_code		_Mount(boot::Partition* partition);
			status_code		_UpdateCluster(uint32 cluster, uint32 value);
			status_code		_ClusterAllocated(uint32 cluster);
			status_code		_ClustersFreed(uint32 count);
			uint8*			_FatBlock(uint32 fat, uint32 cluster,
								uint32& offset);

			boot::Partition* fPartition;
			int32			fBlockShift;
			int32			fSectorShift;
			int32			fClusterShift;
			uint32			fBlockSize;
			uint32			fBytesPerSector;
			uint32			fSectorsPerCluster;
			uint32			fReservedSectors;
			uint8			fMediaDescriptor;
			uint32			fSectorsPerFat;
			uint32			fTotalSectors;
			uint8			fFatCount;
			uint8			fFatBits;
			uint32			fDataStart;
			uint32			fTotalClusters;
			uint32			fRootDirCluster;
			uint16			fFSInfoSector;
			// No cluster below this one is free. Only this volume's own
			// allocations change the FAT while the loader runs, so the scan
			// for a free cluster need not pass the taken ones again.
			uint32			fFirstMaybeFree;
			CachedBlock*	fCachedBlock;
			Directory*		fRoot;
};

}	// namespace FATFS

#endif	// KAVRO_DOSFS_VOLUME_H
