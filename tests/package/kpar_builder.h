/*
 * A small writer of kpar package files for the tests, built from the format
 * itself so that every field can be set or spoiled: a tree of entries and
 * a list of package attributes become the files' data, the TOC and the
 * package attributes section of the heap, which is then cut into chunks
 * (zlib-compressed or stored) behind an 80-byte header.
 */
#ifndef KAVRO_TESTS_KPAR_BUILDER_H
#define KAVRO_TESTS_KPAR_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace kpar_test {

typedef std::string Bytes;

// encodings of the format
Bytes leb128(uint64_t value);
// a tag with its value encoding, type and children flag
Bytes tag(unsigned id, unsigned type, unsigned encoding, bool hasChildren);
Bytes inline_string_attribute(unsigned id, const std::string& value,
	bool hasChildren = false);
Bytes table_string_attribute(unsigned id, uint64_t index,
	bool hasChildren = false);
// an unsigned (type 2) value of 1, 2, 4 or 8 bytes
Bytes uint_attribute(unsigned id, uint64_t value, unsigned encoding = 3,
	bool hasChildren = false);
Bytes heap_data_attribute(uint64_t size, uint64_t offset);
Bytes inline_data_attribute(const Bytes& data);
// the end of an attribute list
inline Bytes end_of_list() { return Bytes(1, '\0'); }

struct Entry {
	std::string			name;
	unsigned			fileType = 0;		// 0 file, 1 directory, 2 link
	int					permissions = -1;	// -1: the type's default
	uint32_t			mtime = 0;
	Bytes				data;				// files
	std::string			linkTarget;			// links
	std::vector<Entry>	children;			// directories
	// the entry's file attributes: name, type code, data
	struct Attribute {
		std::string	name;
		uint32_t	type;
		Bytes		data;
	};
	std::vector<Attribute>	attributes;

	static Entry File(const std::string& name, const Bytes& data);
	static Entry Directory(const std::string& name,
		std::vector<Entry> children = {});
	static Entry Link(const std::string& name, const std::string& target);
};

// The uncompressed heap and the lengths the header announces; a test may
// change anything before Assemble.
struct Package {
	Bytes		fileData;
	Bytes		toc;		// string table + attribute list
	Bytes		attributes;	// string table + attribute list
	uint64_t	tocStringsLength = 1;
	uint64_t	tocStringsCount = 0;
	uint32_t	attributesStringsLength = 1;
	uint32_t	attributesStringsCount = 0;
};

// The TOC of the given tree: entry names go into the TOC's string table,
// data larger than 8 bytes into the heap.
Package make_package(const std::vector<Entry>& entries,
	const Bytes& packageAttributes = Bytes());
// the package attributes of a usual package: name, version, architecture
Bytes standard_package_attributes();

struct HeapLayout {
	uint64_t	chunks = 0;
	std::vector<uint64_t>	storedSizes;
};

// Chunks the heap and writes the header. level < 0 stores the heap
// uncompressed (compression 0).
Bytes assemble(const Package& package, int level = 9,
	HeapLayout* layout = nullptr);
// the heap cut into chunks as given (stored sizes per chunk; a chunk whose
// stored size equals its size is copied raw)
Bytes chunk_heap(const Bytes& heap, int level, HeapLayout* layout);

// offsets of the header fields
enum {
	kMagicOffset = 0,
	kHeaderSizeOffset = 4,
	kVersionOffset = 6,
	kTotalSizeOffset = 8,
	kMinorVersionOffset = 16,
	kCompressionOffset = 18,
	kChunkSizeOffset = 20,
	kHeapCompressedOffset = 24,
	kHeapUncompressedOffset = 32,
	kAttributesLengthOffset = 40,
	kAttributesStringsLengthOffset = 44,
	kAttributesStringsCountOffset = 48,
	kTocLengthOffset = 56,
	kTocStringsLengthOffset = 64,
	kTocStringsCountOffset = 72,
	kHeaderSize = 80
};

// big-endian stores into a byte string
void put16(Bytes& bytes, size_t offset, uint16_t value);
void put32(Bytes& bytes, size_t offset, uint32_t value);
void put64(Bytes& bytes, size_t offset, uint64_t value);
uint64_t get64(const Bytes& bytes, size_t offset);

}	// namespace kpar_test

#endif
