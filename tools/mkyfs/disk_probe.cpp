/*
 * Decodes partition tables and file system signatures from fixed offsets of an image's sectors. A
 * DiskImage has to be opened first; the free functions then read through it and keep no state
 * between calls. read_partition_table() looks for a GPT header and falls back to the MBR in sector
 * 0, where file_system_at() first rules out a boot sector that is no table. A table that is
 * present but unreadable comes back with damage set instead of as an error, so callers look at
 * that text before they use the list.
 */
#include "disk_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "yfs.h"

namespace mkyfs {

namespace {

const uint64_t kMBRSectorSize = 512;
// beyond what any partitioning tool writes; keeps a hostile header from
// making mkyfs read or allocate without end
const uint64_t kMaxGPTEntryBytes = 4 << 20;
const uint32_t kMaxLogicalPartitions = 256;

// Puts the value together byte by byte, low byte first, so neither the host's byte order nor the
// pointer's alignment matters: 0x55 0xAA gives 0xAA55.
uint16_t read16(const uint8_t* bytes)
{
	return (uint16_t)(bytes[0] | bytes[1] << 8);
}

uint32_t read32(const uint8_t* bytes)
{
	return (uint32_t)read16(bytes) | (uint32_t)read16(bytes + 2) << 16;
}

uint64_t read64(const uint8_t* bytes)
{
	return (uint64_t)read32(bytes) | (uint64_t)read32(bytes + 4) << 32;
}

// The CRC-32 that GPT uses, bit by bit: 0 - (crc & 1) is a mask of all ones or all zeros, so the
// polynomial is mixed in only when the bit shifted out was set. The ASCII digits 123456789 give
// 0xCBF43926.
uint32_t crc32(const uint8_t* data, size_t size)
{
	uint32_t crc = 0xFFFFFFFF;
	for (size_t i = 0; i < size; i++) {
		crc ^= data[i];
		for (int bit = 0; bit < 8; bit++)
			crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
	}
	return ~crc;
}

// lba * sectorSize, or false when that does not fit into 64 bits
bool byte_offset(uint64_t lba, uint64_t sectorSize, uint64_t* offset)
{
	if (lba > UINT64_MAX / sectorSize)
		return false;
	*offset = lba * sectorSize;
	return true;
}

// Picks the shortest UTF-8 form by range: U+20AC takes the three byte branch and becomes E2 82 AC.
// Surrogates are not filtered here; gpt_name() replaces them before the call.
void append_utf8(std::string& text, uint32_t code)
{
	if (code < 0x80) {
		text += (char)code;
	} else if (code < 0x800) {
		text += (char)(0xC0 | code >> 6);
		text += (char)(0x80 | (code & 0x3F));
	} else if (code < 0x10000) {
		text += (char)(0xE0 | code >> 12);
		text += (char)(0x80 | ((code >> 6) & 0x3F));
		text += (char)(0x80 | (code & 0x3F));
	} else {
		text += (char)(0xF0 | code >> 18);
		text += (char)(0x80 | ((code >> 12) & 0x3F));
		text += (char)(0x80 | ((code >> 6) & 0x3F));
		text += (char)(0x80 | (code & 0x3F));
	}
}

// a GPT partition name: up to 36 UTF-16LE units, ended by a zero unit
std::string gpt_name(const uint8_t* units)
{
	std::string name;
	for (size_t i = 0; i < 36; i++) {
		uint32_t unit = read16(units + 2 * i);
		if (unit == 0)
			break;
		// A surrogate pair makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
		// 0x1F600. The extra i++ steps over the low half.
		if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < 36) {
			uint32_t low = read16(units + 2 * (i + 1));
			if (low >= 0xDC00 && low < 0xE000) {
				append_utf8(name, 0x10000 + ((unit - 0xD800) << 10)
					+ (low - 0xDC00));
				i++;
				continue;
			}
		}
		// A surrogate without its partner has no valid UTF-8 form, so U+FFFD takes its place.
		if (unit >= 0xD800 && unit < 0xE000)
			unit = 0xFFFD;
		append_utf8(name, unit);
	}
	return name;
}

// False when there is no GPT header signature for this sector size.
bool read_gpt(const DiskImage& image, uint32_t sectorSize,
	PartitionTable* table)
{
	// The header is in sector 1, so its byte offset equals the sector size. Answering false leaves
	// table untouched, and the caller can probe again with another size.
	std::vector<uint8_t> header(sectorSize);
	if (!image.Read(sectorSize, header.data(), header.size())
		|| memcmp(header.data(), "EFI PART", 8) != 0) {
		return false;
	}
	table->kind = PartitionTable::kGPT;
	table->sectorSize = sectorSize;

	uint32_t headerSize = read32(&header[12]);
	// Checked before the CRC runs over headerSize bytes, which must stay inside the one sector
	// read. 92 bytes also cover the last field used below, at 88 to 91.
	if (headerSize < 92 || headerSize > sectorSize) {
		table->damage = "the GPT header has a bad size";
		return true;
	}
	uint32_t headerCRC = read32(&header[16]);
	// The stored checksum was computed with its own field set to zero.
	memset(&header[16], 0, 4);
	if (crc32(header.data(), headerSize) != headerCRC) {
		table->damage = "the GPT header's checksum is wrong";
		return true;
	}

	uint64_t entriesLBA = read64(&header[72]);
	uint32_t entryCount = read32(&header[80]);
	uint32_t entrySize = read32(&header[84]);
	uint32_t entriesCRC = read32(&header[88]);
	uint64_t entriesOffset;
	// 128 bytes are needed to hold the whole name (56 + 36 * 2). The product is taken in 64 bits
	// so that it cannot wrap.
	if (entrySize < 128 || entrySize % 8 != 0
		|| (uint64_t)entryCount * entrySize > kMaxGPTEntryBytes
		|| !byte_offset(entriesLBA, sectorSize, &entriesOffset)) {
		table->damage = "the GPT header describes impossible entries";
		return true;
	}
	std::vector<uint8_t> entries((size_t)entryCount * entrySize);
	if (!image.Read(entriesOffset, entries.data(), entries.size())) {
		table->damage = "the GPT partition entries lie outside the image";
		return true;
	}
	if (crc32(entries.data(), entries.size()) != entriesCRC) {
		table->damage = "the checksum of the GPT partition entries is wrong";
		return true;
	}

	static const uint8_t kUnused[16] = {};
	for (uint32_t i = 0; i < entryCount; i++) {
		const uint8_t* entry = &entries[(size_t)i * entrySize];
		// A zero type GUID marks a free slot. It keeps its number, so slot 3 is partition 3 even
		// when slot 2 is free.
		if (memcmp(entry, kUnused, sizeof(kUnused)) == 0)
			continue;
		uint64_t first = read64(entry + 32);
		uint64_t last = read64(entry + 40);
		DiskPartition partition;
		partition.number = i + 1;
		partition.name = gpt_name(entry + 56);
		uint64_t end;
		// The last sector is inclusive: 2048 to 4095 with 512 byte sectors gives offset 1048576
		// and size 1048576. For UINT64_MAX, last + 1 wraps to 0, hence the separate test.
		if (last < first || !byte_offset(first, sectorSize, &partition.offset)
			|| !byte_offset(last + 1, sectorSize, &end) || last == UINT64_MAX) {
			// listed, so that asking for it gives a reason, but empty
			partition.offset = 0;
			partition.size = 0;
		} else {
			partition.size = end - partition.offset;
		}
		table->partitions.push_back(partition);
	}
	return true;
}

bool is_extended_type(uint8_t type)
{
	return type == 0x05 || type == 0x0F || type == 0x85;
}

// A sector with an MBR's shape: the signature, and four entries of which at
// least one is in use, each with a boot flag of 0x00 or 0x80.
bool looks_like_mbr(const uint8_t* sector)
{
	// Four entries of 16 bytes start at 446 and end right before the signature at 510. In each,
	// byte 4 is the type and bytes 12 to 15 are the sector count.
	if (sector[510] != 0x55 || sector[511] != 0xAA)
		return false;
	bool used = false;
	for (int i = 0; i < 4; i++) {
		const uint8_t* entry = sector + 446 + 16 * i;
		if (entry[0] != 0x00 && entry[0] != 0x80)
			return false;
		if (entry[4] != 0 && read32(entry + 12) != 0)
			used = true;
	}
	return used;
}

// Each EBR's first entry gives a logical partition relative to that EBR; the second links to the
// next EBR relative to the extended partition's start. With that start at sector 2048, a link of
// 10240 leads to sector 12288, and a partition start of 2048 there means sector 14336. A bad
// sector or link ends the walk and keeps what was found.
void read_logical_partitions(const DiskImage& image,
	const DiskPartition& extended, PartitionTable* table)
{
	const uint64_t extendedStart = extended.offset / kMBRSectorSize;
	const uint64_t extendedEnd = extendedStart + extended.size / kMBRSectorSize;
	std::set<uint64_t> visited;
	uint64_t ebr = extendedStart;
	// every EBR takes a sector of its own inside the extended partition
	for (uint32_t n = 0; n < kMaxLogicalPartitions
			&& n < extended.size / kMBRSectorSize; n++) {
		uint8_t sector[512];
		// visited ends the walk at a link back to an EBR already read, which would list the same
		// partitions again under new numbers.
		if (ebr < extendedStart || ebr >= extendedEnd
			|| !visited.insert(ebr).second
			|| !image.Read(ebr * kMBRSectorSize, sector, sizeof(sector))
			|| sector[510] != 0x55 || sector[511] != 0xAA) {
			return;
		}
		const uint8_t* logical = sector + 446;
		const uint8_t* link = sector + 446 + 16;
		if (logical[4] != 0 && read32(logical + 12) != 0) {
			DiskPartition partition;
			// n counts EBRs, so one with an empty first entry still uses up a number.
			partition.number = 5 + n;
			partition.offset = (ebr + read32(logical + 8)) * kMBRSectorSize;
			partition.size = (uint64_t)read32(logical + 12) * kMBRSectorSize;
			table->partitions.push_back(partition);
		}
		if (!is_extended_type(link[4]) || read32(link + 8) == 0)
			return;
		ebr = extendedStart + read32(link + 8);
	}
}

bool has_bytes(const DiskImage& image, uint64_t offset, uint64_t regionSize,
	uint64_t at, const void* bytes, size_t size)
{
	// Subtracting from regionSize avoids a sum of at and size that could wrap.
	if (at > regionSize || size > regionSize - at)
		return false;
	uint8_t buffer[16];
	if (size > sizeof(buffer) || !image.Read(offset + at, buffer, size))
		return false;
	return memcmp(buffer, bytes, size) == 0;
}

}	// namespace


