/*
 * GUID partition table: on-disk records, the parsed header object and the
 * helpers of the efi_gpt partition-map module.
 *
 * Header (92 bytes, little-endian) at block 1, its backup in the last block:
 *   0 "EFI PART"   8 revision   12 header size   16 header CRC (CRC-32 of
 *   the 92 bytes with this field 0)   20 reserved   24 absolute block
 *   32 alternate block   40 first usable   48 last usable   56 disk GUID
 *   72 entries block   80 entry count   84 entry size   88 entries CRC
 * Entry (128 bytes): 0 type GUID (zero: unused)   16 unique GUID
 *   32 start block   40 end block (inclusive)   48 attributes
 *   56 name, 36 UTF-16LE code units
 */
#ifndef KAVRO_BOOT_EFI_GPT_H
#define KAVRO_BOOT_EFI_GPT_H

#include <boot/partitions.h>
#include <support/Referenceable.h>
#include <support/types.h>

// a GUID as stored: 32-bit, two 16-bit (little-endian) and eight bytes
struct guid {
	uint32	data1;
	uint16	data2;
	uint16	data3;
	uint8	data4[8];

	bool operator==(const guid& other) const;
	bool operator!=(const guid& other) const { return !(*this == other); }
} KAVRO_PACKED;

struct efi_table_header {
	char	signature[8];
	uint32	revision;
	uint32	header_size;
	uint32	header_crc;
	uint32	reserved1;
	uint64	absolute_block;
	uint64	alternate_block;
	uint64	first_usable_block;
	uint64	last_usable_block;
	guid	disk_guid;
	uint64	entries_block;
	uint32	entry_count;
	uint32	entry_size;
	uint32	entries_crc;
} KAVRO_PACKED;

struct efi_partition_entry {
	guid	partition_type;
	guid	unique_guid;
	uint64	start_block;
	uint64	end_block;
	uint64	attributes;
	uint16	name[36];
} KAVRO_PACKED;

static_assert(sizeof(guid) == 16, "a GUID is 16 bytes");
static_assert(sizeof(efi_table_header) == 92, "the GPT header is 92 bytes");
static_assert(sizeof(efi_partition_entry) == 128, "a GPT entry is 128 bytes");

extern const char kGPTSignature[8];
extern const guid kEmptyGUID;

// Entry arrays larger than this are taken as damaged: the UEFI minimum is
// 16 KiB, common tools stay far below 1 MiB, and the loader heap is small.
#define EFI_MAX_ENTRY_ARRAY_SIZE	(4 * 1024 * 1024)

namespace EFI {

// Reference counted: the identification holds the first reference, the
// partition that holds the table one more, and every partition made from one
// of its entries one each, so that the table outlives the partition it was
// read from for as long as its children need it.
class Header : public VReferenceable {
public:
							Header(int fd, uint64 lastBlock,
								uint32 blockSize);
	virtual					~Header();

	status_code				InitCheck() const { return fStatus; }
	bool					IsDirty() const { return fDirty; }

	uint32					BlockSize() const { return fBlockSize; }
	const efi_table_header&	PrimaryHeader() const { return fHeader; }
	const efi_table_header&	BackupHeader() const { return fBackupHeader; }

	uint32					EntryCount() const
								{ return fHeader.entry_count; }
	uint32					EntrySize() const
								{ return fHeader.entry_size; }
	const uint8*			Entries() const { return fEntries; }
	// the 128 bytes of entry index (only valid below EntryCount())
	const efi_partition_entry& EntryAt(uint32 index) const;

	static const char*		_PrintGUID(const guid& id);

private:
	status_code				_Read(int fd, uint64 offset, void* buffer,
								size_t size);
	static bool				_ValidateHeaderCRC(efi_table_header& header);
	bool					_IsHeaderValid(efi_table_header& header,
								uint64 block);
	bool					_ValidateEntriesCRC() const;
	void					_SetBackupHeaderFromPrimary(uint64 lastBlock);
	status_code				_ReadEntries(int fd, uint64 block);
	void					_Dump(const efi_table_header& header) const;
	void					_DumpPartitions() const;

	uint32					fBlockSize;
	status_code				fStatus;
	efi_table_header		fHeader;
	efi_table_header		fBackupHeader;
	uint8*					fEntries;
	bool					fDirty;
};

}	// namespace EFI

// The table a partition was made from and the index of its entry there, or
// null when the partition is not an entry of a GUID partition table.
const EFI::Header* efi_gpt_partition_table(const boot::Partition* partition,
	uint32* _entryIndex);

uint32 crc32(const void* data, size_t size);

// the kTypeMap name of a partition type, or null
const char* get_partition_type(const guid& type);
// the type GUID of the n-th kTypeMap row called name; false past the last
bool get_partition_type_guid(const char* name, int32 n, guid* _type);

// converts up to length UTF-16 units (stopping at a NUL) into a
// NUL-terminated UTF-8 string; returns the bytes written with the terminator
size_t to_utf8(const uint16* name, size_t length, char* buffer,
	size_t bufferSize);

#endif	// KAVRO_BOOT_EFI_GPT_H
