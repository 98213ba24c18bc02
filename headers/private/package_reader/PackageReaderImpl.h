/* Reads a kpar package file: validates it and walks its contents. */
#ifndef KAVRO_PACKAGE_READER_PACKAGE_READER_IMPL_H
#define KAVRO_PACKAGE_READER_PACKAGE_READER_IMPL_H

#include <package_reader/ReaderImplBase.h>

namespace VPackageKit {
namespace VKPAR {
namespace VPrivate {

// Opens a package from a path, a descriptor or a stream, then walks its table of contents and
// package attributes, reporting to a content handler. One of the Init overloads has to succeed
// before ParseContent. Tree walking and section bookkeeping come from the base class; the table of
// contents section is added here.
class PackageReaderImpl : public ReaderImplBase {
public:
	explicit					PackageReaderImpl(VErrorOutput* errorOutput);
	virtual						~PackageReaderImpl();

			status_code			Init(const char* fileName, uint32 flags);
			status_code			Init(int fd, bool keepFD, uint32 flags);
			status_code			Init(VPositionIO* file, bool keepFile,
									uint32 flags,
									kpar_header* _header = nullptr);

			status_code			ParseContent(
									VPackageContentHandler* contentHandler);
			// The overloads differ only in handler type, so a literal nullptr argument would be
			// ambiguous.
			status_code			ParseContent(VLowLevelPackageContentHandler*
									contentHandler);

			uint64				UncompressedHeapSize() const
									{ return fHeapSize; }

protected:
	// Replaces the base class's decoder, so attributes read by the shared tree walk come through
	// here too.
	virtual	status_code			ReadAttributeValue(uint8 type,
									uint8 encoding,
									VPackageAttributeValue& _value);

private:
			class AttributeAttributeHandler;
			class EntryAttributeHandler;
			class RootAttributeHandler;

			status_code			_PrepareSections();
			status_code			_ParseTOC(AttributeHandlerContext* context,
									AttributeHandler* rootHandler);
			status_code			_ParseContent(
									AttributeHandlerContext* context,
									AttributeHandler* rootHandler);
			status_code			_GetTOCBuffer(size_t size,
									const void*& _buffer);

private:
			uint64				fHeapSize;
			PackageFileSection	fTOCSection;
};

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit

#endif
