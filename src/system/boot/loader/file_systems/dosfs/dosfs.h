/*
 * On-disk layout of FAT32 as the loader reads and writes it. All integers are
 * little-endian; the loader runs on x86-64 only and reads them in place.
 *
 * Volume layout, in sectors from the partition's start:
 *   0                       boot sector (and, in the reserved area, FSInfo)
 *   reserved                FAT copy 0, then copies 1 .. count - 1, each
 *                           sectors-per-FAT long
 *   reserved + count * spf  the data area: cluster 2 is its first cluster
 */
#ifndef KAVRO_DOSFS_DOSFS_H
#define KAVRO_DOSFS_DOSFS_H

#include <support/types.h>

namespace FATFS {

// boot sector fields (byte offsets)
enum {
	kBootOEMName				= 3,	// 8 bytes
	kBootBytesPerSector			= 11,	// 16-bit
	kBootSectorsPerCluster		= 13,	// 8-bit
	kBootReservedSectors		= 14,	// 16-bit
	kBootFatCount				= 16,	// 8-bit
	kBootMediaDescriptor		= 21,	// 8-bit
	kBootTotalSectors16			= 19,	// 16-bit, used when the 32-bit one is 0
	kBootSectorsPerFat16		= 22,	// 16-bit, 0 on FAT32
	kBootTotalSectors			= 32,	// 32-bit
	kBootSectorsPerFat32		= 36,	// 32-bit
	kBootRootDirCluster			= 44,	// 32-bit
	kBootFSInfoSector			= 48,	// 16-bit
	kBootSignature				= 510,	// 0x55 0xAA
	kBootSectorSize				= 512
};

// FSInfo sector fields (byte offsets); its signatures are not looked at
enum {
	kFSInfoFreeCount			= 488,	// 0xFFFFFFFF: not known
	kFSInfoNextFree				= 492
};

const uint32 kNoFreeCount = 0xFFFFFFFF;

// FAT entries: 32 bits wide, the top 4 of them reserved
const uint32 kFatEntryMask = 0x0FFFFFFF;
const uint32 kFreeCluster = 0;
const uint32 kEndOfChain = 0x0FFFFFF8;
const uint32 kFirstDataCluster = 2;
// cluster numbers from 0x0FFFFFF7 up are the bad-cluster and end marks
const uint32 kMaxClusterNumber = 0x0FFFFFF6;

// the largest size the 32-bit size field of an entry holds
const uint64 kMaxFileSize = 0xFFFFFFFF;

// directory entry attributes
enum {
	kAttributeVolumeLabel		= 0x08,
	kAttributeDirectory			= 0x10,
	kAttributeLongName			= 0x0F,
	kAttributeTypeMask			= 0x18
};

// Byte 12 of an entry: its writer gave the 8.3 name's base or extension in
// lower case and stored it in capitals.
enum {
	kLowerCaseBase				= 0x08,
	kLowerCaseExtension			= 0x10
};

// first byte of an entry's name
enum {
	kEndOfDirectory				= 0x00,
	kDeletedEntry				= 0xE5
};

// long-name entries: the sequence byte's flag of the piece that comes first
// on disk (it holds the end of the name), and where its 13 UTF-16 units lie
const uint8 kLastLongNamePiece = 0x40;
const int32 kLongNameUnitsPerPiece = 13;
const int32 kMaxLongNameUnits = 255;
const int32 kMaxNameBytes = 255;

struct dir_entry {
	char	name[8];				// blank-padded
	char	extension[3];			// blank-padded
	uint8	attributes;
	uint8	caseFlags;				// kLowerCase*: how an 8.3 name is shown
	uint8	creationHundredths;		// 0 to 199
	uint16	creationTime;			// hour << 11 | minute << 5 | second / 2
	uint16	creationDate;			// (year - 1980) << 9 | month << 5 | day
	uint16	accessDate;
	uint16	clusterHigh;
	uint16	modificationTime;
	uint16	modificationDate;
	uint16	clusterLow;
	uint32	size;

	uint32	Cluster() const
				{ return (uint32)clusterHigh << 16 | clusterLow; }
	void	SetCluster(uint32 cluster)
				{ clusterHigh = cluster >> 16; clusterLow = cluster & 0xFFFF; }
	void	SetSize(uint32 newSize) { size = newSize; }

	uint8	FirstByte() const { return (uint8)name[0]; }
	bool	IsLongName() const { return attributes == kAttributeLongName; }
	bool	IsFile() const { return (attributes & kAttributeTypeMask) == 0; }
	bool	IsDir() const
				{ return (attributes & kAttributeTypeMask)
					== kAttributeDirectory; }
	bool	IsVolumeLabel() const
				{ return (attributes & kAttributeTypeMask)
					== kAttributeVolumeLabel; }
} KAVRO_PACKED;

static_assert(sizeof(dir_entry) == 32, "a directory entry is 32 bytes");

}	// namespace FATFS

#endif	// KAVRO_DOSFS_DOSFS_H
