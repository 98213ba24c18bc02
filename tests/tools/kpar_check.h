/*
 * A small kpar reader of the tests' own, written from the format and not
 * from the writer: it checks a package file byte by byte (header, chunked
 * heap with zlib, string tables, attribute lists) and gives back its
 * attribute trees and heap, so that tests can compare them with what went
 * in.
 */
#ifndef KAVRO_TESTS_KPAR_CHECK_H
#define KAVRO_TESTS_KPAR_CHECK_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <zlib.h>

namespace kpar_check {

// One attribute of a tree. Which fields hold its value depends on the type: 1 and 2 fill number, 3
// fills text, and 4 fills text or, with heap set, size and offset. number is the plain big-endian
// value without sign extension.
struct Attr {
	unsigned	id = 0;
	unsigned	type = 0;
	unsigned	encoding = 0;
	uint64_t	number = 0;			// integers
	std::string	text;				// strings, inline raw data
	bool		heap = false;
	uint64_t	size = 0;
	uint64_t	offset = 0;
	bool		fromTable = false;	// string given by table index
	std::vector<Attr> children;

	// Finds the first direct child with this id; repeats are reached through children. The pointer
	// aims into this attribute's own vector, so it lasts while that vector is unchanged.
	const Attr* Child(unsigned childId) const
	{
		for (const Attr& child : children) {
			if (child.id == childId)
				return &child;
		}
		return nullptr;
	}
};

struct Header {
	std::string	magic;
	uint16_t	headerSize, version, minorVersion, compression;
	uint32_t	chunkSize;
	uint64_t	totalSize, heapCompressed, heapUncompressed;
	uint32_t	attributesLength, attributesStringsLength,
				attributesStringsCount, reserved;
	uint64_t	tocLength, tocStringsLength, tocStringsCount;
};

struct Package {
	Header					header;
	std::string				heap;			// uncompressed
	std::vector<uint32_t>	storedSizes;	// per chunk
	std::vector<std::string> tocStrings, attributeStrings;
	std::vector<Attr>		toc, attributes;

	// the bytes an entry's or attribute's "data" child stands for
	std::string Data(const Attr& data) const
	{
		if (!data.heap)
			return data.text;
		return heap.substr(data.offset, data.size);
	}
};

// Reads size bytes as a big-endian number: 01 00 gives 256. It does no bounds check, so callers
// test the length first. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended
// into the higher bits.
inline uint64_t be(const std::string& bytes, size_t offset, int size)
{
	uint64_t value = 0;
	for (int i = 0; i < size; i++)
		value = value << 8 | (uint8_t)bytes[offset + i];
	return value;
}

// Reads the attribute list that follows a section's string table. It keeps references to the bytes
// and the strings, so both must outlive the parser.
class Parser {
public:
	Parser(const std::string& data, const std::vector<std::string>& strings,
		uint64_t heapSize)
		: fData(data), fStrings(strings), fHeapSize(heapSize) {}

	size_t Position() const { return fPosition; }

	// Reads attributes up to and including a 0 tag, which ends the list at this level. A child
	// list follows its parent's value and has a 0 tag of its own, so the same method reads it one
	// level deeper. After a failure the list keeps what was read before the problem.
	bool List(std::vector<Attr>& list, std::string* problem, int depth = 0)
	{
		// Bounds the recursion: the top list has depth 0, so a list 65 levels below it is refused.
		if (depth > 64) {
			*problem = "attributes nest too deep";
			return false;
		}
		while (true) {
			uint64_t tag;
			if (!Leb(&tag, problem))
				return false;
			if (tag == 0)
				return true;
			// Tags are stored plus one, which leaves 0 free as the terminator. The bytes 97 03
			// decode to 407, so t is 406: the low seven bits give id 22, the next three type 3,
			// and the children flag and encoding are 0.
			uint64_t t = tag - 1;
			Attr attr;
			attr.id = t & 0x7F;
			attr.type = (t >> 7) & 0x7;
			bool children = (t >> 10) & 1;
			attr.encoding = (t >> 11) & 0x3;
			if (t >> 13) {
				*problem = "tag with bits above 12";
				return false;
			}
			if (!Value(attr, problem))
				return false;
			if (children && !List(attr.children, problem, depth + 1))
				return false;
			if (children && attr.children.empty()) {
				*problem = "has-children flag on an empty list";
				return false;
			}
			list.push_back(attr);
		}
	}

private:
	// Reads an LEB128 number, seven bits per byte with the lowest group first; a clear top bit
	// marks the last byte. A number that still continues after ten bytes is refused.
	bool Leb(uint64_t* value, std::string* problem)
	{
		*value = 0;
		for (int shift = 0; shift < 64; shift += 7) {
			if (fPosition >= fData.size()) {
				*problem = "LEB128 beyond the section";
				return false;
			}
			uint8_t byte = (uint8_t)fData[fPosition++];
			*value |= (uint64_t)(byte & 0x7F) << shift;
			if ((byte & 0x80) == 0)
				return true;
		}
		*problem = "LEB128 too long";
		return false;
	}

