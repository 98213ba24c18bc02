/*
 * Reading a PC partition map: the primary table, then the chain of extended
 * boot records behind each extended primary partition.
 */
#include "PartitionMapParser.h"

#include <errno.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace Intel {

// Fills a PartitionMap from a device or from a block the caller already holds. Parse has
// _ParsePrimary set the four primaries, and _ParseExtended then follows the records behind each
// extended one, read by _ReadPartitionTable into the shared buffer fPartitionTable. Offsets are
// bytes from the session start; fSessionOffset is added only at the read. A primary entry that
// does not fit is dropped, while a bad entry in a chain fails the whole parse and may leave the
// map partly filled.
static const int32 kSectorSize = 512;


PartitionMapParser::PartitionMapParser(int deviceFD, off_t sessionOffset,
	off_t sessionSize, uint32 blockSize)
	:
	fDeviceFD(deviceFD),
	fBlockSize(blockSize),
	fSessionOffset(sessionOffset),
	fSessionSize(sessionSize),
	fPartitionTable(nullptr),
	fMap(nullptr)
{
}


PartitionMapParser::~PartitionMapParser()
{
	delete fPartitionTable;
}


status_code
PartitionMapParser::Parse(const uint8* block, PartitionMap* map)
{
	if (map == nullptr)
		return V_BAD_VALUE;

	fMap = map;
	fMap->Unset();

	status_code status;
	bool hadToFitSize = false;

	if (block != nullptr) {
		status = _ParsePrimary((const partition_table*)block, hadToFitSize);
	} else {
		partition_table table;
		status = _ReadPartitionTable(0, &table);
		if (status != V_OK)
			return status;

		status = _ParsePrimary(&table, hadToFitSize);

		// Start 2048 means byte 8388608 with 4096-byte blocks but 1048576 with 512-byte sectors,
		// so a map that overruns the session at first may fit on the second try.
		if (fBlockSize != kSectorSize && status == V_OK
			&& (hadToFitSize || !fMap->Check(fSessionSize))) {
			// the entries may count 512-byte sectors on a device with
			// larger blocks
			int32 previousCount = fMap->CountNonEmptyPartitions();
			uint32 previousBlockSize = fBlockSize;

			fMap->Unset();
			fBlockSize = kSectorSize;
			bool fitted = false;
			status = _ParsePrimary(&table, fitted);
			// The second reading wins only if nothing was cut to fit, no partition was lost and
			// Check() passes. Otherwise the first is parsed anew, because the map was emptied for
			// the try.
			if (status != V_OK || fitted
				|| fMap->CountNonEmptyPartitions() < previousCount
				|| !fMap->Check(fSessionSize)) {
				fBlockSize = previousBlockSize;
				fMap->Unset();
				status = _ParsePrimary(&table, hadToFitSize);
			}
		}
	}

	// Running this again after a Check() above changes nothing, as the overlaps are already cut.
	if (status == V_OK && !fMap->Check(fSessionSize))
		status = V_BAD_DATA;
	return status;
}


status_code
PartitionMapParser::_ParsePrimary(const partition_table* table,
	bool& hadToFitSize)
{
	if (table == nullptr)
		return V_BAD_VALUE;

	uint16 signature;
	memcpy(&signature, &table->signature, sizeof(signature));
	if (signature != kPartitionTableSectorSignature)
		return V_BAD_DATA;

	hadToFitSize = false;
	for (int32 i = 0; i < 4; i++) {
		partition_descriptor descriptor;
		memcpy(&descriptor, &table->table[i], sizeof(descriptor));

		PrimaryPartition* primary = fMap->PrimaryPartitionAt(i);
		primary->SetTo(descriptor, 0, 0, fBlockSize);
		if (primary->FitSizeToSession(fSessionSize))
			hadToFitSize = true;
		// Dropping the slot here also keeps the loop below from following a chain that starts
		// outside the session.
		if (!primary->CheckLocation(fSessionSize))
			primary->Unset();
	}

	// One buffer serves all records of all chains and is freed below, so _ParseExtended() works
	// only between these two points.
	fPartitionTable = new(std::nothrow) partition_table;
	if (fPartitionTable == nullptr)
		return V_NO_MEMORY;

	status_code status = V_OK;
	for (int32 i = 0; status == V_OK && i < 4; i++) {
		PrimaryPartition* primary = fMap->PrimaryPartitionAt(i);
		if (primary->IsExtended())
			status = _ParseExtended(primary, primary->Offset());
	}

	delete fPartitionTable;
	fPartitionTable = nullptr;
	return status;
}


