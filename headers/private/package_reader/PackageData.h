/*
 * Where one entry's (or extended attribute's) data lies: a range of the
 * uncompressed heap, or up to 8 bytes kept inline.
 */
#ifndef KAVRO_PACKAGE_READER_PACKAGE_DATA_H
#define KAVRO_PACKAGE_READER_PACKAGE_DATA_H

#include <support/types.h>

namespace VPackageKit {
namespace VKPAR {

#define VPACKAGE_DATA_MAX_INLINE_SIZE	8

class VPackageData {
public:
								VPackageData();

			uint64				Size() const
									{ return fEncodedSize & ~kInlineFlag; }
			bool				IsEncodedInline() const
									{ return (fEncodedSize & kInlineFlag) != 0; }
			uint64				Offset() const { return fOffset; }
			const uint8*		InlineData() const { return fInlineData; }

			void				SetData(uint64 size, uint64 offset);
			void				SetData(uint8 size, const void* data);

private:
	static	const uint64		kInlineFlag = (uint64)1 << 63;

			uint64				fEncodedSize;
			union {
				uint64			fOffset;
				uint8			fInlineData[VPACKAGE_DATA_MAX_INLINE_SIZE];
			};
};

}	// namespace VKPAR
}	// namespace VPackageKit

#endif
