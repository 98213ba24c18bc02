/*
 * Random-access readers of package data: over a memory buffer, over a range
 * of the uncompressed heap, over the inline bytes of a VPackageData.
 */
#ifndef KAVRO_PACKAGE_READER_DATA_READER_H
#define KAVRO_PACKAGE_READER_DATA_READER_H

#include <package_reader/PackageData.h>
#include <support/DataIO.h>

namespace VPackageKit {
namespace VKPAR {

class VDataReader {
public:
	virtual						~VDataReader();

	virtual	status_code			ReadData(off_t offset, void* buffer,
									size_t size) = 0;
};


class VAbstractBufferedDataReader : public VDataReader {
public:
	virtual						~VAbstractBufferedDataReader();

	virtual	status_code			ReadData(off_t offset, void* buffer,
									size_t size);
	virtual	status_code			ReadDataToOutput(off_t offset, size_t size,
									VDataIO* output) = 0;
};


class VBufferDataReader : public VAbstractBufferedDataReader {
public:
								VBufferDataReader(const void* data,
									size_t size);

	virtual	status_code			ReadData(off_t offset, void* buffer,
									size_t size);
	virtual	status_code			ReadDataToOutput(off_t offset, size_t size,
									VDataIO* output);

protected:
			const void*			fData;
			size_t				fSize;
};


class PackageDataHeapReader : public VAbstractBufferedDataReader {
public:
								PackageDataHeapReader(
									VAbstractBufferedDataReader* heapReader,
									const VPackageData& data);

	virtual	status_code			ReadData(off_t offset, void* buffer,
									size_t size);
	virtual	status_code			ReadDataToOutput(off_t offset, size_t size,
									VDataIO* output);

private:
			VAbstractBufferedDataReader* fHeapReader;
			uint64				fOffset;
			uint64				fSize;
};


class PackageDataInlineReader : public VBufferDataReader {
public:
	// the data must outlive the reader
	explicit					PackageDataInlineReader(
									const VPackageData& data);

private:
			VPackageData		fPackageData;
};


class VPackageDataReaderFactory {
public:
	// the caller owns the new reader
	static	status_code			CreatePackageDataReader(
									VAbstractBufferedDataReader* dataReader,
									const VPackageData& data,
									VAbstractBufferedDataReader*& _reader);
};

}	// namespace VKPAR
}	// namespace VPackageKit

#endif
