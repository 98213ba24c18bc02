/*
 * Serves byte ranges of package data, either from memory or from a section of a larger heap. The
 * factory chooses by where the record keeps its bytes: the inline reader answers from its own copy
 * of the record, while the heap reader checks the range, adds the section's start and passes the
 * request on. A request for zero bytes succeeds in both before its offset is looked at.
 */
#include <package_reader/DataReader.h>

#include <new>
#include <string.h>
#include <support/MemoryIO.h>

namespace VPackageKit {
namespace VKPAR {

VDataReader::~VDataReader()
{
}


VAbstractBufferedDataReader::~VAbstractBufferedDataReader()
{
}


status_code
VAbstractBufferedDataReader::ReadData(off_t offset, void* buffer, size_t size)
{
	// Wraps the caller's memory in a stream, so a subclass that implements ReadDataToOutput gets
	// this variant with it.
	VMemoryIO output(buffer, size);
	return ReadDataToOutput(offset, size, &output);
}


VBufferDataReader::VBufferDataReader(const void* data, size_t size)
	:
	fData(data),
	fSize(size)
{
}


status_code
VBufferDataReader::ReadData(off_t offset, void* buffer, size_t size)
{
	if (size == 0)
		return V_OK;
	if (offset < 0)
		return V_BAD_VALUE;
	// Testing size first keeps fSize - size from wrapping. With fSize 100 and size 40, offset 60
	// passes and 61 fails.
	if (size > fSize || (uint64)offset > fSize - size)
		return V_ERROR;

	memcpy(buffer, (const uint8*)fData + offset, size);
	return V_OK;
}


status_code
VBufferDataReader::ReadDataToOutput(off_t offset, size_t size,
	VDataIO* output)
{
	if (size == 0)
		return V_OK;
	if (offset < 0)
		return V_BAD_VALUE;
	if (size > fSize || (uint64)offset > fSize - size)
		return V_ERROR;

	return output->WriteExactly((const uint8*)fData + offset, size);
}


PackageDataHeapReader::PackageDataHeapReader(
	VAbstractBufferedDataReader* heapReader, const VPackageData& data)
	:
	fHeapReader(heapReader),
	fOffset(data.Offset()),
	fSize(data.Size())
{
}


status_code
PackageDataHeapReader::ReadData(off_t offset, void* buffer, size_t size)
{
	if (size == 0)
		return V_OK;
	// Keeps requests inside this section; the heap reader knows only the whole heap.
	if (offset < 0 || (uint64)offset > fSize || size > fSize - offset)
		return V_BAD_VALUE;

	return fHeapReader->ReadData(fOffset + offset, buffer, size);
}


status_code
PackageDataHeapReader::ReadDataToOutput(off_t offset, size_t size,
	VDataIO* output)
{
	if (size == 0)
		return V_OK;
	if (offset < 0 || (uint64)offset > fSize || size > fSize - offset)
		return V_BAD_VALUE;

	return fHeapReader->ReadDataToOutput(fOffset + offset, size, output);
}


// serves the reader's own copy, so the caller's record may go away
PackageDataInlineReader::PackageDataInlineReader(const VPackageData& data)
	:
	VBufferDataReader(nullptr, 0),
	fPackageData(data)
{
	// Set here because the base class is constructed before fPackageData exists.
	fData = fPackageData.InlineData();
	fSize = fPackageData.Size();
}


status_code
VPackageDataReaderFactory::CreatePackageDataReader(
	VAbstractBufferedDataReader* dataReader, const VPackageData& data,
	VAbstractBufferedDataReader*& _reader)
{
	VAbstractBufferedDataReader* reader;
	// The heap variant keeps dataReader, which must then outlive it; the inline variant ignores
	// it.
	if (data.IsEncodedInline())
		reader = new(std::nothrow) PackageDataInlineReader(data);
	else
		reader = new(std::nothrow) PackageDataHeapReader(dataReader, data);
	if (reader == nullptr)
		return V_NO_MEMORY;

	_reader = reader;
	return V_OK;
}

}	// namespace VKPAR
}	// namespace VPackageKit
