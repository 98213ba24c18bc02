/*
 * The common part of package file readers: the header checks, the heap
 * reader, the sections with their string tables, the attribute encoding and
 * the walk over an attribute tree with a stack of handlers.
 */
#ifndef KAVRO_PACKAGE_READER_READER_IMPL_BASE_H
#define KAVRO_PACKAGE_READER_READER_IMPL_BASE_H

#include <package_reader/PackageContentHandler.h>
#include <package_reader/PackageFileHeapReader.h>
#include <package_reader/kpar.h>

// Drives the parsing of attribute trees stored in heap sections. A derived reader sets the file
// and the heap reader, initialises and loads its sections, then makes one of them current and
// starts the walk. The walk passes each attribute to the handler on top of a stack; a handler that
// wants the children supplies another handler, which is pushed for that level and popped when it
// ends. The current section and the handler stack are shared state, so one reader object can run
// only one parse at a time.
class VPositionIO;

namespace VPackageKit {
namespace VKPAR {
namespace VPrivate {

// Starts out with zero lengths and null buffers, meaning nothing is loaded yet. The name pointer
// is stored as given and must outlive the section.
struct PackageFileSection {
	uint32			uncompressedLength;
	uint8*			data;
	uint64			offset;
	// The read position lives in the section and not in the reader, so switching the current
	// section does not disturb the progress made in another.
	uint64			currentOffset;
	uint64			stringsLength;
	uint64			stringsCount;
	char**			strings;
	const char*		name;

	explicit PackageFileSection(const char* _name)
		:
		uncompressedLength(0),
		data(nullptr),
		offset(0),
		currentOffset(0),
		stringsLength(0),
		stringsCount(0),
		strings(nullptr),
		name(_name)
	{
	}

	~PackageFileSection();
};


struct AttributeHandlerContext {
	VErrorOutput*						errorOutput;
	// Only one pointer is valid, and hasLowLevelHandler says which. The two handler classes are
	// unrelated, so calling through the wrong member is undefined behaviour.
	union {
		VPackageContentHandler*			packageContentHandler;
		VLowLevelPackageContentHandler*	lowLevelHandler;
	};
	bool								hasLowLevelHandler;
	bool								ignoreUnknownAttributes;
	uint32								section;

	// The handler's type picks the constructor and thereby the union member in use; a literal
	// nullptr would fit both and not compile.
	AttributeHandlerContext(VErrorOutput* errorOutput,
		VPackageContentHandler* handler, uint32 section,
		bool ignoreUnknownAttributes);
	AttributeHandlerContext(VErrorOutput* errorOutput,
		VLowLevelPackageContentHandler* handler, uint32 section,
		bool ignoreUnknownAttributes);

	void ErrorOccurred();
};


class ReaderImplBase {
public:
			class AttributeHandler;
			class IgnoreAttributeHandler;
			class PackageInfoAttributeHandlerBase;
			class PackageVersionAttributeHandler;
			class PackageResolvableAttributeHandler;
			class PackageResolvableExpressionAttributeHandler;
			class GlobalWritableFileInfoAttributeHandler;
			class UserSettingsFileInfoAttributeHandler;
			class UserAttributeHandler;
			class PackageAttributeHandler;
			class LowLevelAttributeHandler;

public:
								ReaderImplBase(const char* fileType,
									VErrorOutput* errorOutput);
	virtual						~ReaderImplBase();

			VPositionIO*		File() const { return fFile; }
			VErrorOutput*		ErrorOutput() const { return fErrorOutput; }
			uint16				MinorFormatVersion() const
									{ return fMinorFormatVersion; }

			PackageFileHeapReader* RawHeapReader() const
									{ return fRawHeapReader; }
			// Reads that may profit from a cache go through this reader; RawHeapReader() gives the
			// one beneath it.
			VAbstractBufferedDataReader* HeapReader() const
									{ return fHeapReader; }
			// hands the raw heap reader to the caller and forgets both
			void				DetachHeapReader(
									PackageFileHeapReader*& _rawHeapReader);

	// Indexed by attribute id, so an id read from a file must be checked against
	// KPAR_ATTRIBUTE_ID_ENUM_COUNT before the lookup.
	static	const uint8			kAttributeTypes[KPAR_ATTRIBUTE_ID_ENUM_COUNT];

protected:
	// A hook for derived readers to put a caching reader in front of the raw one.
	virtual	status_code			CreateCachedHeapReader(
									PackageFileHeapReader* heapReader,
									VAbstractBufferedDataReader*&
										_cachedReader);
	virtual	status_code			ReadAttributeValue(uint8 type,
									uint8 encoding,
									VPackageAttributeValue& _value);

