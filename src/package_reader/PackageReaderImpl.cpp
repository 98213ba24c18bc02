/*
 * Opens a package file, checks its header and walks its two attribute sections, reporting what it
 * finds to a content handler. Init has to succeed before ParseContent; it sets up the heap reader
 * first, because both sections lie inside the heap. ParseContent goes through the package
 * attributes and then the TOC with one context and one root handler. Attributes with children get
 * a handler of their own, which gathers the child values and reports the finished item when it is
 * deleted. Handlers for entries pass on parsed objects, while the low-level handler passes on each
 * attribute as it is.
 */
#include <package_reader/PackageReaderImpl.h>

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <string.h>
#include <support/FdIO.h>
#include <unistd.h>

namespace VPackageKit {
namespace VKPAR {
namespace VPrivate {

namespace {

// Upper limits given to InitSection for the size of each section.
const uint64 kMaxTOCSize = 64 * 1024 * 1024;
const uint64 kMaxPackageAttributesSize = 1 * 1024 * 1024;

// The type of the header field selects the overload, so each field is swapped at its own width.
inline uint16 from_big(uint16 value) { return __builtin_bswap16(value); }
inline uint32 from_big(uint32 value) { return __builtin_bswap32(value); }
inline uint64 from_big(uint64 value) { return __builtin_bswap64(value); }

// A name must be a single path component. Empty names, the two dot names and names with a slash
// would point at another place than a child of the parent directory.
bool
is_valid_entry_name(const char* name)
{
	return name[0] != '\0' && strcmp(name, ".") != 0
		&& strcmp(name, "..") != 0 && strchr(name, '/') == nullptr;
}

}	// namespace


// #pragma mark - AttributeAttributeHandler


class PackageReaderImpl::AttributeAttributeHandler : public AttributeHandler {
public:
	AttributeAttributeHandler(VPackageEntry* entry, const char* name)
		:
		fEntry(entry),
		fAttribute(name)
	{
	}

	virtual status_code HandleAttribute(AttributeHandlerContext* context,
		uint8 id, const VPackageAttributeValue& value,
		AttributeHandler** _handler)
	{
		switch (id) {
			case KPAR_ATTRIBUTE_ID_DATA:
				// Heap data is recorded by position only, whereas inline bytes are copied into the
				// attribute.
				if (value.encoding == KPAR_DATA_ENCODING_HEAP)
					fAttribute.Data().SetData(value.data.size,
						value.data.offset);
				else
					fAttribute.Data().SetData((uint8)value.data.size,
						value.data.raw);
				return V_OK;
			case KPAR_ATTRIBUTE_ID_FILE_ATTRIBUTE_TYPE:
				fAttribute.SetType((uint32)value.unsignedInt);
				return V_OK;
		}
		return AttributeHandler::HandleAttribute(context, id, value,
			_handler);
	}

	// The attribute is reported here because its type and data arrive as children, and only now
	// have they been seen. The handler frees itself, so it must come from new and must not be
	// touched afterwards.
	virtual status_code Delete(AttributeHandlerContext* context)
	{
		status_code status = context->packageContentHandler
			->HandleEntryAttribute(fEntry, &fAttribute);
		delete this;
		return status;
	}

private:
	VPackageEntry*			fEntry;
	VPackageEntryAttribute	fAttribute;
};


// #pragma mark - EntryAttributeHandler


class PackageReaderImpl::EntryAttributeHandler : public AttributeHandler {
public:
	// The parent is null for an entry at the top level.
	EntryAttributeHandler(VPackageEntry* parent, const char* name)
		:
		fEntry(parent, name),
		fNotified(false)
	{
	}

	static status_code Create(AttributeHandlerContext* context,
		VPackageEntry* parent, const char* name, AttributeHandler*& _handler)
	{
		// Checked before anything is allocated, so a bad name leaves _handler unset.
		if (!is_valid_entry_name(name)) {
			context->errorOutput->PrintError("Error: Invalid package: "
				"Invalid entry name: \"%s\"\n", name);
			return V_BAD_DATA;
		}

		EntryAttributeHandler* handler = new(std::nothrow)
			EntryAttributeHandler(parent, name);
		if (handler == nullptr)
			return V_NO_MEMORY;
		_handler = handler;
		return V_OK;
	}

	virtual status_code HandleAttribute(AttributeHandlerContext* context,
		uint8 id, const VPackageAttributeValue& value,
		AttributeHandler** _handler)
	{
		switch (id) {
			case KPAR_ATTRIBUTE_ID_DIRECTORY_ENTRY:
			{
				// The parent has to be reported before its first child. Values that arrive after
				// this point are still stored in fEntry but come too late for HandleEntry.
				status_code status = _Notify(context);
				if (status != V_OK)
					return status;
				// an entry without children is not reported
				if (_handler == nullptr)
					return V_OK;
				return EntryAttributeHandler::Create(context, &fEntry,
					value.string, *_handler);
			}

			case KPAR_ATTRIBUTE_ID_FILE_TYPE:
				switch (value.unsignedInt) {
					case KPAR_FILE_TYPE_FILE:
						fEntry.SetType(KPAR_DEFAULT_FILE_MODE);
						break;
					case KPAR_FILE_TYPE_DIRECTORY:
						fEntry.SetType(KPAR_DEFAULT_DIRECTORY_MODE);
						break;
					case KPAR_FILE_TYPE_SYMLINK:
						fEntry.SetType(KPAR_DEFAULT_SYMLINK_MODE);
						break;
					default:
						context->errorOutput->PrintError("Error: Invalid file "
							"type for package entry (%llu)\n",
							(unsigned long long)value.unsignedInt);
						return V_BAD_DATA;
				}
				return V_OK;

			case KPAR_ATTRIBUTE_ID_FILE_PERMISSIONS:
				fEntry.SetPermissions((uint32)value.unsignedInt);
				return V_OK;

			case KPAR_ATTRIBUTE_ID_FILE_ATIME:
				fEntry.SetAccessTime((uint32)value.unsignedInt);
				return V_OK;
			case KPAR_ATTRIBUTE_ID_FILE_ATIME_NANOS:
				fEntry.SetAccessTimeNanos((uint32)value.unsignedInt);
				return V_OK;
			case KPAR_ATTRIBUTE_ID_FILE_MTIME:
				fEntry.SetModifiedTime((uint32)value.unsignedInt);
				return V_OK;
			case KPAR_ATTRIBUTE_ID_FILE_MTIME_NANOS:
				fEntry.SetModifiedTimeNanos((uint32)value.unsignedInt);
				return V_OK;
			case KPAR_ATTRIBUTE_ID_FILE_CRTIME:
				fEntry.SetCreationTime((uint32)value.unsignedInt);
				return V_OK;
			case KPAR_ATTRIBUTE_ID_FILE_CRTIME_NANOS:
				fEntry.SetCreationTimeNanos((uint32)value.unsignedInt);
				return V_OK;

			case KPAR_ATTRIBUTE_ID_FILE_ATTRIBUTE:
			{
				// As with child entries, the handler must know the entry before it gets one of its
				// attributes.
				status_code status = _Notify(context);
				if (status != V_OK)
					return status;

				// Without children there is no type or data to wait for, so the attribute is
				// reported at once with its defaults and needs no handler.
				if (_handler == nullptr) {
					VPackageEntryAttribute attribute(value.string);
					return context->packageContentHandler
						->HandleEntryAttribute(&fEntry, &attribute);
				}
				*_handler = new(std::nothrow) AttributeAttributeHandler(
					&fEntry, value.string);
				if (*_handler == nullptr)
					return V_NO_MEMORY;
				return V_OK;
			}

			case KPAR_ATTRIBUTE_ID_DATA:
				if (value.encoding == KPAR_DATA_ENCODING_HEAP)
					fEntry.Data().SetData(value.data.size, value.data.offset);
				else
					fEntry.Data().SetData((uint8)value.data.size,
						value.data.raw);
				return V_OK;

			case KPAR_ATTRIBUTE_ID_SYMLINK_PATH:
				fEntry.SetSymlinkPath(value.string);
				return V_OK;
		}

		return AttributeHandler::HandleAttribute(context, id, value,
			_handler);
	}