DiskImage::~DiskImage()
{
	if (fFile >= 0)
		::close(fFile);
}

bool DiskImage::Open(const std::string& path, std::string* error)
{
	fFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat status;
	if (fFile < 0 || fstat(fFile, &status) != 0) {
		*error = strerror(errno);
		return false;
	}
	if (S_ISREG(status.st_mode)) {
		fSize = (uint64_t)status.st_size;
	} else if (S_ISBLK(status.st_mode)) {
		// fstat() gives no usable size for a block device, so its end is found by seeking. Read()
		// uses pread(), which ignores the position left behind.
		off_t end = lseek(fFile, 0, SEEK_END);
		if (end < 0) {
			*error = strerror(errno);
			return false;
		}
		fSize = (uint64_t)end;
	} else {
		*error = "not a regular file or block device";
		return false;
	}
	return true;
}

bool DiskImage::Read(uint64_t offset, void* buffer, size_t size) const
{
	if (offset > fSize || size > fSize - offset)
		return false;
	uint8_t* bytes = static_cast<uint8_t*>(buffer);
	// pread() may deliver less than asked for, so the loop goes on where it stopped. Reaching the
	// end of the file early is a failure.
	while (size > 0) {
		ssize_t done = pread(fFile, bytes, size, (off_t)offset);
		if (done <= 0)
			return false;
		bytes += done;
		offset += (uint64_t)done;
		size -= (size_t)done;
	}
	return true;
}


