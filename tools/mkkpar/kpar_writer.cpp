/*
 * Turns attribute trees into stored sections, streams file contents into the package heap and lays
 * out the header. encode_section() counts the strings of a tree, puts the repeated ones in a table
 * and lets encode_list() write the tree behind it, looking each string up there. HeapWriter
 * gathers bytes into chunks, compresses each full one and writes it out; Finish() must come last,
 * as it writes the partial chunk and the size table. Size() counts bytes before compression and
 * CompressedSize() bytes written, which is final only after Finish().
 */
#include "kpar_writer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <zlib.h>

namespace kpar {

namespace {

struct IdInfo {
	const char*	name;
	uint8_t		type;
};

// Indexed by attribute id, so the rows must stand in the order of AttributeId: kData is 13 and its
// row is the fourteenth. The assertion below catches a missing row but not two swapped ones.
const IdInfo kIds[] = {
	{ "dir:entry", kTypeString },
	{ "file:type", kTypeUint },
	{ "file:permissions", kTypeUint },
	{ "file:user", kTypeString },
	{ "file:group", kTypeString },
	{ "file:atime", kTypeUint },
	{ "file:mtime", kTypeUint },
	{ "file:crtime", kTypeUint },
	{ "file:atime:nanos", kTypeUint },
	{ "file:mtime:nanos", kTypeUint },
	{ "file:crtime:nanos", kTypeUint },
	{ "file:attribute", kTypeString },
	{ "file:attribute:type", kTypeUint },
	{ "data", kTypeRaw },
	{ "symlink:path", kTypeString },
	{ "package:name", kTypeString },
	{ "package:summary", kTypeString },
	{ "package:description", kTypeString },
	{ "package:vendor", kTypeString },
	{ "package:packager", kTypeString },
	{ "package:flags", kTypeUint },
	{ "package:architecture", kTypeUint },
	{ "package:version.major", kTypeString },
	{ "package:version.minor", kTypeString },
	{ "package:version.micro", kTypeString },
	{ "package:version.revision", kTypeUint },
	{ "package:copyright", kTypeString },
	{ "package:license", kTypeString },
	{ "package:provides", kTypeString },
	{ "package:requires", kTypeString },
	{ "package:supplements", kTypeString },
	{ "package:conflicts", kTypeString },
	{ "package:freshens", kTypeString },
	{ "package:replaces", kTypeString },
	{ "package:resolvable.operator", kTypeUint },
	{ "package:checksum", kTypeString },
	{ "package:version.prerelease", kTypeString },
	{ "package:provides.compatible", kTypeString },
	{ "package:url", kTypeString },
	{ "package:source-url", kTypeString },
	{ "package:install-path", kTypeString },
	{ "package:base-package", kTypeString },
	{ "package:global-writable-file", kTypeString },
	{ "package:user-settings-file", kTypeString },
	{ "package:writable-file-update-type", kTypeUint },
	{ "package:settings-file-template", kTypeString },
	{ "package:user", kTypeString },
	{ "package:user.real-name", kTypeString },
	{ "package:user.home", kTypeString },
	{ "package:user.shell", kTypeString },
	{ "package:user.group", kTypeString },
	{ "package:group", kTypeString },
	{ "package:post-install-script", kTypeString },
	{ "package:is-writable-directory", kTypeUint },
	{ "package", kTypeString },
};
static_assert(sizeof(kIds) / sizeof(kIds[0]) == kLastKnownAttribute + 1,
	"one row per known attribute id");

// Appends the low bytes of value, most significant first: 0x1234 in 2 bytes gives 12 34. Higher
// bits are dropped without an error, so the caller picks a width that fits.
void append_be(std::string& out, uint64_t value, int bytes)
{
	for (int i = bytes - 1; i >= 0; i--)
		out += (char)(uint8_t)(value >> (8 * i));
}

// Walks the tree with a stack of its own, so its depth does not use up the call stack. The order
// of the visits does not matter, as the results go into a sorted map.
void count_strings(const std::vector<Attribute>& attributes,
	std::map<std::string, uint64_t>& counts)
{
	std::vector<const std::vector<Attribute>*> pending = { &attributes };
	while (!pending.empty()) {
		// This refers to a vector in the tree, not to the stack slot, so it outlives the pop
		// below.
		const std::vector<Attribute>& list = *pending.back();
		pending.pop_back();
		for (const Attribute& attribute : list) {
			// An empty string in the table would read as the table's end. It is left out here and
			// written inline, as a lone NUL.
			if (attribute.value.type == kTypeString
				&& !attribute.value.bytes.empty()) {
				counts[attribute.value.bytes]++;
			}
			if (!attribute.children.empty())
				pending.push_back(&attribute.children);
		}
	}
}

// Each list is its attributes, each followed by its children's list, and a
// 0 byte; a stack of the lists being written stands in for recursion.
bool encode_list(const std::vector<Attribute>& attributes,
	const std::map<std::string, uint64_t>& table, std::string& out,
	std::string* error)
{
	// A list being written and the index of its next attribute, which is where writing resumes
	// once a child list is done.
	struct Level {
		const std::vector<Attribute>*	list;
		size_t							next;
	};
	std::vector<Level> levels = { { &attributes, 0 } };
	while (!levels.empty()) {
		Level& level = levels.back();
		// The 0 that closes a list cannot be mistaken for an attribute, as attribute_tag() adds
		// one to every tag.
		if (level.next == level.list->size()) {
			out += '\0';
			levels.pop_back();
			continue;
		}
		// The index moves on before any children are pushed. That push may move the levels in
		// memory, so level must not be used after it.
		const Attribute& attribute = (*level.list)[level.next++];
		const Value& value = attribute.value;
		// Ids past the last known one have no row in kIds and skip this check.
		if (attribute.id <= kLastKnownAttribute
			&& kIds[attribute.id].type != value.type) {
			*error = std::string("attribute ") + kIds[attribute.id].name
				+ " cannot carry a value of type "
				+ std::to_string(value.type);
			return false;
		}
		// The meaning depends on the type: for integers the width, 0 to 3 for 1, 2, 4 or 8 bytes;
		// for strings 1 means a table index, for raw data 1 means a heap range.
		uint8_t encoding = 0;
		std::string encoded;
		switch (value.type) {
			case kTypeInt:
			case kTypeUint:
			{
				// the reader zero-extends, so a negative number needs all
				// eight bytes
				uint64_t number = value.number;
				// The smallest width that holds the number wins: 300 is over 0xFF, so it takes
				// encoding 1 and the bytes 01 2C.
				int bytes = 8;
				if (number <= 0xFF)
					encoding = 0, bytes = 1;
				else if (number <= 0xFFFF)
					encoding = 1, bytes = 2;
				else if (number <= 0xFFFFFFFF)
					encoding = 2, bytes = 4;
				else
					encoding = 3;
				append_be(encoded, number, bytes);
				break;
			}
			case kTypeString:
			{
				// Inline strings and table entries both end at their first NUL, so one inside
				// would cut the string short and shift all that follows.
				if (value.bytes.find('\0') != std::string::npos) {
					*error = "a string cannot hold a NUL byte";
					return false;
				}
				auto found = table.find(value.bytes);
				if (found != table.end()) {
					encoding = 1;
					append_leb128(encoded, found->second);
				} else {
					encoded = value.bytes;
					encoded += '\0';
				}
				break;
			}
			case kTypeRaw:
				// A heap range is stored as size, then offset; inline data as its length, then the
				// bytes themselves.
				if (value.heap) {
					encoding = 1;
					append_leb128(encoded, value.size);
					append_leb128(encoded, value.offset);
				} else {
					if (value.bytes.size() > 8) {
						*error = "inline data holds 8 bytes at most";
						return false;
					}
					append_leb128(encoded, value.bytes.size());
					encoded += value.bytes;
				}
				break;
			default:
				*error = "unknown value type " + std::to_string(value.type);
				return false;
		}
		// The tag comes before the value in the output but carries the encoding chosen above,
		// which is why the value was built in a buffer of its own.
		bool hasChildren = !attribute.children.empty();
		append_leb128(out, attribute_tag(attribute.id, value.type,
			hasChildren, encoding));
		out += encoded;
		// The child list is written next, straight after its parent's value and before the
		// parent's next sibling.
		if (hasChildren)
			levels.push_back({ &attribute.children, 0 });
	}
	return true;
}

}	// namespace

// Moves each child list out of its parent before the parent is destroyed, so no destructor finds a
// nested list to descend into.
void release_attributes(std::vector<Attribute>& attributes)
{
	std::vector<std::vector<Attribute>> pending;
	pending.push_back(std::move(attributes));
	attributes.clear();
	while (!pending.empty()) {
		std::vector<Attribute> list = std::move(pending.back());
		pending.pop_back();
		for (Attribute& attribute : list) {
			if (!attribute.children.empty())
				pending.push_back(std::move(attribute.children));
		}
		// list goes now, none of its attributes holding children any more
	}
}

uint8_t attribute_type(uint8_t id)
{
	return id <= kLastKnownAttribute ? kIds[id].type : 0;
}

const char* attribute_name(uint8_t id)
{
	return id <= kLastKnownAttribute ? kIds[id].name : nullptr;
}

Value Value::Uint(uint64_t number)
{
	Value value;
	value.type = kTypeUint;
	value.number = number;
	return value;
}

Value Value::Int(int64_t number)
{
	Value value;
	value.type = kTypeInt;
	// Negative numbers wrap to their two's complement, -1 becoming 2^64 - 1; the type is what
	// tells them from large unsigned ones.
	value.number = (uint64_t)number;
	return value;
}

Value Value::String(const std::string& text)
{
	Value value;
	value.type = kTypeString;
	value.bytes = text;
	return value;
}

// The limit of 8 bytes is not checked here but when the value is encoded.
Value Value::Inline(const std::string& data)
{
	Value value;
	value.type = kTypeRaw;
	value.bytes = data;
	return value;
}

// The offset counts uncompressed heap bytes, as HeapWriter::Size() gives it before the data is
// added.
Value Value::Heap(uint64_t size, uint64_t offset)
{
	Value value;
	value.type = kTypeRaw;
	value.heap = true;
	value.size = size;
	value.offset = offset;
	return value;
}

// Seven bits a byte, lowest first, the top bit set while more follow: 300 gives AC 02. The loop
// tests at its end so that 0 still gives one byte.
void append_leb128(std::string& out, uint64_t value)
{
	do {
		uint8_t byte = value & 0x7F;
		value >>= 7;
		if (value != 0)
			byte |= 0x80;
		out += (char)byte;
	} while (value != 0);
}

// Bits 0 to 6 hold the id, 7 to 9 the type, 10 the children flag and 11 to 12 the encoding. A
// kDirEntry with an inline string and children is 3 * 128 + 1024 + 1 = 1409, stored as 81 0B.
uint64_t attribute_tag(uint8_t id, uint8_t type, bool hasChildren,
	uint8_t encoding)
{
	return ((uint64_t)(id & 0x7F) | ((uint64_t)(type & 0x7) << 7)
		| ((uint64_t)hasChildren << 10) | ((uint64_t)(encoding & 0x3) << 11))
		+ 1;
}

bool encode_section(const std::vector<Attribute>& attributes,
	EncodedSection* section, std::string* error)
{
	std::map<std::string, uint64_t> counts;
	count_strings(attributes, counts);

	// most used first; equal counts by text, so that the output does not
	// depend on anything but the input
	std::vector<std::pair<std::string, uint64_t>> shared;
	// The map yields its entries in text order, and the stable sort below keeps that order among
	// equal counts.
	for (const auto& entry : counts) {
		if (entry.second >= 2)
			shared.push_back(entry);
	}
	std::stable_sort(shared.begin(), shared.end(),
		[](const auto& a, const auto& b) { return a.second > b.second; });

	std::map<std::string, uint64_t> table;
	section->data.clear();
	for (const auto& entry : shared) {
		// Taken before the next line adds the entry, which would make the size one larger.
		uint64_t index = table.size();
		table[entry.first] = index;
		section->data += entry.first;
		section->data += '\0';
	}
	// The empty string that ends the table is written even when nothing is shared; stringsLength
	// is then 1 and stringsCount 0.
	section->data += '\0';
	// Measured before the list goes into the same buffer. With "lib" as the one shared string the
	// length is 5, both NULs included.
	section->stringsLength = section->data.size();
	section->stringsCount = table.size();
	return encode_list(attributes, table, section->data, error);
}

HeapWriter::HeapWriter(int fd, uint64_t fileOffset, const HeapOptions& options)
	:
	fFd(fd),
	fFileOffset(fileOffset),
	fOptions(options)
{
	fChunk.reserve(kChunkSize);
}

// Adding 100000 bytes to an empty chunk writes 65536 of them and keeps 34464 for later. After a
// failure part of the data is already taken and counted, so the same call cannot simply be
// repeated.
bool HeapWriter::Add(const void* data, size_t size, std::string* error)
{
	const char* bytes = (const char*)data;
	while (size > 0) {
		size_t room = kChunkSize - fChunk.size();
		size_t piece = std::min(room, size);
		fChunk.append(bytes, piece);
		bytes += piece;
		size -= piece;
		fUncompressedSize += piece;
		if (fChunk.size() == kChunkSize && !_FlushChunk(error))
			return false;
	}
	return true;
}

bool HeapWriter::_FlushChunk(std::string* error)
{
	// Finish() gets here with an empty chunk when the data was a multiple of the chunk size. No
	// size may be recorded then, as the table stores sizes less one.
	if (fChunk.empty())
		return true;
	const std::string* stored = &fChunk;
	if (fOptions.compress) {
		// A chunk whose stored size equals its size is read as stored
		// raw, so compressed data is kept only when it is smaller.
		uLongf length = compressBound(fChunk.size());
		// compressBound() gives the worst case, so the output fits; compress2() then sets length
		// to the size really used.
		fCompressed.resize(length);
		int status = compress2((Bytef*)&fCompressed[0], &length,
			(const Bytef*)fChunk.data(), fChunk.size(), fOptions.level);
		if (status != Z_OK) {
			*error = std::string("zlib: ") + zError(status);
			return false;
		}
		fCompressed.resize(length);
		if (fCompressed.size() < fChunk.size())
			stored = &fCompressed;
	}
	if (!_Write(stored->data(), stored->size(), error))
		return false;
	// Recorded for raw chunks too. A full raw chunk is 65536 bytes, one more than 16 bits can
	// hold.
	fStoredSizes.push_back((uint32_t)stored->size());
	fChunk.clear();
	return true;
}

bool HeapWriter::_Write(const void* data, size_t size, std::string* error)
{
	const char* bytes = (const char*)data;
	while (size > 0) {
		// The position is worked out from fCompressedSize, which is both the total and the write
		// cursor, so the descriptor's own file position plays no part.
		ssize_t written = pwrite(fFd, bytes, size,
			(off_t)(fFileOffset + fCompressedSize));
		if (written < 0 && errno == EINTR)
			continue;
		// A write of 0 bytes counts as a failure, as retrying it could loop forever.
		if (written <= 0) {
			*error = std::string("cannot write the package: ")
				+ (written < 0 ? strerror(errno) : "nothing written");
			return false;
		}
		bytes += written;
		size -= (size_t)written;
		fCompressedSize += (uint64_t)written;
	}
	return true;
}

bool HeapWriter::Finish(std::string* error)
{
	if (!_FlushChunk(error))
		return false;
	// With fewer than two chunks there is no size to list, and uncompressed chunks all have known
	// sizes.
	if (!fOptions.compress || fStoredSizes.size() < 2)
		return true;
	// the stored size of every chunk but the last, less one, as uint16
	std::string table;
	// Less one, the sizes 1 to 65536 fit in 16 bits. The last chunk's size is CompressedSize()
	// less the other chunks and this table; three chunks make a table of 4 bytes.
	for (size_t i = 0; i + 1 < fStoredSizes.size(); i++)
		append_be(table, fStoredSizes[i] - 1, 2);
	return _Write(table.data(), table.size(), error);
}

std::string encode_header(const HeaderFields& fields)
{
	std::string header = "kpar";
	append_be(header, kHeaderSize, 2);
	append_be(header, kFormatVersion, 2);
	append_be(header, fields.totalSize, 8);
	append_be(header, fields.minorVersion, 2);
	append_be(header, fields.compression, 2);
	append_be(header, kChunkSize, 4);
	append_be(header, fields.heapCompressedSize, 8);
	append_be(header, fields.heapUncompressedSize, 8);
	append_be(header, fields.attributesLength, 4);
	append_be(header, fields.attributesStringsLength, 4);
	append_be(header, fields.attributesStringsCount, 4);
	// Four zero bytes at offset 52, without which the TOC fields would not start at 56 and the
	// header would fall short of kHeaderSize.
	append_be(header, 0, 4);
	append_be(header, fields.tocLength, 8);
	append_be(header, fields.tocStringsLength, 8);
	append_be(header, fields.tocStringsCount, 8);
	return header;
}

}	// namespace kpar
