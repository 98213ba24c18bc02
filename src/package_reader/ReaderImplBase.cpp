/*
 * Reads the sections and attribute trees of a package file and hands the decoded attributes to
 * handlers. InitHeapReader() builds the reader for the heap, InitSection() checks a section's
 * place in it, and PrepareSection() loads the section and indexes its strings. The decoding
 * methods then work on fCurrentSection and move its currentOffset forward, so these steps have to
 * run in this order. ParsePackageAttributesSection() puts a root handler on a linked stack;
 * _ParseAttributeTree() passes each attribute to the handler on top, pushes one for an attribute
 * with children and pops it when the children end.
 */
#include <package_reader/ReaderImplBase.h>

#include <new>
#include <stdlib.h>
#include <string.h>
#include <support/DataIO.h>
#include <support/ZlibCompressionAlgorithm.h>

namespace VPackageKit {
namespace VKPAR {

namespace {

// Indexed by attribute id, so the order has to match the id enumeration and kAttributeTypes. With
// a name too few the array would end in null pointers, which the compiler accepts.
const char* const kAttributeNames[KPAR_ATTRIBUTE_ID_ENUM_COUNT] = {
	"dir:entry",
	"file:type",
	"file:permissions",
	"file:user",
	"file:group",
	"file:atime",
	"file:mtime",
	"file:crtime",
	"file:atime:nanos",
	"file:mtime:nanos",
	"file:crtime:nanos",
	"file:attribute",
	"file:attribute:type",
	"data",
	"symlink:path",
	"package:name",
	"package:summary",
	"package:description",
	"package:vendor",
	"package:packager",
	"package:flags",
	"package:architecture",
	"package:version.major",
	"package:version.minor",
	"package:version.micro",
	"package:version.revision",
	"package:copyright",
	"package:license",
	"package:provides",
	"package:requires",
	"package:supplements",
	"package:conflicts",
	"package:freshens",
	"package:replaces",
	"package:resolvable.operator",
	"package:checksum",
	"package:version.prerelease",
	"package:provides.compatible",
	"package:url",
	"package:source-url",
	"package:install-path",
	"package:base-package",
	"package:global-writable-file",
	"package:user-settings-file",
	"package:writable-file-update-type",
	"package:settings-file-template",
	"package:user",
	"package:user.real-name",
	"package:user.home",
	"package:user.shell",
	"package:user.group",
	"package:group",
	"package:post-install-script",
	"package:is-writable-directory",
	"package",
};

}	// namespace


const char*
VLowLevelPackageContentHandler::AttributeNameForID(uint8 id)
{
	// A package of a newer minor version can carry ids beyond the table, so callers have to expect
	// null.
	if (id >= KPAR_ATTRIBUTE_ID_ENUM_COUNT)
		return nullptr;
	return kAttributeNames[id];
}


namespace VPrivate {

// _ReadAttribute() compares the type in a tag with the entry for its id and rejects the section
// when they differ. Rows hold ten ids, so id 34 is the fifth value of the fourth row. A new id
// needs an entry here and in kAttributeNames.
const uint8 ReaderImplBase::kAttributeTypes[KPAR_ATTRIBUTE_ID_ENUM_COUNT] = {
	3, 2, 2, 3, 3, 2, 2, 2, 2, 2,	// 0-9
	2, 3, 2, 4, 3, 3, 3, 3, 3, 3,	// 10-19
	2, 2, 3, 3, 3, 2, 3, 3, 3, 3,	// 20-29
	3, 3, 3, 3, 2, 3, 3, 3, 3, 3,	// 30-39
	3, 3, 3, 3, 2, 3, 3, 3, 3, 3,	// 40-49
	3, 3, 3, 2, 3,					// 50-54
};


PackageFileSection::~PackageFileSection()
{
	// The entries of strings point into data and were not allocated one by one, so freeing the
	// array is enough.
	free(strings);
	free(data);
}


// Sets packageContentHandler and leaves lowLevelHandler alone; hasLowLevelHandler records which of
// the two pointers may be used.
AttributeHandlerContext::AttributeHandlerContext(VErrorOutput* _errorOutput,
	VPackageContentHandler* handler, uint32 _section,
	bool _ignoreUnknownAttributes)
	:
	errorOutput(_errorOutput),
	packageContentHandler(handler),
	hasLowLevelHandler(false),
	ignoreUnknownAttributes(_ignoreUnknownAttributes),
	section(_section)
{
}


AttributeHandlerContext::AttributeHandlerContext(VErrorOutput* _errorOutput,
	VLowLevelPackageContentHandler* handler, uint32 _section,
	bool _ignoreUnknownAttributes)
	:
	errorOutput(_errorOutput),
	lowLevelHandler(handler),
	hasLowLevelHandler(true),
	ignoreUnknownAttributes(_ignoreUnknownAttributes),
	section(_section)
{
}


void
AttributeHandlerContext::ErrorOccurred()
{
	if (hasLowLevelHandler)
		lowLevelHandler->HandleErrorOccurred();
	else
		packageContentHandler->HandleErrorOccurred();
}


// #pragma mark - AttributeHandler


ReaderImplBase::AttributeHandler::AttributeHandler()
	:
	fNext(nullptr),
	fLevel(0)
{
}


ReaderImplBase::AttributeHandler::~AttributeHandler()
{
}


// Accepts the attribute without setting *_handler. If there are children, _ParseAttributeTree()
// then puts in an IgnoreAttributeHandler, so the subtree is still read to its end. An
// implementation must expect a null _handler, which means that the attribute has no children.
status_code
ReaderImplBase::AttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	return V_OK;
}


status_code
ReaderImplBase::AttributeHandler::NotifyDone(AttributeHandlerContext* context)
{
	return V_OK;
}


// The handler destroys itself, so it must come from new and must not be touched afterwards. The
// root handler is exempt: neither _ParseAttributeTree() nor AbortAttributeHandlers() calls this
// for it.
status_code
ReaderImplBase::AttributeHandler::Delete(AttributeHandlerContext* context)
{
	delete this;
	return V_OK;
}


// #pragma mark - ReaderImplBase


ReaderImplBase::ReaderImplBase(const char* fileType,
	VErrorOutput* errorOutput)
	:
	fPackageAttributesSection("package attributes"),
	fFileType(fileType),
	fErrorOutput(errorOutput),
	fFile(nullptr),
	fOwnsFile(false),
	fMinorFormatVersion(0),
	fCurrentMinorFormatVersion(KPAR_MINOR_VERSION),
	fRawHeapReader(nullptr),
	fHeapReader(nullptr),
	fCurrentSection(nullptr),
	fAttributeHandlerStack(nullptr)
{
}


ReaderImplBase::~ReaderImplBase()
{
	// Without a cached reader both pointers name the same object, which must not be deleted twice.
	// A cached reader was created on top of the raw one, so it goes first.
	if (fHeapReader != fRawHeapReader)
		delete fHeapReader;
	delete fRawHeapReader;
	if (fOwnsFile)
		delete fFile;
}


// With keepFile true the file belongs to this object and the destructor deletes it; otherwise the
// caller has to keep it alive while the reader uses it.
void
ReaderImplBase::SetFile(VPositionIO* file, bool keepFile)
{
	fFile = file;
	fOwnsFile = keepFile;
}


// Hands the raw heap reader over to the caller, who owns it from now on. Both members become null
// so that the destructor leaves it alone, and no section can be read until InitHeapReader() has
// run again.
void
ReaderImplBase::DetachHeapReader(PackageFileHeapReader*& _rawHeapReader)
{
	if (fHeapReader != fRawHeapReader)
		delete fHeapReader;
	_rawHeapReader = fRawHeapReader;
	fRawHeapReader = nullptr;
	fHeapReader = nullptr;
}


// V_UNSUPPORTED is no failure here: InitHeapReader() takes it as the sign to read straight through
// the raw heap reader. Any other error makes the initialization fail.
status_code
ReaderImplBase::CreateCachedHeapReader(PackageFileHeapReader* heapReader,
	VAbstractBufferedDataReader*& _cachedReader)
{
	return V_UNSUPPORTED;
}


status_code
ReaderImplBase::InitHeapReader(uint32 compression, uint32 chunkSize,
	off_t offset, uint64 compressedSize, uint64 uncompressedSize)
{
	DecompressionAlgorithmOwner* decompressionAlgorithm = nullptr;
	switch (compression) {
		case KPAR_COMPRESSION_NONE:
			break;
		case KPAR_COMPRESSION_ZLIB:
		{
			VZlibDecompressionParameters* parameters
				= new(std::nothrow) VZlibDecompressionParameters;
			VZlibCompressionAlgorithm* algorithm
				= new(std::nothrow) VZlibCompressionAlgorithm;
			// Either allocation can fail alone; delete does nothing for the null one.
			if (parameters == nullptr || algorithm == nullptr) {
				delete parameters;
				delete algorithm;
				return V_NO_MEMORY;
			}
			decompressionAlgorithm = new(std::nothrow)
				DecompressionAlgorithmOwner(algorithm, parameters);
			// The owner object was not created, so both parts still have to be deleted one by one.
			if (decompressionAlgorithm == nullptr) {
				delete parameters;
				delete algorithm;
				return V_NO_MEMORY;
			}
			break;
		}
		default:
			fErrorOutput->PrintError("Error: Invalid heap compression\n");
			return V_BAD_DATA;
	}

	fRawHeapReader = new(std::nothrow) PackageFileHeapReader(fErrorOutput,
		fFile, offset, compressedSize, uncompressedSize,
		decompressionAlgorithm);
	// the heap reader holds its own reference
	if (decompressionAlgorithm != nullptr)
		decompressionAlgorithm->ReleaseReference();
	// Checked only after the reference was released, so that the algorithm does not leak when this
	// allocation fails.
	if (fRawHeapReader == nullptr)
		return V_NO_MEMORY;

	// If this or the creation of the cached reader fails, fRawHeapReader stays set and the
	// destructor deletes it, so the error paths need no cleanup.
	status_code status = fRawHeapReader->Init();
	if (status != V_OK)
		return status;

	status = CreateCachedHeapReader(fRawHeapReader, fHeapReader);
	if (status == V_UNSUPPORTED)
		fHeapReader = fRawHeapReader;
	else if (status != V_OK)
		return status;
	return V_OK;
}


// Checks the sizes claimed for a section and places it so that it ends at endOffset: with an
// endOffset of 1000 and a length of 200 its offset is 800. A maxSaneLength of 0 means no limit.
// When a check fails, the section is left unchanged.
status_code
ReaderImplBase::InitSection(PackageFileSection& section, uint64 endOffset,
	uint64 length, uint64 maxSaneLength, uint64 stringsLength,
	uint64 stringsCount)
{
	// Has to come before endOffset - length is calculated, which would wrap around in unsigned
	// arithmetic.
	if (length > endOffset) {
		fErrorOutput->PrintError("Error: %s file %s section size is %lu "
			"bytes. This is greater than the available space\n", fFileType,
			section.name, (unsigned long)length);
		return V_BAD_DATA;
	}
	if (maxSaneLength != 0 && length > maxSaneLength) {
		fErrorOutput->PrintError("Error: %s file %s section size is %lu "
			"bytes. This is beyond the reader's sanity limit\n", fFileType,
			section.name, (unsigned long)length);
		return V_UNSUPPORTED;
	}
	// A strings part without strings is at most its one terminating zero byte, while a single
	// string needs three bytes: a character, its zero byte and the terminator. A length of 1 with
	// a count of 0 passes; 1 with 2, or 20 with 0, is rejected.
	if ((stringsLength <= 1) != (stringsCount == 0)
		|| stringsLength > length) {
		fErrorOutput->PrintError("Error: strings subsection description of "
			"%s file %s section is invalid (%lu strings, length: %lu, section "
			"length: %lu)\n", fFileType, section.name,
			(unsigned long)stringsCount, (unsigned long)stringsLength,
			(unsigned long)length);
		return V_BAD_DATA;
	}

	section.uncompressedLength = length;
	section.offset = endOffset - length;
	section.currentOffset = 0;
	section.stringsLength = stringsLength;
	section.stringsCount = stringsCount;
	return V_OK;
}


// Loads a section that went through InitSection() and leaves currentOffset just behind its
// strings, where the attributes begin. Loading it again frees the old buffer, so pointers taken
// from it become invalid.
status_code
ReaderImplBase::PrepareSection(PackageFileSection& section)
{
	free(section.data);
	// one byte more, so that an empty section has a buffer too
	section.data = (uint8*)malloc(section.uncompressedLength + 1);
	if (section.data == nullptr) {
		fErrorOutput->PrintError("Error: Out of memory!\n");
		return V_NO_MEMORY;
	}

	status_code status = ReadSection(section);
	if (status != V_OK)
		return status;

	// ParseStrings() works on the current section from currentOffset on, so both have to be set
	// before it runs.
	section.currentOffset = 0;
	SetCurrentSection(&section);
	return ParseStrings();
}


status_code
ReaderImplBase::ReadSection(const PackageFileSection& section)
{
	return fHeapReader->ReadData(section.offset, section.data,
		section.uncompressedLength);
}


// Fills section.strings with pointers into section.data, without copying. For the bytes a 0 b c 0
// 0, a stringsLength of 6 and a count of 2, the entries point to offsets 0 and 2, the empty string
// at offset 5 ends the list, and currentOffset moves on by 6. Length and count both have to come
// out exactly.
status_code
ReaderImplBase::ParseStrings()
{
	PackageFileSection& section = *fCurrentSection;
	if (section.stringsCount == 0) {
		section.currentOffset += section.stringsLength;
		return V_OK;
	}

	free(section.strings);
	section.strings = (char**)calloc(section.stringsCount, sizeof(char*));
	if (section.strings == nullptr) {
		fErrorOutput->PrintError("Error: Out of memory!\n");
		return V_NO_MEMORY;
	}

	char* position = (char*)section.data + section.currentOffset;
	char* end = position + section.stringsLength;
	uint64 index = 0;
	while (position < end) {
		// If no zero byte is left, strnlen() returns the number of remaining bytes, and the loop
		// ends in the error below.
		size_t length = strnlen(position, end - position);
		if (length == (size_t)(end - position))
			break;

		// An empty string is the terminator, so it has to be the last byte, and all announced
		// strings must have been found by now.
		if (length == 0) {
			size_t excess = end - position - 1;
			if (excess > 0) {
				fErrorOutput->PrintError("Error: %ld excess bytes in %s "
					"strings section\n", (long)excess, section.name);
				return V_BAD_DATA;
			}
			if (index < section.stringsCount) {
				fErrorOutput->PrintError("Error: Invalid %s strings section: "
					"Less strings (%lld) than specified in the header "
					"(%lld)\n", section.name, (long long)index,
					(long long)section.stringsCount);
				return V_BAD_DATA;
			}
			section.currentOffset += section.stringsLength;
			return V_OK;
		}

		// Checked before the store, as the array has room for stringsCount pointers only.
		if (index >= section.stringsCount) {
			fErrorOutput->PrintError("Error: Invalid %s strings section: More "
				"strings (%lld) than specified in the header (%lld)\n",
				section.name, (long long)index + 1,
				(long long)section.stringsCount);
			return V_BAD_DATA;
		}

		section.strings[index++] = position;
		position += length + 1;
	}

	fErrorOutput->PrintError("Error: Malformed %s strings section\n",
		section.name);
	return V_BAD_DATA;
}


// Bypasses the heap reader and the current section: offset counts in fFile itself.
status_code
ReaderImplBase::ReadBuffer(off_t offset, void* buffer, size_t size)
{
	status_code status = fFile->ReadAtExactly(offset, buffer, size);
	if (status != V_OK) {
		fErrorOutput->PrintError("_ReadBuffer(%p, %lu) failed to read data: "
			"%s\n", buffer, (unsigned long)size, strerror(status));
		return status;
	}
	return V_OK;
}


status_code
ReaderImplBase::_ReadSectionBuffer(void* buffer, size_t size)
{
	PackageFileSection& section = *fCurrentSection;
	// Written as a subtraction because currentOffset + size could overflow. This relies on
	// currentOffset not passing uncompressedLength, which any code that moves it has to ensure.
	if (size > section.uncompressedLength - section.currentOffset) {
		fErrorOutput->PrintError("_ReadSectionBuffer(%lu): read beyond %s "
			"end\n", (unsigned long)size, section.name);
		return V_BAD_DATA;
	}

	memcpy(buffer, section.data + section.currentOffset, size);
	section.currentOffset += size;
	return V_OK;
}


// Like _ReadSectionBuffer(), but gives out a pointer into section.data instead of a copy. It is
// valid until the section is prepared again or destroyed.
status_code
ReaderImplBase::_GetSectionBuffer(size_t size, const void*& _buffer)
{
	PackageFileSection& section = *fCurrentSection;
	if (size > section.uncompressedLength - section.currentOffset) {
		fErrorOutput->PrintError("_ReadSectionBuffer(%lu): read beyond %s "
			"end\n", (unsigned long)size, section.name);
		return V_BAD_DATA;
	}

	_buffer = section.data + section.currentOffset;
	section.currentOffset += size;
	return V_OK;
}


// Each byte carries seven bits, lowest group first, and a set top bit announces another byte. The
// bytes 0xAC 0x02 give 44 plus 2 << 7 = 256, together 300. A number without an end stops at the
// end of the section, where _ReadSectionBuffer() fails.
status_code
ReaderImplBase::ReadUnsignedLEB128(uint64& _value)
{
	uint64 result = 0;
	int bits = 0;
	while (true) {
		uint8 byte;
		status_code status = _ReadSectionBuffer(&byte, 1);
		if (status != V_OK)
			return status;

		// groups beyond 64 bits have nowhere to go
		if (bits < 64)
			result |= (uint64)(byte & 0x7f) << bits;
		if ((byte & 0x80) == 0)
			break;
		bits += 7;
	}

	_value = result;
	return V_OK;
}


status_code
ReaderImplBase::_ReadString(const char*& _string, size_t* _stringLength)
{
	PackageFileSection& section = *fCurrentSection;
	const char* string = (const char*)section.data + section.currentOffset;
	size_t available = section.uncompressedLength - section.currentOffset;
	// Without a zero byte strnlen() returns available itself. This also covers an exhausted
	// section, where both are 0.
	size_t length = strnlen(string, available);
	if (length == available) {
		fErrorOutput->PrintError("_ReadString(): string extends beyond %s "
			"end\n", section.name);
		return V_BAD_DATA;
	}

	_string = string;
	if (_stringLength != nullptr)
		*_stringLength = length;
	section.currentOffset += length + 1;
	return V_OK;
}


// Integers are stored with the highest byte first: 0x01 0x02 read as uint16 gives 1 << 8 | 2 =
// 258. Building the value from single bytes makes it independent of the host's byte order.
template<typename Type>
status_code
ReaderImplBase::_ReadIntValue(Type& _value)
{
	uint8 bytes[sizeof(Type)];
	status_code status = _ReadSectionBuffer(bytes, sizeof(Type));
	if (status != V_OK)
		return status;

	uint64 value = 0;
	for (size_t i = 0; i < sizeof(Type); i++)
		value = value << 8 | bytes[i];
	_value = (Type)value;
	return V_OK;
}


// Decodes the value behind a tag, with type choosing the kind and encoding its stored form. A
// successful call consumes exactly the value's bytes, so that the next read starts at the next
// tag. Types other than integers and strings are rejected.
status_code
ReaderImplBase::ReadAttributeValue(uint8 type, uint8 encoding,
	VPackageAttributeValue& _value)
{
	PackageFileSection& section = *fCurrentSection;
	switch (type) {
		case KPAR_ATTRIBUTE_TYPE_INT:
		case KPAR_ATTRIBUTE_TYPE_UINT:
		{
			uint64 intValue;
			status_code status;
			switch (encoding) {
				case KPAR_ATTRIBUTE_ENCODING_INT_8_BIT:
				{
					uint8 value;
					status = _ReadIntValue(value);
					intValue = value;
					break;
				}
				case KPAR_ATTRIBUTE_ENCODING_INT_16_BIT:
				{
					uint16 value;
					status = _ReadIntValue(value);
					intValue = value;
					break;
				}
				case KPAR_ATTRIBUTE_ENCODING_INT_32_BIT:
				{
					uint32 value;
					status = _ReadIntValue(value);
					intValue = value;
					break;
				}
				case KPAR_ATTRIBUTE_ENCODING_INT_64_BIT:
				{
					uint64 value;
					status = _ReadIntValue(value);
					intValue = value;
					break;
				}
				default:
					fErrorOutput->PrintError("Error: Invalid %s section: "
						"invalid encoding %d for int value type %d\n",
						section.name, encoding, type);
					return V_BAD_VALUE;
			}
			if (status != V_OK)
				return status;

			if (type == KPAR_ATTRIBUTE_TYPE_INT)
				_value.SetTo((int64)intValue);
			else
				_value.SetTo(intValue);
			return V_OK;
		}

		case KPAR_ATTRIBUTE_TYPE_STRING:
		{
			if (encoding == KPAR_STRING_ENCODING_INLINE) {
				const char* string;
				status_code status = _ReadString(string);
				if (status != V_OK)
					return status;
				_value.SetTo(string);
				return V_OK;
			}
			if (encoding == KPAR_STRING_ENCODING_TABLE) {
				uint64 index;
				status_code status = ReadUnsignedLEB128(index);
				if (status != V_OK)
					return status;
				// The index comes from the file. In a section without strings each index fails
				// this test, so section.strings is not used when it was never filled.
				if (index >= section.stringsCount) {
					fErrorOutput->PrintError("Error: Invalid %s section: "
						"string reference (%lld) out of bounds (%lld)\n",
						section.name, (long long)index,
						(long long)section.stringsCount);
					return V_BAD_DATA;
				}
				_value.SetTo(section.strings[index]);
				return V_OK;
			}
			fErrorOutput->PrintError("Error: Invalid %s section: invalid "
				"string encoding (%u)\n", section.name, encoding);
			return V_BAD_DATA;
		}

		default:
			fErrorOutput->PrintError("Error: Invalid %s section: invalid "
				"value type: %d\n", section.name, type);
			return V_BAD_DATA;
	}
}


// Reads one tag and, unless it is 0, the value behind it. Tag 0 ends a list of children: the
// result is V_OK, but _id, _value and _hasChildren are not written, so the caller needs _tag to
// tell the cases apart.
status_code
ReaderImplBase::_ReadAttribute(uint8& _id, VPackageAttributeValue& _value,
	bool* _hasChildren, uint64* _tag)
{
	uint64 tag;
	status_code status = ReadUnsignedLEB128(tag);
	if (status != V_OK)
		return status;
	if (_tag != nullptr)
		*_tag = tag;
	if (tag == 0)
		return V_OK;

	// Stored tags are one higher than their packed content, which keeps 0 free as the end mark:
	// tag 1 unpacks as 0.
	uint64 t = tag - 1;
	uint64 id = KPAR_ATTRIBUTE_TAG_ID(t);
	uint8 type = KPAR_ATTRIBUTE_TAG_TYPE(t);
	uint8 encoding = KPAR_ATTRIBUTE_TAG_ENCODING(t);
	const char* sectionName = fCurrentSection->name;

	if (type >= KPAR_ATTRIBUTE_TYPE_ENUM_COUNT) {
		fErrorOutput->PrintError("Error: Invalid %s section: attribute type "
			"%d not supported!\n", sectionName, type);
		return V_BAD_DATA;
	}
	// A known id must have the type from the table. An unknown one passes only if the file's minor
	// version is above the reader's own; its value is still decoded, so that reading can go on
	// behind it.
	if (id < KPAR_ATTRIBUTE_ID_ENUM_COUNT) {
		if (type != kAttributeTypes[id]) {
			fErrorOutput->PrintError("Error: Invalid %s section: unexpected "
				"type %d for attribute id %d (expected %d)!\n", sectionName,
				type, (int)id, kAttributeTypes[id]);
			return V_BAD_DATA;
		}
	} else if (fMinorFormatVersion <= fCurrentMinorFormatVersion) {
		fErrorOutput->PrintError("Error: Invalid %s section: attribute id %d "
			"not supported!\n", sectionName, (int)id);
		return V_BAD_DATA;
	}

	if (_hasChildren != nullptr)
		*_hasChildren = KPAR_ATTRIBUTE_TAG_HAS_CHILDREN(t) != 0;
	_id = id;
	return ReadAttributeValue(type, encoding, _value);
}


// #pragma mark - attribute trees


void
ReaderImplBase::PushAttributeHandler(AttributeHandler* handler)
{
	handler->fNext = fAttributeHandlerStack;
	fAttributeHandlerStack = handler;
}


// Takes the top handler off without deleting it, which is left to the caller. Null means that the
// stack is empty.
ReaderImplBase::AttributeHandler*
ReaderImplBase::PopAttributeHandler()
{
	AttributeHandler* handler = fAttributeHandlerStack;
	if (handler != nullptr)
		fAttributeHandlerStack = handler->fNext;
	return handler;
}


// Forgets the handlers without deleting them. After a failed parse AbortAttributeHandlers() has to
// come first, or those still on the stack leak.
void
ReaderImplBase::ClearAttributeHandlerStack()
{
	fAttributeHandlerStack = nullptr;
}


// Empties the stack after a failed parse, innermost handler first. rootHandler is taken off but
// not deleted, as it belongs to the caller.
void
ReaderImplBase::AbortAttributeHandlers(AttributeHandlerContext* context,
	AttributeHandler* rootHandler)
{
	while (AttributeHandler* handler = PopAttributeHandler()) {
		if (handler != rootHandler)
			handler->Delete(context);
	}
}


// Walks the tree without recursion: the handler stack replaces the call stack, and level counts
// the open parents. For an attribute with one childless child, level rises to 1 and a handler is
// pushed; the first 0 tag pops and deletes it, and the second, at level 0, finishes the root
// handler and returns.
status_code
ReaderImplBase::_ParseAttributeTree(AttributeHandlerContext* context)
{
	int level = 0;
	while (true) {
		uint8 id = 0;
		VPackageAttributeValue value;
		bool hasChildren = false;
		uint64 tag;
		status_code status = _ReadAttribute(id, value, &hasChildren, &tag);
		if (status != V_OK)
			return status;

		if (tag == 0) {
			// done while still on the stack, so that a failure leaves it
			// there to be cleaned up
			AttributeHandler* handler = CurrentAttributeHandler();
			status = handler->NotifyDone(context);
			if (status != V_OK)
				return status;
			PopAttributeHandler();
			// Tests the level before the decrement. At 0 it was the root handler, which is popped
			// but not deleted.
			if (level-- == 0)
				return V_OK;

			status = handler->Delete(context);
			if (status != V_OK)
				return status;
			continue;
		}

		AttributeHandler* childHandler = nullptr;
		status = CurrentAttributeHandler()->HandleAttribute(context, id, value,
			hasChildren ? &childHandler : nullptr);
		if (status != V_OK) {
			// The child is not on the stack yet, so AbortAttributeHandlers() would not find it.
			if (childHandler != nullptr)
				childHandler->Delete(context);
			return status;
		}

		if (hasChildren) {
			if (childHandler == nullptr) {
				childHandler = new(std::nothrow) IgnoreAttributeHandler;
				if (childHandler == nullptr) {
					fErrorOutput->PrintError("Error: Out of memory!\n");
					return V_NO_MEMORY;
				}
			}
			childHandler->SetLevel(++level);
			PushAttributeHandler(childHandler);
		}
	}
}


// _sectionHandled is false if the low-level handler declined the section, whose attributes are
// then left unread. It is not set when HandleSectionStart() fails.
status_code
ReaderImplBase::ParseAttributeTree(AttributeHandlerContext* context,
	bool& _sectionHandled)
{
	if (context->hasLowLevelHandler) {
		bool handleSection = false;
		status_code status = context->lowLevelHandler->HandleSectionStart(
			context->section, handleSection);
		if (status != V_OK)
			return status;
		if (!handleSection) {
			_sectionHandled = false;
			return V_OK;
		}
	}

	status_code status = _ParseAttributeTree(context);

	// Runs after a failed parse too, so that an accepted start gets its end. The parse error takes
	// precedence over endStatus.
	if (context->hasLowLevelHandler) {
		status_code endStatus = context->lowLevelHandler->HandleSectionEnd(
			context->section);
		if (status == V_OK)
			status = endStatus;
	}

	_sectionHandled = true;
	return status;
}


// Reads on from currentOffset, so PrepareSection() must have run on fPackageAttributesSection.
// After an error the stack may still hold handlers for AbortAttributeHandlers() to delete.
status_code
ReaderImplBase::ParsePackageAttributesSection(AttributeHandlerContext* context,
	AttributeHandler* rootHandler)
{
	SetCurrentSection(&fPackageAttributesSection);

	ClearAttributeHandlerStack();
	rootHandler->SetLevel(0);
	PushAttributeHandler(rootHandler);

	bool sectionHandled;
	status_code status = ParseAttributeTree(context, sectionHandled);
	// The order of the tests matters, as sectionHandled may be unset after an error. A declined
	// section was not read, so its bytes must not count as excess.
	if (status == V_OK && sectionHandled) {
		uint64 excess = fPackageAttributesSection.uncompressedLength
			- fPackageAttributesSection.currentOffset;
		if (excess != 0) {
			fErrorOutput->PrintError("Error: %llu excess byte(s) in package "
				"attributes section\n", (unsigned long long)excess);
			status = V_BAD_DATA;
		}
	}

	SetCurrentSection(nullptr);
	return status;
}

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit
