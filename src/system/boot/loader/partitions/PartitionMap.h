/*
 * The PC partition map as the intel modules parse it.
 *
 * A partition table sector (the master boot record at byte 0, or an extended
 * boot record) is 512 bytes: 446 bytes of code, four 16-byte entries at 446,
 * the signature 0xAA55 at 510. An entry: 0 active flag, 1 begin CHS (3),
 * 4 type, 5 end CHS (3), 8 start sector, 12 sector count (little-endian).
 * Primary entries count from the disk start; in an extended boot record the
 * data entry counts from that record and the link entry from the start of the
 * extended primary partition.
 */
#ifndef KAVRO_PARTITIONS_PARTITION_MAP_H
#define KAVRO_PARTITIONS_PARTITION_MAP_H

#include <support/status.h>
#include <support/types.h>

namespace Intel {

struct partition_descriptor {
	uint8	active;
	uint8	begin_chs[3];
	uint8	type;
	uint8	end_chs[3];
	uint32	start;
	uint32	size;
} KAVRO_PACKED;

struct partition_table {
	uint8					code_area[446];
	partition_descriptor	table[4];
	uint16					signature;
} KAVRO_PACKED;

static_assert(sizeof(partition_descriptor) == 16, "a PC map entry is 16 bytes");
static_assert(sizeof(partition_table) == 512, "a PC map sector is 512 bytes");

static const uint16 kPartitionTableSectorSignature = 0xAA55;
// an extended chain is followed for this many records at most
static const int32 kMaxExtendedPartitionRecords = 128;

bool is_extended_type(uint8 type);
// the name of a type byte; buffer must hold 64 bytes
void get_partition_type_string(uint8 type, char* buffer);

class Partition {
public:
							Partition();

	void					SetTo(const partition_descriptor& descriptor,
								off_t tableOffset, off_t baseOffset,
								uint32 blockSize);
	// clears everything but the block size
	void					Unset();

	bool					IsEmpty() const { return fType == 0; }
	bool					IsExtended() const
								{ return is_extended_type(fType); }

	off_t					PartitionTableOffset() const
								{ return fPartitionTableOffset; }
	off_t					Offset() const { return fOffset; }
	off_t					Size() const { return fSize; }
	uint32					BlockSize() const { return fBlockSize; }
	uint8					Type() const { return fType; }
	bool					Active() const { return fActive; }

	void					SetSize(off_t size) { fSize = size; }

	bool					FitSizeToSession(off_t sessionSize);
	bool					CheckLocation(off_t sessionSize) const;

private:
	off_t					fPartitionTableOffset;
	off_t					fOffset;
	off_t					fSize;
	uint32					fBlockSize;
	uint8					fType;
	bool					fActive;
};

class PartitionMap;
class PrimaryPartition;

class LogicalPartition : public Partition {
public:
							LogicalPartition(const Partition& partition,
								PrimaryPartition* primary);

	PrimaryPartition*		Primary() const { return fPrimary; }
	LogicalPartition*		Next() const { return fNext; }

private:
	friend class PrimaryPartition;

	PrimaryPartition*		fPrimary;
	LogicalPartition*		fNext;
	LogicalPartition*		fPrevious;
};

class PrimaryPartition : public Partition {
public:
							PrimaryPartition();
							~PrimaryPartition();

	void					Unset();

	void					AddLogicalPartition(LogicalPartition* partition);
	int32					CountLogicalPartitions() const
								{ return fLogicalPartitionCount; }
	LogicalPartition*		LogicalPartitionAt(int32 index) const;
	LogicalPartition*		FirstLogicalPartition() const { return fHead; }

	// the map this primary belongs to
	PartitionMap*			Map() const { return fMap; }

private:
	friend class PartitionMap;

							PrimaryPartition(const PrimaryPartition&);
	PrimaryPartition&		operator=(const PrimaryPartition&);

	PartitionMap*			fMap;
	LogicalPartition*		fHead;
	LogicalPartition*		fTail;
	int32					fLogicalPartitionCount;
};

class PartitionMap {
public:
							PartitionMap();

	void					Unset();

	PrimaryPartition*		PrimaryPartitionAt(int32 index);
	// 0 to 3: the primaries, then the logical partitions in chain order
	Partition*				PartitionAt(int32 index);
	int32					CountPartitions() const;
	int32					CountNonEmptyPartitions() const;

	// cuts overlapping partitions; false for a map that cannot be right
	bool					Check(off_t sessionSize);

private:
	PrimaryPartition		fPrimaries[4];
};

// Shared by the identification, the partition that holds the map and every
// partition made from one of its entries (whose cookies point into it); it
// goes when the last of them lets go.
struct PartitionMapCookie : PartitionMap {
	int32					ref_count;

	PartitionMapCookie() : ref_count(1) {}
};

}	// namespace Intel

#endif
