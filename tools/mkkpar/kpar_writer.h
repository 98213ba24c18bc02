/*
 * The kpar package writer: attribute trees encoded into the two sections
 * (TOC and package attributes), the heap cut into 64 KiB chunks that are
 * zlib-compressed one by one (or stored as they are), and the 80-byte
 * header in front.
 *
 * A file is: header, then the heap. Uncompressed, the heap holds the file
 * contents, then the TOC section, then the package-attributes section, which
 * ends the heap. Each section is a string table (the strings that occur more
 * than once, each NUL-terminated, then one empty string) followed by one
 * attribute list ended by a 0 tag. Integers are big-endian.
 */
#ifndef KAVRO_MKKPAR_KPAR_WRITER_H
#define KAVRO_MKKPAR_KPAR_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kpar {

const uint32_t kHeaderSize = 80;
const uint16_t kFormatVersion = 2;
const uint16_t kFormatMinorVersion = 0;
const uint32_t kChunkSize = 65536;
const uint16_t kCompressionNone = 0;
const uint16_t kCompressionZlib = 1;

// value types of attributes
enum ValueType : uint8_t {
	kTypeInt = 1, kTypeUint = 2, kTypeString = 3, kTypeRaw = 4
};

// attribute ids; the type each id carries is attribute_type()
enum AttributeId : uint8_t {
	kDirEntry = 0, kFileType, kFilePermissions, kFileUser, kFileGroup,
	kFileAtime, kFileMtime, kFileCrtime, kFileAtimeNanos, kFileMtimeNanos,
	kFileCrtimeNanos, kFileAttribute, kFileAttributeType, kData, kSymlinkPath,
	kPackageName, kPackageSummary, kPackageDescription, kPackageVendor,
	kPackagePackager, kPackageFlags, kPackageArchitecture,
	kPackageVersionMajor, kPackageVersionMinor, kPackageVersionMicro,
	kPackageVersionRevision, kPackageCopyright, kPackageLicense,
	kPackageProvides, kPackageRequires, kPackageSupplements,
	kPackageConflicts, kPackageFreshens, kPackageReplaces,
	kPackageResolvableOperator, kPackageChecksum,
	kPackageVersionPrerelease, kPackageProvidesCompatible, kPackageUrl,
	kPackageSourceUrl, kPackageInstallPath, kPackageBasePackage,
	kPackageGlobalWritableFile, kPackageUserSettingsFile,
	kPackageWritableFileUpdateType, kPackageSettingsFileTemplate,
	kPackageUser, kPackageUserRealName, kPackageUserHome, kPackageUserShell,
	kPackageUserGroup, kPackageGroup, kPackagePostInstallScript,
	kPackageIsWritableDirectory, kPackage,
	kLastKnownAttribute = kPackage
};

// the type an id must carry, 0 for unknown ids
uint8_t attribute_type(uint8_t id);
// the id's name as the format fixes it, or null
const char* attribute_name(uint8_t id);

// "file:type" values
enum FileType : uint8_t { kFileTypeFile = 0, kFileTypeDirectory = 1,
	kFileTypeSymlink = 2 };

struct Value {
	uint8_t		type = kTypeUint;
	uint64_t	number = 0;			// integers
	std::string	bytes;				// strings; inline raw data
	bool		heap = false;		// raw data in the heap
	uint64_t	size = 0;			// heap raw data
	uint64_t	offset = 0;

	static Value Uint(uint64_t number);
	static Value Int(int64_t number);
	static Value String(const std::string& text);
	// raw data: inline (8 bytes at most) or a heap range
	static Value Inline(const std::string& data);
	static Value Heap(uint64_t size, uint64_t offset);
};

struct Attribute {
	uint8_t					id = 0;
	Value					value;
	std::vector<Attribute>	children;

	Attribute() = default;
	Attribute(uint8_t id, const Value& value) : id(id), value(value) {}
	Attribute& Add(uint8_t childId, const Value& childValue)
	{
		children.emplace_back(childId, childValue);
		return children.back();
	}
};

// Frees an attribute tree of any depth without recursing into it (the
// destructors would, a level at a time); the list is empty afterwards.
void release_attributes(std::vector<Attribute>& attributes);

// One section as it is stored: string table and attribute list.
struct EncodedSection {
	std::string	data;
	uint64_t	stringsLength = 0;
	uint64_t	stringsCount = 0;
};

// Encodes a top-level attribute list. Strings that occur at least twice go
// into the table (most used first), the others are written inline. False
// with the reason in error for a value the format cannot hold (inline raw
// data longer than 8 bytes, an id whose type is another, a string with a
// NUL in it).
bool encode_section(const std::vector<Attribute>& attributes,
	EncodedSection* section, std::string* error);

// Unsigned LEB128 and the tag of an attribute (exposed for tests).
void append_leb128(std::string& out, uint64_t value);
uint64_t attribute_tag(uint8_t id, uint8_t type, bool hasChildren,
	uint8_t encoding);

struct HeapOptions {
	bool	compress = true;
	int		level = 9;				// zlib level 0 to 9
};

// Writes the heap to a file descriptor from a byte position on, chunk by
// chunk as the bytes come in.
class HeapWriter {
public:
	HeapWriter(int fd, uint64_t fileOffset, const HeapOptions& options);

	// The heap offset the next added byte gets.
	uint64_t Size() const { return fUncompressedSize; }

	bool Add(const void* data, size_t size, std::string* error);
	// Writes the last chunk and the chunk-size table.
	bool Finish(std::string* error);

	uint64_t CompressedSize() const { return fCompressedSize; }

private:
	bool _FlushChunk(std::string* error);
	bool _Write(const void* data, size_t size, std::string* error);

	int						fFd;
	uint64_t				fFileOffset;
	HeapOptions				fOptions;
	std::string				fChunk;
	std::string				fCompressed;
	std::vector<uint32_t>	fStoredSizes;
	uint64_t				fUncompressedSize = 0;
	uint64_t				fCompressedSize = 0;
};

struct HeaderFields {
	uint16_t	compression = kCompressionZlib;
	uint16_t	minorVersion = kFormatMinorVersion;
	uint64_t	totalSize = 0;
	uint64_t	heapCompressedSize = 0;
	uint64_t	heapUncompressedSize = 0;
	uint32_t	attributesLength = 0;
	uint32_t	attributesStringsLength = 0;
	uint32_t	attributesStringsCount = 0;
	uint64_t	tocLength = 0;
	uint64_t	tocStringsLength = 0;
	uint64_t	tocStringsCount = 0;
};

// The 80 header bytes.
std::string encode_header(const HeaderFields& fields);

}	// namespace kpar

#endif	// KAVRO_MKKPAR_KPAR_WRITER_H
