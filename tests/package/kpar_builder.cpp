/*
 * Turns a tree of entries into package bytes in memory. make_package walks the tree depth first,
 * filling a string table, an attribute list and the bulk file data at once, and joins them into a
 * Package. assemble concatenates that Package's sections into one heap, has chunk_heap cut it up,
 * and puts a big-endian header in front. Heap offsets are fixed while the tree is walked, so they
 * hold only because the file data comes first in the heap.
 */
#include "kpar_builder.h"

#include <zlib.h>

#include <map>

namespace kpar_test {

namespace {

const size_t kChunkSize = 65536;

// Hands out indices in order of first use; a repeated string gets its earlier index, so the map
// serves lookups while the vector keeps the order Encoded must write.
class StringTable {
public:
	uint64_t Index(const std::string& string)
	{
		auto found = fIndices.find(string);
		if (found != fIndices.end())
			return found->second;
		uint64_t index = fStrings.size();
		fIndices[string] = index;
		fStrings.push_back(string);
		return index;
	}

	// Each string ends in a zero byte and one more zero closes the table, so an empty table is a
	// single byte, matching the default tocStringsLength of 1.
	Bytes Encoded() const
	{
		Bytes bytes;
		for (const std::string& string : fStrings) {
			bytes += string;
			bytes += '\0';
		}
		bytes += '\0';
		return bytes;
	}