const char* PartitionTable::KindName() const
{
	switch (kind) {
		case kGPT:
			return "GPT";
		case kMBR:
			return "MBR";
		case kNone:
			break;
	}
	return "no";
}

// The first match wins. Comparing the distance from the start avoids adding offset and size, and
// an entry of size 0 matches nothing.
const DiskPartition* PartitionTable::PartitionAt(uint64_t offset) const
{
	for (const DiskPartition& partition : partitions) {
		if (!partition.extended && offset >= partition.offset
			&& offset - partition.offset < partition.size) {
			return &partition;
		}
	}
	return nullptr;
}


PartitionTable read_partition_table(const DiskImage& image)
{
	PartitionTable table;
	// GPT goes first because a GPT disk also carries a protective MBR in sector 0.
	if (read_gpt(image, 512, &table) || read_gpt(image, 4096, &table))
		return table;

	uint8_t sector[512];
	if (!image.Read(0, sector, sizeof(sector)) || !looks_like_mbr(sector))
		return table;
	// FAT and NTFS boot sectors carry the same signature
	std::string fileSystem = file_system_at(image, 0, image.Size());
	if (!fileSystem.empty())
		return table;

	table.kind = PartitionTable::kMBR;
	bool walkedExtended = false;
	for (uint32_t i = 0; i < 4; i++) {
		const uint8_t* entry = sector + 446 + 16 * i;
		if (entry[4] == 0 || read32(entry + 12) == 0)
			continue;
		// Both GPT probes have failed by now. Entries collected so far are dropped, as a damaged
		// table has an empty list.
		if (entry[4] == 0xEE) {
			table.kind = PartitionTable::kGPT;
			table.damage = "a protective MBR, but no GPT header";
			table.partitions.clear();
			return table;
		}
		DiskPartition partition;
		partition.number = i + 1;
		partition.offset = (uint64_t)read32(entry + 8) * kMBRSectorSize;
		partition.size = (uint64_t)read32(entry + 12) * kMBRSectorSize;
		partition.extended = is_extended_type(entry[4]);
		table.partitions.push_back(partition);
	}
	// only the first extended partition holds logical ones
	for (size_t i = 0; i < table.partitions.size() && !walkedExtended; i++) {
		if (table.partitions[i].extended) {
			// A copy, since read_logical_partitions() appends to the same vector and a reference
			// into it could dangle once it grows.
			DiskPartition extended = table.partitions[i];
			read_logical_partitions(image, extended, &table);
			walkedExtended = true;
		}
	}
	return table;
}


static bool read_yfs_super_block(const DiskImage& image, uint64_t offset,
	uint64_t size, YFS::yfs_super_block* superBlock)
{
	return size >= YFS_SUPER_BLOCK_OFFSET + sizeof(*superBlock)
		&& image.Read(offset + YFS_SUPER_BLOCK_OFFSET, superBlock,
			sizeof(*superBlock))
		&& superBlock->magic1 == YFS_SUPER_BLOCK_MAGIC1
		&& superBlock->magic2 == (int32_t)YFS_SUPER_BLOCK_MAGIC2
		&& superBlock->magic3 == YFS_SUPER_BLOCK_MAGIC3;
}

std::string yfs_volume_name_at(const DiskImage& image, uint64_t offset,
	uint64_t size)
{
	YFS::yfs_super_block superBlock;
	if (!read_yfs_super_block(image, offset, size, &superBlock))
		return std::string();
	// the field need not be terminated on a hostile disk
	return std::string(superBlock.volume_name, strnlen(superBlock.volume_name,
		sizeof(superBlock.volume_name)));
}

// Answers with the first signature that matches. One that would end past size counts as absent, so
// bytes behind the region are not taken for its own.
std::string file_system_at(const DiskImage& image, uint64_t offset,
	uint64_t size)
{
	auto has = [&](uint64_t at, const char* bytes, size_t length) {
		return has_bytes(image, offset, size, at, bytes, length);
	};

	YFS::yfs_super_block superBlock;
	if (read_yfs_super_block(image, offset, size, &superBlock))
		return "a YFS file system";

	if (has(3, "EXFAT   ", 8))
		return "an exFAT file system";
	if (has(3, "NTFS    ", 8))
		return "an NTFS file system";

	uint8_t boot[512];
	// An MBR ends in 0x55AA too, so a jump instruction and plausible BPB fields are required as
	// well. n & (n - 1) is 0 for powers of two: 8 & 7 = 0, but 6 & 5 = 4.
	if (size >= sizeof(boot) && image.Read(offset, boot, sizeof(boot))
		&& boot[510] == 0x55 && boot[511] == 0xAA
		&& (boot[0] == 0xE9 || (boot[0] == 0xEB && boot[2] == 0x90))) {
		uint16_t bytesPerSector = read16(boot + 11);
		uint8_t sectorsPerCluster = boot[13];
		if ((bytesPerSector == 512 || bytesPerSector == 1024
				|| bytesPerSector == 2048 || bytesPerSector == 4096)
			&& sectorsPerCluster != 0
			&& (sectorsPerCluster & (sectorsPerCluster - 1)) == 0
			&& read16(boot + 14) != 0 && boot[16] != 0) {
			// FAT32 leaves the 16 bit count of sectors per FAT at zero and keeps it in a wider
			// field.
			return read16(boot + 22) == 0 ? "a FAT32 file system"
				: "a FAT file system";
		}
	}

	// The ext super block starts at byte 1024; its magic 0xEF53 is stored low byte first.
	if (has(1024 + 56, "\x53\xEF", 2))
		return "an ext2/ext3/ext4 file system";
	if (has(0, "XFSB", 4))
		return "an XFS file system";
	if (has(0x10040, "_BHRfS_M", 8))
		return "a Btrfs file system";
	if (has(0x8001, "CD001", 5))
		return "an ISO 9660 file system";
	if (has(0, "LUKS\xBA\xBE", 6))
		return "a LUKS encrypted volume";
	if (has(4096 - 10, "SWAPSPACE2", 10) || has(4096 - 10, "SWAP-SPACE", 10))
		return "a swap area";
	return std::string();
}

}	// namespace mkyfs
