/*
 * Holds a reference to package data as a size and heap offset, or as a short run of bytes copied
 * into the object, told apart by kInlineFlag in the size.
 */
#include <package_reader/PackageData.h>

#include <string.h>

namespace VPackageKit {
namespace VKPAR {

VPackageData::VPackageData()
	:
	fEncodedSize(kInlineFlag),
	fOffset(0)
{
}


void
VPackageData::SetData(uint64 size, uint64 offset)
{
	fEncodedSize = size & ~kInlineFlag;
	fOffset = offset;
}


void
VPackageData::SetData(uint8 size, const void* data)
{
	// Longer input is silently cut to the inline capacity.
	if (size > VPACKAGE_DATA_MAX_INLINE_SIZE)
		size = VPACKAGE_DATA_MAX_INLINE_SIZE;
	fEncodedSize = size | kInlineFlag;
	fOffset = 0;
	if (size > 0)
		memcpy(fInlineData, data, size);
}

}	// namespace VKPAR
}	// namespace VPackageKit