	uint64_t Count() const { return fStrings.size(); }

private:
	std::map<std::string, uint64_t>	fIndices;
	std::vector<std::string>		fStrings;
};

void
write_entry(const Entry& entry, StringTable& strings, Bytes& fileData,
	Bytes& list)
{
	// The tag announces children for every entry, even an empty directory, so the end_of_list at
	// the bottom must be written in all cases.
	list += table_string_attribute(0, strings.Index(entry.name), true);
	list += uint_attribute(1, entry.fileType, 0);
	if (entry.permissions >= 0)
		list += uint_attribute(2, entry.permissions, 1);
	if (entry.mtime != 0)
		list += uint_attribute(6, entry.mtime, 2);
	if (entry.fileType == 0) {
		// Up to 8 bytes sit inside the attribute itself; 9 or more go to the heap.
		if (entry.data.size() <= 8) {
			list += inline_data_attribute(entry.data);
		} else {
			// The offset is the heap size before the append, so this must come first: files of 100
			// and 20 bytes get offsets 0 and 100.
			list += heap_data_attribute(entry.data.size(), fileData.size());
			fileData += entry.data;
		}
	} else if (entry.fileType == 2) {
		list += table_string_attribute(14, strings.Index(entry.linkTarget));
	}
	for (const Entry::Attribute& attribute : entry.attributes) {
		list += table_string_attribute(11, strings.Index(attribute.name), true);
		list += uint_attribute(12, attribute.type, 2);
		if (attribute.data.size() <= 8) {
			list += inline_data_attribute(attribute.data);
		} else {
			list += heap_data_attribute(attribute.data.size(),
				fileData.size());
			fileData += attribute.data;
		}
		list += end_of_list();
	}
	for (const Entry& child : entry.children)
		write_entry(child, strings, fileData, list);
	list += end_of_list();
}

}	// namespace


// Low 7 bits first, with the top bit set on all bytes but the last: 300 becomes 0xac 0x02. The
// loop runs at least once, so 0 still yields one byte.
Bytes
leb128(uint64_t value)
{
	Bytes bytes;
	do {
		uint8_t byte = value & 0x7f;
		value >>= 7;
		if (value != 0)
			byte |= 0x80;
		bytes += (char)byte;
	} while (value != 0);
	return bytes;
}


// The added 1 keeps a tag from ever being the zero byte that ends a list. Id 1, type 2, encoding 0
// without children gives 257, stored as 258, or 0x82 0x02. The fields are not masked: id must stay
// below 128 and type below 8.
Bytes
tag(unsigned id, unsigned type, unsigned encoding, bool hasChildren)
{
	uint64_t t = ((uint64_t)encoding << 11) | ((uint64_t)hasChildren << 10)
		| ((uint64_t)type << 7) | id;
	return leb128(t + 1);
}


Bytes
inline_string_attribute(unsigned id, const std::string& value,
	bool hasChildren)
{
	return tag(id, 3, 0, hasChildren) + value + Bytes(1, '\0');
}


Bytes
table_string_attribute(unsigned id, uint64_t index, bool hasChildren)
{
	return tag(id, 3, 1, hasChildren) + leb128(index);
}


// Writes 1 << encoding bytes, highest first, and drops value bits that don't fit: 0x1a4 with
// encoding 1 is 0x01 0xa4.
Bytes
uint_attribute(unsigned id, uint64_t value, unsigned encoding,
	bool hasChildren)
{
	Bytes bytes = tag(id, 2, encoding, hasChildren);
	size_t size = 1u << encoding;
	for (size_t i = size; i-- > 0;)
		bytes += (char)(value >> (8 * i));
	return bytes;
}


Bytes
heap_data_attribute(uint64_t size, uint64_t offset)
{
	return tag(13, 4, 1, false) + leb128(size) + leb128(offset);
}


Bytes
inline_data_attribute(const Bytes& data)
{
	return tag(13, 4, 0, false) + leb128(data.size()) + data;
}


Entry
Entry::File(const std::string& name, const Bytes& data)
{
	Entry entry;
	entry.name = name;
	entry.data = data;
	return entry;
}


Entry
Entry::Directory(const std::string& name, std::vector<Entry> children)
{
	Entry entry;
	entry.name = name;
	entry.fileType = 1;
	entry.children = std::move(children);
	return entry;
}


Entry
Entry::Link(const std::string& name, const std::string& target)
{
	Entry entry;
	entry.name = name;
	entry.fileType = 2;
	entry.linkTarget = target;
	return entry;
}


Bytes
standard_package_attributes()
{
	// The version attribute has a child list of its own, so the first end_of_list closes that one
	// and the second closes the outer list.
	Bytes list;
	list += inline_string_attribute(15, "kavro");
	list += inline_string_attribute(22, "1", true);
	list += inline_string_attribute(23, "0");
	list += end_of_list();
	list += uint_attribute(21, 1, 0);
	list += end_of_list();
	// The leading zero is an empty string table, in line with Package's defaults of length 1 and
	// count 0.
	return Bytes(1, '\0') + list;
}


Package
make_package(const std::vector<Entry>& entries, const Bytes& packageAttributes)
{
	Package package;
	StringTable strings;
	Bytes list;
	for (const Entry& entry : entries)
		write_entry(entry, strings, package.fileData, list);
	list += end_of_list();

	// Encoded only now, since write_entry adds strings until the last entry is done.
	Bytes table = strings.Encoded();
	package.toc = table + list;
	package.tocStringsLength = table.size();
	package.tocStringsCount = strings.Count();
	package.attributes = packageAttributes.empty()
		? standard_package_attributes() : packageAttributes;
	return package;
}


Bytes
chunk_heap(const Bytes& heap, int level, HeapLayout* layout)
{
	Bytes chunks;
	std::vector<uint64_t> storedSizes;
	for (size_t offset = 0; offset < heap.size(); offset += kChunkSize) {
		size_t size = std::min(kChunkSize, heap.size() - offset);
		Bytes stored = heap.substr(offset, size);
		if (level >= 0) {
			uLongf compressedSize = compressBound(size);
			Bytes compressed(compressedSize, '\0');
			// compress2 replaces compressedSize with the real length. A chunk that doesn't shrink
			// stays raw, so a stored size equal to the chunk size always means raw data.
			if (compress2((Bytef*)&compressed[0], &compressedSize,
					(const Bytef*)heap.data() + offset, size, level) == Z_OK
				&& compressedSize < size) {
				compressed.resize(compressedSize);
				stored = compressed;
			}
		}
		storedSizes.push_back(stored.size());
		chunks += stored;
	}

	// The size table leaves out the last chunk, whose size follows from the total. Sizes are
	// stored less 1 so that 65536 fits 16 bits, as 0xffff. An empty heap or a single chunk has no
	// table.
	if (level >= 0) {
		for (size_t i = 0; i + 1 < storedSizes.size(); i++) {
			uint16_t value = storedSizes[i] - 1;
			chunks += (char)(value >> 8);
			chunks += (char)value;
		}
	}
	if (layout != nullptr) {
		layout->chunks = storedSizes.size();
		layout->storedSizes = storedSizes;
	}
	return chunks;
}


Bytes
assemble(const Package& package, int level, HeapLayout* layout)
{
	Bytes heap = package.fileData + package.toc + package.attributes;
	Bytes chunks = chunk_heap(heap, level, layout);

	Bytes file(kHeaderSize, '\0');
	file.replace(0, 4, "kpar");
	put16(file, kHeaderSizeOffset, kHeaderSize);
	put16(file, kVersionOffset, 2);
	put64(file, kTotalSizeOffset, kHeaderSize + chunks.size());
	put16(file, kMinorVersionOffset, 0);
	put16(file, kCompressionOffset, level >= 0 ? 1 : 0);
	put32(file, kChunkSizeOffset, kChunkSize);
	// Counts the size table too, unlike the sum of layout->storedSizes.
	put64(file, kHeapCompressedOffset, chunks.size());
	put64(file, kHeapUncompressedOffset, heap.size());
	put32(file, kAttributesLengthOffset, package.attributes.size());
	put32(file, kAttributesStringsLengthOffset,
		package.attributesStringsLength);
	put32(file, kAttributesStringsCountOffset, package.attributesStringsCount);
	put64(file, kTocLengthOffset, package.toc.size());
	put64(file, kTocStringsLengthOffset, package.tocStringsLength);
	put64(file, kTocStringsCountOffset, package.tocStringsCount);
	return file + chunks;
}


// The put functions overwrite in place, so the bytes must already exist; assemble sizes the header
// beforehand.
void
put16(Bytes& bytes, size_t offset, uint16_t value)
{
	bytes[offset] = value >> 8;
	bytes[offset + 1] = value;
}


void
put32(Bytes& bytes, size_t offset, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		bytes[offset + i] = value >> (24 - 8 * i);
}


void
put64(Bytes& bytes, size_t offset, uint64_t value)
{
	for (int i = 0; i < 8; i++)
		bytes[offset + i] = value >> (56 - 8 * i);
}


uint64_t
get64(const Bytes& bytes, size_t offset)
{
	uint64_t value = 0;
	// Without the uint8_t cast, a byte of 0x80 or more would sign-extend where char is signed and
	// spoil the higher bits.
	for (int i = 0; i < 8; i++)
		value = value << 8 | (uint8_t)bytes[offset + i];
	return value;
}

}	// namespace kpar_test