			status_code			InitHeapReader(uint32 compression,
									uint32 chunkSize, off_t offset,
									uint64 compressedSize,
									uint64 uncompressedSize);
			// Sections are located by their end: with an endOffset of 1000 and a length of 200,
			// the section begins at 800. The lengths and counts come from a file header, hence the
			// separate limit in maxSaneLength.
			status_code			InitSection(PackageFileSection& section,
									uint64 endOffset, uint64 length,
									uint64 maxSaneLength,
									uint64 stringsLength,
									uint64 stringsCount);
			status_code			PrepareSection(PackageFileSection& section);
			status_code			ReadSection(
									const PackageFileSection& section);
			status_code			ParseStrings();

			// _sectionHandled tells the caller whether the section was walked, since a low-level
			// handler can decline it in HandleSectionStart.
			status_code			ParseAttributeTree(
									AttributeHandlerContext* context,
									bool& _sectionHandled);
			status_code			ParsePackageAttributesSection(
									AttributeHandlerContext* context,
									AttributeHandler* rootHandler);

			status_code			ReadBuffer(off_t offset, void* buffer,
									size_t size);
			// LEB128 stores 7 bits per byte, lowest group first, with the high bit set on all
			// bytes but the last: AC 02 gives 44 + 2 * 128 = 300.
			status_code			ReadUnsignedLEB128(uint64& _value);
			status_code			_ReadSectionBuffer(void* buffer,
									size_t size);
			// a pointer into the current section, which it skips
			status_code			_GetSectionBuffer(size_t size,
									const void*& _buffer);

			void				SetFile(VPositionIO* file, bool keepFile);
			void				SetMinorFormatVersion(uint16 version)
									{ fMinorFormatVersion = version; }
			// Section reads work on whichever section was set last, so this must precede any of
			// them.
			void				SetCurrentSection(PackageFileSection* section)
									{ fCurrentSection = section; }
			PackageFileSection*	CurrentSection() const
									{ return fCurrentSection; }

			AttributeHandler*	CurrentAttributeHandler() const
									{ return fAttributeHandlerStack; }
			void				PushAttributeHandler(
									AttributeHandler* handler);
			AttributeHandler*	PopAttributeHandler();
			void				ClearAttributeHandlerStack();
			// after a failed parse: deletes every open handler but the root
			void				AbortAttributeHandlers(
									AttributeHandlerContext* context,
									AttributeHandler* rootHandler);

protected:
			PackageFileSection	fPackageAttributesSection;

private:
			status_code			_ParseAttributeTree(
									AttributeHandlerContext* context);
			// The last two results are optional; callers that don't need them leave the pointers
			// null.
			status_code			_ReadAttribute(uint8& _id,
									VPackageAttributeValue& _value,
									bool* _hasChildren = nullptr,
									uint64* _tag = nullptr);
			status_code			_ReadString(const char*& _string,
									size_t* _stringLength = nullptr);
			template<typename Type>
			status_code			_ReadIntValue(Type& _value);

private:
			const char*			fFileType;
			VErrorOutput*		fErrorOutput;
			VPositionIO*		fFile;
			// Records the keepFile choice made in SetFile: whether this object is responsible for
			// disposing of fFile.
			bool				fOwnsFile;
			uint16				fMinorFormatVersion;
			uint16				fCurrentMinorFormatVersion;

			PackageFileHeapReader* fRawHeapReader;
			VAbstractBufferedDataReader* fHeapReader;

			PackageFileSection*	fCurrentSection;

			// Top of a linked stack, innermost level first, chained through each handler's fNext.
			AttributeHandler*	fAttributeHandlerStack;
};


// Handles the attributes of one level of the tree. HandleAttribute may return a handler for an
// attribute's children through _handler; NotifyDone marks the end of the level.
class ReaderImplBase::AttributeHandler {
public:
								AttributeHandler();
	virtual						~AttributeHandler();

			void				SetLevel(int level) { fLevel = level; }
			int					Level() const { return fLevel; }

	// _handler is null when the attribute has no children
	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);
	virtual	status_code			NotifyDone(AttributeHandlerContext* context);
	// Disposal is a virtual call with a status, so that a failure in it can still reach the parse,
	// which a destructor could not report.
	virtual	status_code			Delete(AttributeHandlerContext* context);

