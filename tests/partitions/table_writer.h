/*
 * Writes partition tables byte by byte, for layouts the producers refuse to
 * make: damaged headers, hostile counts and sizes, odd block sizes, looping
 * extended chains. CRCs come from zlib, independently of the loader's.
 */
#ifndef KAVRO_TESTS_PARTITIONS_TABLE_WRITER_H
#define KAVRO_TESTS_PARTITIONS_TABLE_WRITER_H

#include <support/types.h>

#include <string>
#include <vector>

struct GptEntry {
	std::string		type;		// GUID text
	uint64			start;
	uint64			end;		// inclusive
	std::u16string	name;
};

struct GptLayout {
	uint32			blockSize = 512;
	uint64			lastBlock = 0;		// of the device
	uint32			entryCount = 128;
	uint32			entrySize = 128;
	uint64			entriesBlock = 2;
	// the entry array bytes written and covered by the CRC; 0: the whole
	// array (count x size)
	uint64			arrayBytes = 0;
	bool			writeBackup = true;
	std::vector<GptEntry> entries;
};

// the 16 bytes of a GUID in its on-disk byte order
std::vector<uint8> guid_bytes(const std::string& text);

// writes the primary copy (and the backup at lastBlock) into the image
bool write_gpt(const std::string& image, const GptLayout& layout,
	uint64 baseOffset = 0);

// one entry of a PC partition table sector at byte sectorOffset
struct MbrEntry {
	uint8	type;
	uint32	start;
	uint32	size;
	bool	active = false;
};

bool write_mbr(const std::string& image, uint64 sectorOffset,
	const std::vector<MbrEntry>& entries, bool signature = true);

void put16(std::vector<uint8>& bytes, size_t offset, uint16 value);
void put32(std::vector<uint8>& bytes, size_t offset, uint32 value);
void put64(std::vector<uint8>& bytes, size_t offset, uint64 value);

#endif