	bool Value(Attr& attr, std::string* problem)
	{
		switch (attr.type) {
			case 1:
			case 2:
			{
				if (attr.encoding > 3) {
					*problem = "bad integer encoding";
					return false;
				}
				size_t size = (size_t)1 << attr.encoding;
				// fPosition never passes the end of the data, so this subtraction cannot wrap.
				if (fData.size() - fPosition < size) {
					*problem = "integer beyond the section";
					return false;
				}
				// Encodings 1, 2 and 3 mean two, four and eight bytes. A value that fits half that
				// width is refused next: four bytes must hold at least 1 << 16, so 65535 there is
				// an error.
				attr.number = be(fData, fPosition, (int)size);
				// the smallest encoding that holds the value
				if (attr.encoding > 0
					&& attr.number < (1ULL << (4 << attr.encoding))) {
					*problem = "integer in a wider encoding than needed";
					return false;
				}
				fPosition += size;
				return true;
			}
			case 3:
				if (attr.encoding == 0) {
					size_t end = fData.find('\0', fPosition);
					if (end == std::string::npos) {
						*problem = "inline string without its NUL";
						return false;
					}
					attr.text = fData.substr(fPosition, end - fPosition);
					fPosition = end + 1;
					return true;
				}
				if (attr.encoding == 1) {
					uint64_t index;
					if (!Leb(&index, problem))
						return false;
					if (index >= fStrings.size()) {
						*problem = "string index out of the table";
						return false;
					}
					attr.text = fStrings[index];
					attr.fromTable = true;
					return true;
				}
				*problem = "bad string encoding";
				return false;
			case 4:
				if (!Leb(&attr.size, problem))
					return false;
				if (attr.encoding == 1) {
					attr.heap = true;
					if (!Leb(&attr.offset, problem))
						return false;
					// Subtracting, instead of adding offset and size, avoids a wrap with huge
					// values. In a heap of 100 bytes, offset 90 with size 10 passes and size 11
					// fails.
					if (attr.offset > fHeapSize
						|| attr.size > fHeapSize - attr.offset) {
						*problem = "heap data beyond the heap";
						return false;
					}
					return true;
				}
				// Inline data holds at most eight bytes; longer data must be in the heap.
				if (attr.encoding != 0 || attr.size > 8
					|| fData.size() - fPosition < attr.size) {
					*problem = "bad inline data";
					return false;
				}
				attr.text = fData.substr(fPosition, attr.size);
				fPosition += attr.size;
				return true;
			default:
				*problem = "bad value type " + std::to_string(attr.type);
				return false;
		}
	}