			// The link is part of the handler, so pushing allocates nothing, but a handler can sit
			// on only one stack at a time.
			AttributeHandler*	fNext;

protected:
			int					fLevel;
};


// Overrides nothing: the base class's default behaviour is all that is needed to pass over a
// subtree.
class ReaderImplBase::IgnoreAttributeHandler : public AttributeHandler {
};


class ReaderImplBase::PackageInfoAttributeHandlerBase
	: public AttributeHandler {
public:
								PackageInfoAttributeHandlerBase(
									VPackageInfoAttributeValue&
										packageInfoValue);

	virtual	status_code			NotifyDone(AttributeHandlerContext* context);

protected:
			// A reference, so nested handlers fill the same value as their parent; that value has
			// to outlive them.
			VPackageInfoAttributeValue& fPackageInfoValue;
};


// Takes its target record separately because a version occurs in several places of the union: on
// its own, or inside a resolvable or an expression.
class ReaderImplBase::PackageVersionAttributeHandler
	: public PackageInfoAttributeHandlerBase {
public:
								PackageVersionAttributeHandler(
									VPackageInfoAttributeValue&
										packageInfoValue,
									VPackageVersionData& versionData,
									bool notify);

	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);
	virtual	status_code			NotifyDone(AttributeHandlerContext* context);

private:
			VPackageVersionData& fPackageVersionData;
			// True when the version is the whole attribute and must be delivered at its end. False
			// when it is part of a larger value, which the enclosing handler delivers.
			bool				fNotify;
};


// Keeps the inherited NotifyDone, so the value goes out once the children, versions included, have
// been collected.
class ReaderImplBase::PackageResolvableAttributeHandler
	: public PackageInfoAttributeHandlerBase {
public:
								PackageResolvableAttributeHandler(
									VPackageInfoAttributeValue&
										packageInfoValue);

	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);
};


class ReaderImplBase::PackageResolvableExpressionAttributeHandler
	: public PackageInfoAttributeHandlerBase {
public:
								PackageResolvableExpressionAttributeHandler(
									VPackageInfoAttributeValue&
										packageInfoValue);

	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);
};


class ReaderImplBase::GlobalWritableFileInfoAttributeHandler
	: public PackageInfoAttributeHandlerBase {
public:
								GlobalWritableFileInfoAttributeHandler(
									VPackageInfoAttributeValue&
										packageInfoValue);

	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);
};


class ReaderImplBase::UserSettingsFileInfoAttributeHandler
	: public PackageInfoAttributeHandlerBase {
public:
								UserSettingsFileInfoAttributeHandler(
									VPackageInfoAttributeValue&
										packageInfoValue);

	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);
};


class ReaderImplBase::UserAttributeHandler
	: public PackageInfoAttributeHandlerBase {
public:
								UserAttributeHandler(
									VPackageInfoAttributeValue&
										packageInfoValue);
	virtual						~UserAttributeHandler();

	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);
	virtual	status_code			NotifyDone(AttributeHandlerContext* context);

private:
			// Groups arrive one by one as child attributes, so they collect in this growing array.
			// VUserData needs pointer and count together, which is why this class has its own
			// NotifyDone.
			const char**		fGroups;
			uint64				fGroupCount;
			uint64				fGroupCapacity;
};


class ReaderImplBase::PackageAttributeHandler : public AttributeHandler {
public:
	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);

protected:
			// Held by value so that the handlers for compound attributes can refer to it while
			// this handler waits beneath them on the stack.
			VPackageInfoAttributeValue fPackageInfoValue;
};


class ReaderImplBase::LowLevelAttributeHandler : public AttributeHandler {
public:
								// For the root level, which belongs to no attribute; the other
								// constructor takes the attribute whose children are being walked.
								LowLevelAttributeHandler();
								LowLevelAttributeHandler(uint8 id,
									const VPackageAttributeValue& value,
									void* parentToken, void* token);

	virtual	status_code			HandleAttribute(
									AttributeHandlerContext* context,
									uint8 id,
									const VPackageAttributeValue& value,
									AttributeHandler** _handler);
	virtual	status_code			NotifyDone(AttributeHandlerContext* context);

private:
			// Id, value and both tokens are kept until the children are finished, because
			// HandleAttributeDone has to be given them again.
			void*				fParentToken;
			void*				fToken;
			uint8				fID;
			VPackageAttributeValue fValue;
};

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit

#endif
