/*
 * Holds the plain records handed to content handlers: entries, their attributes and package info
 * values.
 */
#include <package_reader/PackageContentHandler.h>
#include <package_reader/PackageEntry.h>

#include <string.h>

namespace VPackageKit {
namespace VKPAR {

// The name pointer is stored, not copied, so the string must outlive the entry.
VPackageEntry::VPackageEntry(VPackageEntry* parent, const char* name)
	:
	fParent(parent),
	fName(name),
	fUserToken(nullptr),
	fMode(KPAR_DEFAULT_FILE_MODE),
	fAccessTime{0, 0},
	fModifiedTime{0, 0},
	fCreationTime{0, 0},
	fSymlinkPath(nullptr)
{
}


void
VPackageEntry::SetType(uint32 type)
{
	fMode = type;
}


void
VPackageEntry::SetPermissions(uint32 permissions)
{
	// Only the low twelve bits change: 0100644 given 0755 becomes 0100755, still a regular file.
	fMode = (fMode & ~(uint32)07777) | (permissions & 07777);
}


VPackageEntryAttribute::VPackageEntryAttribute(const char* name)
	:
	fName(name),
	fType(0)
{
}


void
VPackageInfoAttributeValue::Clear()
{
	memset(this, 0, sizeof(*this));
	// Zero may be a real ID, so the enum count marks the value as unset.
	attributeID = V_PACKAGE_INFO_ENUM_COUNT;
}


VPackageContentHandler::~VPackageContentHandler()
{
}


VLowLevelPackageContentHandler::~VLowLevelPackageContentHandler()
{
}

}	// namespace VKPAR
}	// namespace VPackageKit
