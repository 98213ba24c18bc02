/*
 * Packs variable arguments into a va_list and hands them to PrintErrorVarArgs for output.
 */
#include <package_reader/ErrorOutput.h>

namespace VPackageKit {
namespace VKPAR {

VErrorOutput::~VErrorOutput()
{
}


void
VErrorOutput::PrintError(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	PrintErrorVarArgs(format, args);
	va_end(args);
}

}	// namespace VKPAR
}	// namespace VPackageKit
