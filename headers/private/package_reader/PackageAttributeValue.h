/* One decoded attribute value, as the reader finds it in a section. */
#ifndef KAVRO_PACKAGE_READER_PACKAGE_ATTRIBUTE_VALUE_H
#define KAVRO_PACKAGE_READER_PACKAGE_ATTRIBUTE_VALUE_H

#include <package_reader/PackageData.h>
#include <package_reader/kpar.h>
#include <string.h>

namespace VPackageKit {
namespace VKPAR {

// A tagged union: type tells which member is valid, and for raw data encoding tells whether the
// bytes are inline or at a heap offset. Each setter writes the value and its tag together.
struct VPackageAttributeValue {
	union {
		int64			signedInt;
		uint64			unsignedInt;
		const char*		string;
		struct {
			uint64		size;
			union {
				uint64	offset;
				uint8	raw[VPACKAGE_DATA_MAX_INLINE_SIZE];
			};
		} data;
	};
	uint8				type;
	uint8				encoding;

	VPackageAttributeValue()
		:
		type(KPAR_ATTRIBUTE_TYPE_INVALID),
		encoding(0)
	{
		// data is the largest member, so this clears the whole union.
		memset(&data, 0, sizeof(data));
	}

	void SetTo(int64 value)
	{
		signedInt = value;
		type = KPAR_ATTRIBUTE_TYPE_INT;
	}

	void SetTo(uint64 value)
	{
		unsignedInt = value;
		type = KPAR_ATTRIBUTE_TYPE_UINT;
	}

	void SetTo(const char* value)
	{
		// Only the pointer is kept; the text must outlive this value.
		string = value;
		type = KPAR_ATTRIBUTE_TYPE_STRING;
	}

	void SetToData(uint64 size, uint64 offset)
	{
		data.size = size;
		data.offset = offset;
		type = KPAR_ATTRIBUTE_TYPE_RAW;
		encoding = KPAR_DATA_ENCODING_HEAP;
	}

	void SetToData(uint8 size, const void* bytes)
	{
		// size must not exceed VPACKAGE_DATA_MAX_INLINE_SIZE, the capacity of raw. With size 0,
		// bytes may be null.
		data.size = size;
		if (size > 0)
			memcpy(data.raw, bytes, size);
		type = KPAR_ATTRIBUTE_TYPE_RAW;
		encoding = KPAR_DATA_ENCODING_INLINE;
	}
};

}	// namespace VKPAR
}	// namespace VPackageKit

#endif
