/* The callbacks through which a parse reports a package's contents. */
#ifndef KAVRO_PACKAGE_READER_PACKAGE_CONTENT_HANDLER_H
#define KAVRO_PACKAGE_READER_PACKAGE_CONTENT_HANDLER_H

#include <package_reader/PackageAttributeValue.h>
#include <package_reader/PackageEntry.h>
#include <package_reader/PackageInfoAttributeValue.h>
#include <support/status.h>

namespace VPackageKit {
namespace VKPAR {

class VPackageContentHandler {
public:
	virtual						~VPackageContentHandler();

	// a status other than V_OK ends the parse with it
	virtual	status_code			HandleEntry(VPackageEntry* entry) = 0;
	virtual	status_code			HandleEntryAttribute(VPackageEntry* entry,
									VPackageEntryAttribute* attribute) = 0;
	virtual	status_code			HandleEntryDone(VPackageEntry* entry) = 0;
	virtual	status_code			HandlePackageAttribute(
									const VPackageInfoAttributeValue& value)
									= 0;
	virtual	void				HandleErrorOccurred() = 0;
};


// Every attribute as it stands, with tokens that tie children to parents.
class VLowLevelPackageContentHandler {
public:
	virtual						~VLowLevelPackageContentHandler();

	virtual	status_code			HandleSectionStart(uint32 sectionID,
									bool& _handleSection) = 0;
	virtual	status_code			HandleSectionEnd(uint32 sectionID) = 0;
	virtual	status_code			HandleAttribute(VAttributeID attributeID,
									const VPackageAttributeValue& value,
									void* parentToken, void*& _token) = 0;
	virtual	status_code			HandleAttributeDone(VAttributeID attributeID,
									const VPackageAttributeValue& value,
									void* parentToken, void* token) = 0;
	virtual	void				HandleErrorOccurred() = 0;

	// the attribute's name, null for an id beyond the known ones
	static	const char*			AttributeNameForID(uint8 id);
};

}	// namespace VKPAR
}	// namespace VPackageKit

#endif