	const std::string&				fData;
	const std::vector<std::string>&	fStrings;
	uint64_t						fHeapSize;
	size_t							fPosition = 0;
};

// Splits off and checks a section's string table.
inline bool strings_of(const std::string& section, uint64_t length,
	uint64_t count, std::vector<std::string>& strings, std::string* problem)
{
	// Even an empty table has its terminator, so length is at least 1. Testing this before
	// section[length - 1] keeps the index valid.
	if (length > section.size() || length == 0 || section[length - 1] != 0) {
		*problem = "string table does not end in a NUL inside the section";
		return false;
	}
	size_t position = 0;
	// The table is a run of NUL-terminated strings closed by an empty one. For "readme", "l" and
	// the terminator, NULs are found at 6, 8 and 9; the last is at the start position, so it must
	// also be at length - 1, here 9.
	while (true) {
		size_t end = section.find('\0', position);
		if (end == position) {
			if (end + 1 != length) {
				*problem = "string table: the empty string is not last";
				return false;
			}
			break;
		}
		strings.push_back(section.substr(position, end - position));
		position = end + 1;
	}
	if (strings.size() != count) {
		*problem = "string table holds " + std::to_string(strings.size())
			+ " strings, header says " + std::to_string(count);
		return false;
	}
	return true;
}

// Reads and checks a whole package file.
inline bool check(const std::string& file, Package* package,
	std::string* problem)
{
	if (file.size() < 80) {
		*problem = "shorter than a header";
		return false;
	}
	// The package should be newly made, because the heap, chunk sizes, strings and lists are
	// appended to below. The header is filled before it is judged, so it holds values after a
	// failure too.
	Header& h = package->header;
	h.magic = file.substr(0, 4);
	h.headerSize = (uint16_t)be(file, 4, 2);
	h.version = (uint16_t)be(file, 6, 2);
	h.totalSize = be(file, 8, 8);
	h.minorVersion = (uint16_t)be(file, 16, 2);
	h.compression = (uint16_t)be(file, 18, 2);
	h.chunkSize = (uint32_t)be(file, 20, 4);
	h.heapCompressed = be(file, 24, 8);
	h.heapUncompressed = be(file, 32, 8);
	h.attributesLength = (uint32_t)be(file, 40, 4);
	h.attributesStringsLength = (uint32_t)be(file, 44, 4);
	h.attributesStringsCount = (uint32_t)be(file, 48, 4);
	h.reserved = (uint32_t)be(file, 52, 4);
	h.tocLength = be(file, 56, 8);
	h.tocStringsLength = be(file, 64, 8);
	h.tocStringsCount = be(file, 72, 8);
	if (h.magic != "kpar" || h.headerSize != 80 || h.version != 2
		|| h.minorVersion != 0 || h.chunkSize != 65536 || h.reserved != 0) {
		*problem = "header: bad magic, size, version, chunk size or reserved";
		return false;
	}
	if (h.totalSize != file.size() || h.heapCompressed != file.size() - 80) {
		*problem = "header: sizes do not match the file";
		return false;
	}
	if (h.compression > 1) {
		*problem = "header: unknown compression";
		return false;
	}

	const uint64_t chunk = 65536;
	// Rounds up, so 65537 bytes make two chunks and an empty heap makes none.
	uint64_t chunks = (h.heapUncompressed + chunk - 1) / chunk;
	std::string stored = file.substr(80);
	std::vector<uint64_t> offsets;
	uint64_t area = stored.size();
	if (h.compression == 0) {
		if (stored.size() != h.heapUncompressed) {
			*problem = "uncompressed heap of another size";
			return false;
		}
		for (uint64_t i = 0; i < chunks; i++) {
			offsets.push_back(i * chunk);
			package->storedSizes.push_back(
				(uint32_t)std::min(chunk, h.heapUncompressed - i * chunk));
		}
	} else {
		// The chunk sizes sit behind the chunks as two-byte numbers. The last chunk has no entry,
		// because its size is what remains of the area.
		uint64_t table = chunks > 0 ? 2 * (chunks - 1) : 0;
		if (table >= stored.size()) {
			*problem = "no room for the chunk-size table";
			return false;
		}
		area = stored.size() - table;
		uint64_t offset = 0;
		for (uint64_t i = 0; i + 1 < chunks; i++) {
			// Stored as size minus one, so that 65536 fits in 16 bits as FFFF.
			uint32_t size = (uint32_t)be(stored, area + 2 * i, 2) + 1;
			offsets.push_back(offset);
			package->storedSizes.push_back(size);
			offset += size;
		}
		if (chunks > 0) {
			offsets.push_back(offset);
			if (offset >= area) {
				*problem = "chunk sizes run past the chunk area";
				return false;
			}
			package->storedSizes.push_back((uint32_t)(area - offset));
		}
	}
	for (uint64_t i = 0; i < chunks; i++) {
		// The uncompressed size of this chunk: a heap of 70000 bytes gives 65536 and 4464.
		uint64_t size = std::min(chunk, h.heapUncompressed - i * chunk);
		uint32_t storedSize = package->storedSizes[i];
		if (offsets[i] + storedSize > area || storedSize > size) {
			*problem = "chunk " + std::to_string(i) + " does not fit";
			return false;
		}
		std::string piece = stored.substr(offsets[i], storedSize);
		// A stored size equal to the full size marks a raw chunk, which is why a compressed one
		// has to be smaller.
		if (storedSize == size) {
			package->heap += piece;
			continue;
		}
		std::string inflated(size, '\0');
		uLongf length = size;
		if (uncompress((Bytef*)&inflated[0], &length,
				(const Bytef*)piece.data(), piece.size()) != Z_OK
			|| length != size) {
			*problem = "chunk " + std::to_string(i) + " does not inflate to "
				+ std::to_string(size) + " bytes";
			return false;
		}
		package->heap += inflated;
	}

	// the TOC, then the package attributes, which end the heap
	uint64_t heapSize = h.heapUncompressed;
	if ((uint64_t)h.attributesLength + h.tocLength > heapSize) {
		*problem = "sections larger than the heap";
		return false;
	}
	// The attributes section ends the heap and the TOC lies directly before it; the sum tested
	// above keeps both start offsets from wrapping below zero.
	std::string attributes = package->heap.substr(
		heapSize - h.attributesLength);
	std::string toc = package->heap.substr(
		heapSize - h.attributesLength - h.tocLength, h.tocLength);
	if (!strings_of(toc, h.tocStringsLength, h.tocStringsCount,
			package->tocStrings, problem)
		|| !strings_of(attributes, h.attributesStringsLength,
			h.attributesStringsCount, package->attributeStrings, problem)) {
		return false;
	}
	std::string tocList = toc.substr(h.tocStringsLength);
	std::string attributeList = attributes.substr(h.attributesStringsLength);
	Parser tocParser(tocList, package->tocStrings, heapSize);
	Parser attributeParser(attributeList, package->attributeStrings, heapSize);
	if (!tocParser.List(package->toc, problem)
		|| !attributeParser.List(package->attributes, problem)) {
		return false;
	}
	if (tocParser.Position() != tocList.size()
		|| attributeParser.Position() != attributeList.size()) {
		*problem = "bytes after a section's final 0 tag";
		return false;
	}
	return true;
}

}	// namespace kpar_check

#endif	// KAVRO_TESTS_KPAR_CHECK_H