	// An entry that had neither child entries nor attributes has not been reported yet, so _Notify
	// does it here, when all its values are known. If both calls fail, the error of the first is
	// returned.
	virtual status_code Delete(AttributeHandlerContext* context)
	{
		// HandleEntryDone follows even a failed HandleEntry
		status_code status = _Notify(context);
		status_code doneStatus
			= context->packageContentHandler->HandleEntryDone(&fEntry);
		if (status == V_OK)
			status = doneStatus;
		delete this;
		return status;
	}

private:
	status_code _Notify(AttributeHandlerContext* context)
	{
		if (fNotified)
			return V_OK;
		// Set before the call, so that a HandleEntry that fails is not repeated from Delete.
		fNotified = true;
		return context->packageContentHandler->HandleEntry(&fEntry);
	}

private:
	// Handlers of child entries and attributes keep the address of this object, so this handler
	// must outlive them.
	VPackageEntry	fEntry;
	bool			fNotified;
};


// #pragma mark - RootAttributeHandler


class PackageReaderImpl::RootAttributeHandler
	: public PackageAttributeHandler {
public:
	virtual status_code HandleAttribute(AttributeHandlerContext* context,
		uint8 id, const VPackageAttributeValue& value,
		AttributeHandler** _handler)
	{
		// The same root handler serves both sections; whatever is not an entry is left to the base
		// class.
		if (id != KPAR_ATTRIBUTE_ID_DIRECTORY_ENTRY) {
			return PackageAttributeHandler::HandleAttribute(context, id,
				value, _handler);
		}

		if (_handler == nullptr)
			return V_OK;
		// Entries found here have no parent, which marks them as top level.
		return EntryAttributeHandler::Create(context, nullptr, value.string,
			*_handler);
	}
};


// #pragma mark - LowLevelAttributeHandler


ReaderImplBase::LowLevelAttributeHandler::LowLevelAttributeHandler()
	:
	fParentToken(nullptr),
	fToken(nullptr),
	fID(KPAR_ATTRIBUTE_ID_ENUM_COUNT)
{
}


// ID, value and tokens are kept because NotifyDone has to repeat them once the children have been
// handled.
ReaderImplBase::LowLevelAttributeHandler::LowLevelAttributeHandler(uint8 id,
	const VPackageAttributeValue& value, void* parentToken, void* token)
	:
	fParentToken(parentToken),
	fToken(token),
	fID(id),
	fValue(value)
{
}


status_code
ReaderImplBase::LowLevelAttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	// The content handler may set a token for this attribute. It comes back as the parent token of
	// each child, which lets the client tie children to its own data.
	void* token = nullptr;
	status_code status = context->lowLevelHandler->HandleAttribute(
		(VAttributeID)id, value, fToken, token);
	if (status != V_OK)
		return status;

	if (_handler != nullptr) {
		*_handler = new(std::nothrow) LowLevelAttributeHandler(id, value,
			fToken, token);
		// HandleAttribute has already succeeded, so HandleAttributeDone is still called to keep
		// the two paired; its result gives way to the memory error.
		if (*_handler == nullptr) {
			context->lowLevelHandler->HandleAttributeDone((VAttributeID)id,
				value, fToken, token);
			return V_NO_MEMORY;
		}
		return V_OK;
	}