status_code
PartitionMapParser::_ParseExtended(PrimaryPartition* primary, off_t offset)
{
	// The limit also ends a chain that links back to itself; Check() then rejects the map if a
	// repeated record added logical partitions.
	for (int32 record = 0; record < kMaxExtendedPartitionRecords; record++) {
		// An unreadable or unsigned record ends the chain without an error, and the logical
		// partitions found so far are kept.
		if (_ReadPartitionTable(offset) != V_OK
			|| fPartitionTable->signature != kPartitionTableSectorSignature)
			return V_OK;

		Partition link;
		Partition logical;
		bool hasLink = false;
		bool hasLogical = false;

		for (int32 i = 0; i < 4; i++) {
			partition_descriptor descriptor;
			memcpy(&descriptor, &fPartitionTable->table[i],
				sizeof(descriptor));
			if (descriptor.type == 0)
				continue;

			bool isLink = is_extended_type(descriptor.type);
			// A record may hold one link and one data entry; a second of either kind makes the
			// chain ambiguous.
			if (isLink ? hasLink : hasLogical)
				return V_BAD_DATA;

			// With the extended partition at sector 2048, a link start of 4096 leads to the record
			// at 6144, whose data entry with start 63 begins at 6207.
			Partition& partition = isLink ? link : logical;
			// the link counts from the extended partition, the data entry
			// from its own record
			partition.SetTo(descriptor, offset,
				isLink ? primary->Offset() : offset, fBlockSize);
			partition.FitSizeToSession(fSessionSize);
			if (!partition.CheckLocation(fSessionSize))
				return V_BAD_DATA;

			// an entry without sectors neither holds data nor leads on
			if (partition.IsEmpty())
				continue;
			if (isLink)
				hasLink = true;
			else
				hasLogical = true;
		}

		if (hasLogical) {
			LogicalPartition* partition
				= new(std::nothrow) LogicalPartition(logical, primary);
			if (partition == nullptr)
				return V_NO_MEMORY;
			primary->AddLogicalPartition(partition);
		}

		if (!hasLink)
			return V_OK;
		offset = link.Offset();
	}

	// a longer chain is cut here
	return V_OK;
}


status_code
PartitionMapParser::_ReadPartitionTable(off_t offset, partition_table* table)
{
	// Subtracting avoids an overflow, and a session shorter than a sector gives a negative limit
	// that refuses every offset.
	if (offset < 0 || offset > fSessionSize - kSectorSize)
		return V_BAD_VALUE;
	if (table == nullptr)
		table = fPartitionTable;

	ssize_t bytesRead = read_pos(fDeviceFD, fSessionOffset + offset, table,
		sizeof(partition_table));
	if (bytesRead < 0)
		return errno < 0 ? errno : V_ERROR;
	if (bytesRead != (ssize_t)sizeof(partition_table))
		return V_IO_ERROR;

	// a protective master boot record: the disk holds a GUID partition table
	char signature[8];
	// A short or failed read here counts as no match, so a table in the device's last sector is
	// still accepted.
	if (read_pos(fDeviceFD, fSessionOffset + offset + kSectorSize, signature,
			sizeof(signature)) == (ssize_t)sizeof(signature)
		&& memcmp(signature, "EFI PART", sizeof(signature)) == 0) {
		dprintf("intel: Found GPT signature, ignoring.\n");
		return V_BAD_DATA;
	}
	return V_OK;
}


}	// namespace Intel
