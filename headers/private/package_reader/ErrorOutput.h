/* Where the package reader and its heap reader print their messages. */
#ifndef KAVRO_PACKAGE_READER_ERROR_OUTPUT_H
#define KAVRO_PACKAGE_READER_ERROR_OUTPUT_H

#include <stdarg.h>

namespace VPackageKit {
namespace VKPAR {

class VErrorOutput {
public:
	virtual						~VErrorOutput();

	virtual	void				PrintErrorVarArgs(const char* format,
									va_list args) = 0;
			void				PrintError(const char* format, ...)
									__attribute__((format(printf, 2, 3)));
};

}	// namespace VKPAR
}	// namespace VPackageKit

#endif