	// Without children the attribute is complete at once. With children, NotifyDone makes this
	// call later.
	return context->lowLevelHandler->HandleAttributeDone((VAttributeID)id,
		value, fToken, token);
}


status_code
ReaderImplBase::LowLevelAttributeHandler::NotifyDone(
	AttributeHandlerContext* context)
{
	// the root handler stands for no attribute
	if (fID == KPAR_ATTRIBUTE_ID_ENUM_COUNT)
		return V_OK;
	return context->lowLevelHandler->HandleAttributeDone((VAttributeID)fID,
		fValue, fParentToken, fToken);
}


// #pragma mark - PackageReaderImpl


PackageReaderImpl::PackageReaderImpl(VErrorOutput* errorOutput)
	:
	ReaderImplBase("package", errorOutput),
	fHeapSize(0),
	fTOCSection("TOC")
{
}


PackageReaderImpl::~PackageReaderImpl()
{
}


status_code
PackageReaderImpl::Init(const char* fileName, uint32 flags)
{
	int fd = open(fileName, O_RDONLY);
	if (fd < 0) {
		// errno is saved first, since printing the message may change it.
		status_code status = errno;
		ErrorOutput()->PrintError("Error: Failed to open package file "
			"\"%s\": %s\n", fileName, strerror(status));
		return status;
	}
	// The descriptor was opened here, so ownership is passed along.
	return Init(fd, true, flags);
}


status_code
PackageReaderImpl::Init(int fd, bool keepFD, uint32 flags)
{
	VFdIO* file = new(std::nothrow) VFdIO(fd, keepFD);
	if (file == nullptr) {
		// No file object exists to take over the descriptor, so it is closed here if it was handed
		// over.
		if (keepFD)
			close(fd);
		return V_NO_MEMORY;
	}
	return Init(file, true, flags);
}


status_code
PackageReaderImpl::Init(VPositionIO* file, bool keepFile, uint32 flags,
	kpar_header* _header)
{
	if (file == nullptr)
		return V_BAD_VALUE;
	SetFile(file, keepFile);

	off_t fileSize;
	status_code status = file->GetSize(&fileSize);
	bool sizeKnown = true;
	// Some inputs cannot tell their size. They are accepted, and only the comparison with the size
	// in the header is left out.
	if (status == V_UNSUPPORTED) {
		sizeKnown = false;
	} else if (status != V_OK) {
		ErrorOutput()->PrintError("Error: Failed to get size of package file: "
			"%s\n", strerror(status));
		return status;
	}

	kpar_header header;
	status = ReadBuffer(0, &header, sizeof(header));
	if (status != V_OK)
		return status;

	// The magic is compared as bytes and therefore needs no swapping.
	if (memcmp(&header.magic, KPAR_MAGIC, 4) != 0) {
		ErrorOutput()->PrintError("Error: Invalid package file: Invalid "
			"magic\n");
		return V_BAD_DATA;
	}

	uint16 version = from_big(header.version);
	// The major version must match exactly, whereas the minor one is only recorded for the parser.
	if (version != KPAR_VERSION) {
		if ((flags & KPAR_READER_DONT_PRINT_VERSION_MISMATCH_MESSAGE) == 0) {
			ErrorOutput()->PrintError("Error: Invalid/unsupported package "
				"file version (%d)\n", version);
		}
		return V_MISMATCHED_VALUES;
	}

	SetMinorFormatVersion(from_big(header.minor_version));

	uint64 heapOffset = from_big(header.header_size);
	// The header may be longer than the structure, as the heap starts where header_size says, but
	// it must not be shorter.
	if (heapOffset < sizeof(kpar_header)) {
		ErrorOutput()->PrintError("Error: Invalid package file: Invalid "
			"header size (%lu)\n", (unsigned long)heapOffset);
		return V_BAD_DATA;
	}

	uint64 totalSize = from_big(header.total_size);
	if (sizeKnown && totalSize != (uint64)fileSize) {
		ErrorOutput()->PrintError("Error: Invalid package file: Total size in "
			"header (%lu) doesn't agree with total file size (%ld)\n",
			(unsigned long)totalSize, (long)fileSize);
		return V_BAD_DATA;
	}

	uint64 compressedHeapSize = from_big(header.heap_size_compressed);
	// Testing for the larger heap first keeps the subtraction from wrapping. With a total of 1000
	// and a heap of 900 only 100 bytes are left, so a header size of 120 is refused.
	if (compressedHeapSize > totalSize
		|| totalSize - compressedHeapSize < heapOffset) {
		ErrorOutput()->PrintError("Error: Invalid package file: Heap size in "
			"header (%lu) doesn't agree with total file size (%lu) and heap "
			"offset (%lu)\n", (unsigned long)compressedHeapSize,
			(unsigned long)totalSize, (unsigned long)heapOffset);
		return V_BAD_DATA;
	}

	status = InitHeapReader(from_big(header.heap_compression),
		from_big(header.heap_chunk_size), heapOffset, compressedHeapSize,
		from_big(header.heap_size_uncompressed));
	if (status != V_OK)
		return status;

	// Kept for ReadAttributeValue, which checks heap references against the uncompressed size.
	fHeapSize = from_big(header.heap_size_uncompressed);

	status = InitSection(fPackageAttributesSection, fHeapSize,
		from_big(header.attributes_length), kMaxPackageAttributesSize,
		from_big(header.attributes_strings_length),
		from_big(header.attributes_strings_count));
	if (status != V_OK)
		return status;

	// The offset passed here was set by the call above, so the attributes section has to be set up
	// before the TOC.
	status = InitSection(fTOCSection, fPackageAttributesSection.offset,
		from_big(header.toc_length), kMaxTOCSize,
		from_big(header.toc_strings_length),
		from_big(header.toc_strings_count));
	if (status != V_OK)
		return status;

	// The copy is made only on success, and its fields are still big-endian as in the file.
	if (_header != nullptr)
		*_header = header;
	return V_OK;
}


status_code
PackageReaderImpl::ParseContent(VPackageContentHandler* contentHandler)
{
	status_code status = _PrepareSections();
	if (status != V_OK)
		return status;

	AttributeHandlerContext context(ErrorOutput(), contentHandler,
		KPAR_SECTION_PACKAGE_ATTRIBUTES, MinorFormatVersion() > 0);
	RootAttributeHandler rootHandler;
	return _ParseContent(&context, &rootHandler);
}


status_code
PackageReaderImpl::ParseContent(
	VLowLevelPackageContentHandler* contentHandler)
{
	status_code status = _PrepareSections();
	if (status != V_OK)
		return status;

	AttributeHandlerContext context(ErrorOutput(), contentHandler,
		KPAR_SECTION_PACKAGE_ATTRIBUTES, MinorFormatVersion() > 0);
	LowLevelAttributeHandler rootHandler;
	return _ParseContent(&context, &rootHandler);
}


status_code
PackageReaderImpl::_PrepareSections()
{
	status_code status = PrepareSection(fTOCSection);
	if (status != V_OK)
		return status;
	return PrepareSection(fPackageAttributesSection);
}


status_code
PackageReaderImpl::_ParseContent(AttributeHandlerContext* context,
	AttributeHandler* rootHandler)
{
	status_code status = ParsePackageAttributesSection(context, rootHandler);
	if (status == V_OK) {
		// Root handler and context are reused, so the context has to be told about the change of
		// section before the TOC is parsed.
		context->section = KPAR_SECTION_TOC;
		status = _ParseTOC(context, rootHandler);
	}

	// Handlers may still be open at the point of failure. The error is recorded in the context
	// before they are aborted.
	if (status != V_OK) {
		context->ErrorOccurred();
		AbortAttributeHandlers(context, rootHandler);
	}
	// The root handler is a local variable of ParseContent, so the stack must not hold it beyond
	// this call.
	ClearAttributeHandlerStack();
	return status;
}


status_code
PackageReaderImpl::_ParseTOC(AttributeHandlerContext* context,
	AttributeHandler* rootHandler)
{
	// The strings come first in the section and the attribute tree follows. With 300 bytes of
	// strings in a 1000-byte section, parsing starts at 300. Setting the offset here also lets the
	// TOC be parsed again.
	fTOCSection.currentOffset = fTOCSection.stringsLength;
	SetCurrentSection(&fTOCSection);

	ClearAttributeHandlerStack();
	rootHandler->SetLevel(0);
	PushAttributeHandler(rootHandler);

	bool sectionHandled;
	status_code status = ParseAttributeTree(context, sectionHandled);
	// Leftover bytes count as an error only if the tree was parsed as a section; otherwise the
	// offset says nothing about its end.
	if (status == V_OK && sectionHandled) {
		uint64 excess = fTOCSection.uncompressedLength
			- fTOCSection.currentOffset;
		if (excess != 0) {
			ErrorOutput()->PrintError("Error: %llu excess byte(s) in TOC "
				"section\n", (unsigned long long)excess);
			status = V_BAD_DATA;
		}
	}

	// Reset after failure as well, so that no section stays current once parsing is over.
	SetCurrentSection(nullptr);
	return status;
}


// Hands out a pointer into the section's data, not a copy, and moves the read position past it.
status_code
PackageReaderImpl::_GetTOCBuffer(size_t size, const void*& _buffer)
{
	// Comparing with the bytes left avoids a sum that could overflow for a huge size.
	if (size > fTOCSection.uncompressedLength - fTOCSection.currentOffset) {
		ErrorOutput()->PrintError("_GetTOCBuffer(%lu): read beyond TOC end\n",
			(unsigned long)size);
		return V_BAD_DATA;
	}

	_buffer = fTOCSection.data + fTOCSection.currentOffset;
	fTOCSection.currentOffset += size;
	return V_OK;
}


status_code
PackageReaderImpl::ReadAttributeValue(uint8 type, uint8 encoding,
	VPackageAttributeValue& _value)
{
	// Raw values are handled here because they may refer to the heap or to bytes in the TOC; other
	// types are left to the base class. A section must be current, since its name is used for
	// messages.
	if (type != KPAR_ATTRIBUTE_TYPE_RAW)
		return ReaderImplBase::ReadAttributeValue(type, encoding, _value);

	const char* sectionName = CurrentSection()->name;
	uint64 size;
	status_code status = ReadUnsignedLEB128(size);
	if (status != V_OK)
		return status;

	if (encoding == KPAR_DATA_ENCODING_HEAP) {
		uint64 offset;
		status = ReadUnsignedLEB128(offset);
		if (status != V_OK)
			return status;
		// In a heap of 1000 bytes, offset 900 with size 200 is refused, as only 100 bytes follow.
		// An empty range at the very end is accepted.
		if (offset > fHeapSize || size > fHeapSize - offset) {
			ErrorOutput()->PrintError("Error: Invalid %s section: invalid "
				"data reference\n", sectionName);
			return V_BAD_DATA;
		}
		_value.SetToData(size, offset);
		return V_OK;
	}

	if (encoding == KPAR_DATA_ENCODING_INLINE) {
		// Checked on the full 64-bit size, before the cast to uint8 below drops the upper bits.
		if (size > VPACKAGE_DATA_MAX_INLINE_SIZE) {
			ErrorOutput()->PrintError("Error: Invalid %s section: inline data "
				"too long\n", sectionName);
			return V_BAD_DATA;
		}
		// the bytes follow in the section being parsed
		const void* buffer;
		// Each section keeps its own read position, so the bytes must be taken from the one now
		// being parsed.
		if (CurrentSection() == &fTOCSection)
			status = _GetTOCBuffer(size, buffer);
		else
			status = _GetSectionBuffer(size, buffer);
		if (status != V_OK)
			return status;
		_value.SetToData((uint8)size, buffer);
		return V_OK;
	}

	ErrorOutput()->PrintError("Error: Invalid %s section: invalid raw "
		"encoding (%u)\n", sectionName, encoding);
	return V_BAD_DATA;
}

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit
