/*
 * EFI::Header: reads and checks both GPT headers and the entry array, and
 * falls back to the backup copy when the primary one is damaged.
 */
#include <boot/efi_gpt.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace EFI {

namespace {

// Turns a block number into a byte offset, block 2 of 512 bytes into 1024. It fails if the product
// overflows or does not fit a signed file position, and then leaves the result untouched.
bool
block_offset(uint64 block, uint32 blockSize, uint64* _offset)
{
	uint64 offset;
	if (__builtin_mul_overflow(block, (uint64)blockSize, &offset)
		|| offset > (uint64)INT64_MAX)
		return false;
	*_offset = offset;
	return true;
}


// only arrays of plausible size and stride are looked at: each entry is read
// as 128 bytes
bool
entry_geometry_valid(const efi_table_header& header)
{
	// The stride may exceed the struct, but must be a multiple of 8: 128 and 136 pass, 132 does
	// not.
	if (header.entry_size < sizeof(efi_partition_entry)
		|| header.entry_size % 8 != 0)
		return false;
	// The product is taken in 64 bits, before anything is allocated or read by it. 128 entries of
	// 128 bytes make 16384; a count of zero passes too.
	return (uint64)header.entry_count * header.entry_size
		<= EFI_MAX_ENTRY_ARRAY_SIZE;
}

}	// namespace


// Callers must look at the status before using entries, since each early return leaves an error
// there and possibly no array.
Header::Header(int fd, uint64 lastBlock, uint32 blockSize)
	:
	fBlockSize(blockSize),
	fStatus(V_NO_INIT),
	fEntries(nullptr),
	fDirty(false)
{
	memset(&fHeader, 0, sizeof(fHeader));
	memset(&fBackupHeader, 0, sizeof(fBackupHeader));

	if (blockSize < sizeof(efi_table_header)) {
		fStatus = V_BAD_VALUE;
		return;
	}

	// The primary header is in block 1, so its byte offset equals the block size.
	fStatus = _Read(fd, blockSize, &fHeader, sizeof(fHeader));
	if (fStatus == V_OK) {
		if (!_IsHeaderValid(fHeader, 1))
			fStatus = V_BAD_DATA;
		else if (fHeader.alternate_block != lastBlock) {
			dprintf("gpt: alternate header not in last block (%lu vs. %lu)\n",
				(unsigned long)fHeader.alternate_block,
				(unsigned long)lastBlock);
			// A valid primary header decides where the backup is looked for; otherwise the
			// caller's last block stands.
			lastBlock = fHeader.alternate_block;
		}
	}

	uint64 backupOffset;
	status_code backupStatus = V_BAD_VALUE;
	if (block_offset(lastBlock, blockSize, &backupOffset)) {
		backupStatus = _Read(fd, backupOffset, &fBackupHeader,
			sizeof(fBackupHeader));
	}

	if (backupStatus == V_OK && _IsHeaderValid(fBackupHeader, lastBlock)) {
		// The backup describes itself, so its own position, its alternate and its entries block
		// are rewritten to make it serve as the primary.
		if (fStatus != V_OK) {
			// the layout of a standard primary table
			fHeader = fBackupHeader;
			fHeader.absolute_block = 1;
			fHeader.alternate_block = lastBlock;
			fHeader.entries_block = 2;
			fDirty = true;
		}
	} else {
		// With both headers unusable, the error from the primary one is kept as the result.
		if (fStatus != V_OK)
			return;
		_SetBackupHeaderFromPrimary(lastBlock);
	}

	size_t arraySize = (size_t)fHeader.entry_count * fHeader.entry_size;
	// room for one byte at least, so that an empty table has an array
	fEntries = (uint8*)malloc(arraySize > 0 ? arraySize : 1);
	if (fEntries == nullptr) {
		fStatus = V_NO_MEMORY;
		return;
	}

	status_code status = _ReadEntries(fd, fHeader.entries_block);
	// The header and the array are judged separately: a good primary header may still end up with
	// the backup's entries. Both attempts fill the same buffer and are checked against the
	// checksum in fHeader.
	if (status != V_OK || !_ValidateEntriesCRC()) {
		status = _ReadEntries(fd, fBackupHeader.entries_block);
		if (status != V_OK) {
			fStatus = status;
			return;
		}
		if (!_ValidateEntriesCRC()) {
			fStatus = V_BAD_DATA;
			return;
		}
	}

	_Dump(fHeader);
	_Dump(fBackupHeader);
	_DumpPartitions();

	// This also clears the error left by a bad primary header that the backup has replaced.
	fStatus = V_OK;
}


Header::~Header()
{
	free(fEntries);
}


// Steps by the stride from the header, not the struct size: with 256-byte entries, index 3 is at
// byte 768. The index is not checked and must be below the entry count. The reference is valid
// only as long as this object.
const efi_partition_entry&
Header::EntryAt(uint32 index) const
{
	return *reinterpret_cast<const efi_partition_entry*>(
		fEntries + (size_t)index * fHeader.entry_size);
}


status_code
Header::_Read(int fd, uint64 offset, void* buffer, size_t size)
{
	if (offset > (uint64)INT64_MAX)
		return V_BAD_VALUE;

	ssize_t bytesRead = read_pos(fd, (off_t)offset, buffer, size);
	if (bytesRead < 0)
		return errno < 0 ? errno : V_ERROR;
	// A short read counts as a failure, so that no caller works on a partly filled buffer.
	if ((size_t)bytesRead != size)
		return V_IO_ERROR;
	return V_OK;
}


status_code
Header::_ReadEntries(int fd, uint64 block)
{
	uint64 offset;
	if (!block_offset(block, fBlockSize, &offset))
		return V_BAD_VALUE;
	// The size comes from fHeader for either copy, because the buffer was allocated by it; the
	// block only selects which copy is read.
	size_t size = (size_t)fHeader.entry_count * fHeader.entry_size;
	if (size == 0)
		return V_OK;
	return _Read(fd, offset, fEntries, size);
}


bool
Header::_ValidateHeaderCRC(efi_table_header& header)
{
	uint32 originalCRC = header.header_crc;
	// The checksum is defined over the header with its own field set to zero, so the field is
	// cleared for the calculation and put back afterwards.
	header.header_crc = 0;
	uint32 crc = crc32(&header, sizeof(efi_table_header));
	header.header_crc = originalCRC;
	return crc == originalCRC;
}


bool
Header::_IsHeaderValid(efi_table_header& header, uint64 block)
{
	// The cheap signature test comes first. Comparing the header's own block number rejects a
	// header that was written for another place.
	return memcmp(header.signature, kGPTSignature, sizeof(kGPTSignature)) == 0
		&& _ValidateHeaderCRC(header)
		&& header.absolute_block == block
		&& entry_geometry_valid(header);
}


bool
Header::_ValidateEntriesCRC() const
{
	size_t size = (size_t)fHeader.entry_count * fHeader.entry_size;
	return crc32(fEntries, size) == fHeader.entries_crc;
}


void
Header::_SetBackupHeaderFromPrimary(uint64 lastBlock)
{
	fBackupHeader = fHeader;
	fBackupHeader.absolute_block = lastBlock;
	fBackupHeader.alternate_block = 1;
	// The array ends right before the backup header: 128 entries of 128 bytes fill 32 blocks of
	// 512, so with last block 999 they start at 967.
	fBackupHeader.entries_block = lastBlock
		- (uint64)fHeader.entry_count * fHeader.entry_size / fBlockSize;
}


const char*
Header::_PrintGUID(const guid& id)
{
	// The buffer is shared by all calls, so a result must be printed before the next call; two
	// GUIDs cannot go into one dprintf().
	static char sBuffer[48];
	snprintf(sBuffer, sizeof(sBuffer),
		"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
		(unsigned)id.data1, (unsigned)id.data2, (unsigned)id.data3,
		id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4],
		id.data4[5], id.data4[6], id.data4[7]);
	return sBuffer;
}


void
Header::_Dump(const efi_table_header& header) const
{
	// The precision stops the output after eight characters, as the signature has no terminating
	// null.
	dprintf("EFI header: %.8s\n", header.signature);
	dprintf("EFI revision: %x\n", (unsigned)header.revision);
	dprintf("header size: %d\n", (int)header.header_size);
	dprintf("header CRC: %x\n", (unsigned)header.header_crc);
	dprintf("absolute block: %lu\n", (unsigned long)header.absolute_block);
	dprintf("alternate block: %lu\n", (unsigned long)header.alternate_block);
	dprintf("first usable block: %lu\n",
		(unsigned long)header.first_usable_block);
	dprintf("last usable block: %lu\n",
		(unsigned long)header.last_usable_block);
	dprintf("disk GUID: %s\n", _PrintGUID(header.disk_guid));
	dprintf("entries block: %lu\n", (unsigned long)header.entries_block);
	dprintf("entry size:  %u\n", (unsigned)header.entry_size);
	dprintf("entry count: %u\n", (unsigned)header.entry_count);
	dprintf("entries CRC: %x\n", (unsigned)header.entries_crc);
}


void
Header::_DumpPartitions() const
{
	for (uint32 i = 0; i < EntryCount(); i++) {
		const efi_partition_entry& entry = EntryAt(i);
		// An empty type GUID marks an unused slot.
		if (entry.partition_type == kEmptyGUID)
			continue;

		char name[64];
		uint16 units[36];
		memcpy(units, entry.name, sizeof(units));
		to_utf8(units, 36, name, sizeof(name));

		dprintf("[%3u] partition type: %s\n", (unsigned)i,
			_PrintGUID(entry.partition_type));
		dprintf("      unique id: %s\n", _PrintGUID(entry.unique_guid));
		dprintf("      start block: %lu\n", (unsigned long)entry.start_block);
		dprintf("      end block: %lu\n", (unsigned long)entry.end_block);
		// The end block belongs to the partition, hence the added one: blocks 2048 to 4095 of 512
		// bytes are 2048 blocks, or 1 MB.
		dprintf("      size: %g MB\n", (double)(entry.end_block
			- entry.start_block + 1) * fBlockSize / 1048576);
		dprintf("      attributes: %lx\n", (unsigned long)entry.attributes);
		dprintf("      name: %s\n", name);
	}
}


}	// namespace EFI
