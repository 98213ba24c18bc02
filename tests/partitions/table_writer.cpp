/*
 * Builds GPT and MBR structures as raw bytes in vectors and writes them into a disk image through
 * write_bytes. write_gpt fills the entry array first, because the array's CRC goes into both
 * headers, then writes primary header, primary array, backup array and backup header in that
 * order, stopping at the first failure. Most layout values go in as given, so a test can ask for a
 * table that contradicts itself. The put helpers store little-endian without a bounds check, so
 * the vector must already be large enough.
 */
#include "table_writer.h"
#include <loader_libc.h>

#include <zlib.h>

#include <gtest/gtest.h>

#include "disk_image.h"


void
put16(std::vector<uint8>& bytes, size_t offset, uint16 value)
{
	for (int i = 0; i < 2; i++)
		bytes[offset + i] = value >> (8 * i);
}


void
put32(std::vector<uint8>& bytes, size_t offset, uint32 value)
{
	for (int i = 0; i < 4; i++)
		bytes[offset + i] = value >> (8 * i);
}


void
put64(std::vector<uint8>& bytes, size_t offset, uint64 value)
{
	for (int i = 0; i < 8; i++)
		bytes[offset + i] = value >> (8 * i);
}


std::vector<uint8>
guid_bytes(const std::string& text)
{
	// groups 1 to 3 are stored little-endian, groups 4 and 5 as written
	std::string hex;
	for (char c : text) {
		if (c != '-')
			hex += c;
	}
	std::vector<uint8> raw(16);
	// Stops at the last complete pair of digits, so a short text leaves the remaining bytes zero.
	for (int i = 0; i < 16 && (size_t)i * 2 + 1 < hex.size(); i++)
		raw[i] = std::stoul(hex.substr(i * 2, 2), nullptr, 16);
	std::vector<uint8> bytes = raw;
	// "00112233-4455-6677-..." becomes 33 22 11 00, 55 44, 77 66.
	for (int i = 0; i < 4; i++)
		bytes[i] = raw[3 - i];
	bytes[4] = raw[5];
	bytes[5] = raw[4];
	bytes[6] = raw[7];
	bytes[7] = raw[6];
	return bytes;
}


static std::vector<uint8>
gpt_header(const GptLayout& layout, uint64 block, uint64 alternate,
	uint64 entriesBlock, uint32 entriesCRC)
{
	std::vector<uint8> header(92);
	boot_memcpy(header.data(), "EFI PART", 8);
	put32(header, 8, 0x00010000);
	put32(header, 12, 92);
	put64(header, 24, block);
	put64(header, 32, alternate);
	put64(header, 40, 34);
	// Leaves 33 blocks at the end for a 32-block array and the backup header: lastBlock 2047 gives
	// 2014. The test keeps a tiny device from wrapping below zero.
	put64(header, 48, layout.lastBlock > 34 ? layout.lastBlock - 33 : 0);
	std::vector<uint8> disk = guid_bytes("11111111-2222-3333-4444-555555555555");
	boot_memcpy(header.data() + 56, disk.data(), 16);
	put64(header, 72, entriesBlock);
	put32(header, 80, layout.entryCount);
	put32(header, 84, layout.entrySize);
	put32(header, 88, entriesCRC);
	// Must come last: the CRC covers all 92 bytes, with its own field still zero.
	put32(header, 16, ::crc32(0, header.data(), 92));
	return header;
}


bool
write_gpt(const std::string& image, const GptLayout& layout, uint64 base)
{
	uint64 arrayBytes = layout.arrayBytes != 0 ? layout.arrayBytes
		: (uint64)layout.entryCount * layout.entrySize;
	std::vector<uint8> array(arrayBytes);
	for (size_t i = 0; i < layout.entries.size(); i++) {
		const GptEntry& entry = layout.entries[i];
		size_t offset = i * layout.entrySize;
		// An entry takes 128 bytes whatever entrySize says; the first one that does not fit ends
		// the list.
		if (offset + 128 > array.size())
			break;
		std::vector<uint8> type = guid_bytes(entry.type);
		boot_memcpy(array.data() + offset, type.data(), 16);
		std::vector<uint8> unique = guid_bytes(
			"AAAAAAAA-0000-0000-0000-0000000000" + std::to_string(10 + i));
		boot_memcpy(array.data() + offset + 16, unique.data(), 16);
		put64(array, offset + 32, entry.start);
		put64(array, offset + 40, entry.end);
		for (size_t c = 0; c < entry.name.size() && c < 36; c++)
			put16(array, offset + 56 + c * 2, entry.name[c]);
	}
	uint32 arrayCRC = ::crc32(0, array.data(), array.size());

	uint32 blockSize = layout.blockSize;
	// Rounds up to whole blocks: 16384 bytes are 32 blocks of 512 or 4 of 4096.
	uint64 arrayBlocks = (arrayBytes + blockSize - 1) / blockSize;
	std::vector<uint8> primary = gpt_header(layout, 1, layout.lastBlock,
		layout.entriesBlock, arrayCRC);
	bool ok = write_bytes(image, base + blockSize, primary.data(), 92);
	// an array the header places beyond the disk is not written
	if (ok && layout.entriesBlock <= layout.lastBlock) {
		ok = write_bytes(image, base + layout.entriesBlock * blockSize,
			array.data(), array.size());
	}
	if (ok && layout.writeBackup) {
		// The backup array ends right before the backup header: lastBlock 2047 and 32 array blocks
		// give 2015.
		uint64 backupEntries = layout.lastBlock - arrayBlocks;
		std::vector<uint8> backup = gpt_header(layout, layout.lastBlock, 1,
			backupEntries, arrayCRC);
		ok = write_bytes(image, base + backupEntries * blockSize, array.data(),
				array.size())
			&& write_bytes(image, base + layout.lastBlock * blockSize,
				backup.data(), 92);
	}
	return ok;
}


bool
write_mbr(const std::string& image, uint64 sectorOffset,
	const std::vector<MbrEntry>& entries, bool signature)
{
	// Four 16-byte entries and the signature. Only bytes 446 to 511 of the sector are written, so
	// whatever precedes the table stays.
	std::vector<uint8> table(66);
	for (size_t i = 0; i < entries.size() && i < 4; i++) {
		size_t offset = i * 16;
		table[offset] = entries[i].active ? 0x80 : 0;
		table[offset + 4] = entries[i].type;
		put32(table, offset + 8, entries[i].start);
		put32(table, offset + 12, entries[i].size);
	}
	if (signature) {
		table[64] = 0x55;
		table[65] = 0xAA;
	}
	return write_bytes(image, sectorOffset + 446, table.data(), table.size());
}
