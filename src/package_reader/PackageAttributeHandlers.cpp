/*
 * The handlers of the package attributes section: each top-level attribute
 * with its children becomes one VPackageInfoAttributeValue for the content
 * handler; attributes that do not belong where they stand fail the parse.
 */
#include <package_reader/ReaderImplBase.h>

#include <new>
#include <stdlib.h>
#include <string.h>

namespace VPackageKit {
namespace VKPAR {
namespace VPrivate {

namespace {

// Shared default case of the child handlers. In lenient mode the attribute is accepted without
// storing anything, and the caller's handler pointer stays untouched; otherwise the message names
// the id and the place, and the bad data status ends the parse.
status_code
unexpected_child(AttributeHandlerContext* context, uint8 id,
	const char* where)
{
	if (context->ignoreUnknownAttributes)
		return V_OK;
	context->errorOutput->PrintError("Error: Invalid package attribute "
		"section: unexpected package attribute id %d encountered when parsing "
		"%s\n", id, where);
	return V_BAD_DATA;
}

// Hands the finished record to the content handler and empties it for the next attribute. Clearing
// happens even when the content handler fails, and its status is returned unchanged. The content
// handler has to take what it needs from the record during the call.
status_code
deliver(AttributeHandlerContext* context, VPackageInfoAttributeValue& value)
{
	status_code status
		= context->packageContentHandler->HandlePackageAttribute(value);
	value.Clear();
	return status;
}

}	// namespace


// #pragma mark - PackageInfoAttributeHandlerBase


ReaderImplBase::PackageInfoAttributeHandlerBase::
	PackageInfoAttributeHandlerBase(
		VPackageInfoAttributeValue& packageInfoValue)
	:
	fPackageInfoValue(packageInfoValue)
{
}


// Runs once an attribute's children have been handled, so the record holds everything they
// contributed. Subclasses that have to add something first override this and then call it.
status_code
ReaderImplBase::PackageInfoAttributeHandlerBase::NotifyDone(
	AttributeHandlerContext* context)
{
	return deliver(context, fPackageInfoValue);
}


// #pragma mark - PackageVersionAttributeHandler


ReaderImplBase::PackageVersionAttributeHandler::PackageVersionAttributeHandler(
	VPackageInfoAttributeValue& packageInfoValue,
	VPackageVersionData& versionData, bool notify)
	:
	PackageInfoAttributeHandlerBase(packageInfoValue),
	fPackageVersionData(versionData),
	fNotify(notify)
{
}


// Fills in the parts below the major version, which the creator of this handler has already
// stored. The parts may come in any order, and a repeated one overwrites the earlier value. The
// target is whatever version record the constructor was given: the package's own, or one inside a
// resolvable or an expression.
status_code
ReaderImplBase::PackageVersionAttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	switch (id) {
		case KPAR_ATTRIBUTE_ID_PACKAGE_VERSION_MINOR:
			fPackageVersionData.minor = value.string;
			return V_OK;
		case KPAR_ATTRIBUTE_ID_PACKAGE_VERSION_MICRO:
			fPackageVersionData.micro = value.string;
			return V_OK;
		case KPAR_ATTRIBUTE_ID_PACKAGE_VERSION_PRE_RELEASE:
			fPackageVersionData.preRelease = value.string;
			return V_OK;
		case KPAR_ATTRIBUTE_ID_PACKAGE_VERSION_REVISION:
			fPackageVersionData.release = (uint32)value.unsignedInt;
			return V_OK;
		default:
			return unexpected_child(context, id, "package version");
	}
}


// Only a version that is a top-level attribute is delivered from here. A version nested in a
// resolvable or an expression is just a part of that record, and delivering it here would hand out
// and clear the record before its remaining children were read.
status_code
ReaderImplBase::PackageVersionAttributeHandler::NotifyDone(
	AttributeHandlerContext* context)
{
	if (!fNotify)
		return V_OK;

	fPackageInfoValue.attributeID = V_PACKAGE_INFO_VERSION;
	return PackageInfoAttributeHandlerBase::NotifyDone(context);
}


// #pragma mark - PackageResolvableAttributeHandler


ReaderImplBase::PackageResolvableAttributeHandler::
	PackageResolvableAttributeHandler(
		VPackageInfoAttributeValue& packageInfoValue)
	:
	PackageInfoAttributeHandlerBase(packageInfoValue)
{
}


// Adds versions to a provided resolvable whose name is already stored. For a resolvable "foo" with
// version 1.2, the top-level handler stores "foo", this method stores "1" as the major part, and
// the nested version handler stores "2" as the minor part. That handler's NotifyDone delivers
// nothing; the one inherited by this class then delivers the whole record.
status_code
ReaderImplBase::PackageResolvableAttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	VPackageResolvableData& resolvable = fPackageInfoValue.resolvable;
	VPackageVersionData* version;
	switch (id) {
		case KPAR_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR:
			// The flag tells the content handler that the version is present, which an empty
			// version record alone would not show.
			resolvable.haveVersion = true;
			version = &resolvable.version;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_PROVIDES_COMPATIBLE:
			resolvable.haveCompatibleVersion = true;
			version = &resolvable.compatibleVersion;
			break;
		default:
			return unexpected_child(context, id, "package resolvable");
	}

	// Both cases meet here: the chosen version gets its major part, and its children, if there are
	// any, go to a handler that writes into the same version.
	version->major = value.string;
	// A null _handler means that the attribute has no children, so the major part is the complete
	// version.
	if (_handler != nullptr) {
		*_handler = new(std::nothrow) PackageVersionAttributeHandler(
			fPackageInfoValue, *version, false);
		if (*_handler == nullptr)
			return V_NO_MEMORY;
	}
	return V_OK;
}


// #pragma mark - PackageResolvableExpressionAttributeHandler


ReaderImplBase::PackageResolvableExpressionAttributeHandler::
	PackageResolvableExpressionAttributeHandler(
		VPackageInfoAttributeValue& packageInfoValue)
	:
	PackageInfoAttributeHandlerBase(packageInfoValue)
{
}


// Collects the operator and the version that narrow an expression such as "foo >= 1.2". They are
// separate children and may come in either order, since neither case reads what the other stores.
status_code
ReaderImplBase::PackageResolvableExpressionAttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	VPackageResolvableExpressionData& expression
		= fPackageInfoValue.resolvableExpression;
	switch (id) {
		case KPAR_ATTRIBUTE_ID_PACKAGE_RESOLVABLE_OPERATOR:
			// Checked at full width before the cast below. Cast first, a value of 2^32 + 1 would
			// shrink to 1 and pass as a valid operator.
			if (value.unsignedInt >= V_PACKAGE_RESOLVABLE_OP_ENUM_COUNT) {
				context->errorOutput->PrintError("Error: Invalid package "
					"attribute section: invalid package resolvable operator "
					"%lld encountered\n", (long long)value.unsignedInt);
				return V_BAD_DATA;
			}
			expression.op = (int32)value.unsignedInt;
			return V_OK;

		case KPAR_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR:
			// Set by the version and not by the operator, so an operator without a version leaves
			// the expression matching on its name alone.
			expression.haveOpAndVersion = true;
			expression.version.major = value.string;
			// The nested handler gets false for notify, because the expression is delivered by
			// this handler's own NotifyDone.
			if (_handler != nullptr) {
				*_handler = new(std::nothrow) PackageVersionAttributeHandler(
					fPackageInfoValue, expression.version, false);
				if (*_handler == nullptr)
					return V_NO_MEMORY;
			}
			return V_OK;

		default:
			return unexpected_child(context, id,
				"package resolvable-expression");
	}
}


// #pragma mark - GlobalWritableFileInfoAttributeHandler


ReaderImplBase::GlobalWritableFileInfoAttributeHandler::
	GlobalWritableFileInfoAttributeHandler(
		VPackageInfoAttributeValue& packageInfoValue)
	:
	PackageInfoAttributeHandlerBase(packageInfoValue)
{
}


// Completes a global file record whose path and unset update type were stored by the top-level
// handler. Neither child is required: without an update type, the record is delivered with the
// unset marker still in place.
status_code
ReaderImplBase::GlobalWritableFileInfoAttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	VGlobalWritableFileInfoData& info = fPackageInfoValue.globalWritableFileInfo;
	switch (id) {
		case KPAR_ATTRIBUTE_ID_PACKAGE_WRITABLE_FILE_UPDATE_TYPE:
			// The value is unsigned, so the upper bound is the only check needed, and the cast
			// below cannot change a value that passed.
			if (value.unsignedInt >= V_WRITABLE_FILE_UPDATE_TYPE_ENUM_COUNT) {
				context->errorOutput->PrintError("Error: Invalid package "
					"attribute section: invalid global settings file update "
					"type %lu encountered\n",
					(unsigned long)value.unsignedInt);
				return V_BAD_DATA;
			}
			info.updateType = (int32)value.unsignedInt;
			return V_OK;

		case KPAR_ATTRIBUTE_ID_PACKAGE_IS_WRITABLE_DIRECTORY:
			// Any nonzero value counts as true.
			info.isDirectory = value.unsignedInt != 0;
			return V_OK;

		default:
			return unexpected_child(context, id, "global settings file info");
	}
}


// #pragma mark - UserSettingsFileInfoAttributeHandler


ReaderImplBase::UserSettingsFileInfoAttributeHandler::
	UserSettingsFileInfoAttributeHandler(
		VPackageInfoAttributeValue& packageInfoValue)
	:
	PackageInfoAttributeHandlerBase(packageInfoValue)
{
}


// Both children are optional additions to the path stored by the top-level handler; the inherited
// NotifyDone delivers the record.
status_code
ReaderImplBase::UserSettingsFileInfoAttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	VUserSettingsFileInfoData& info = fPackageInfoValue.userSettingsFileInfo;
	switch (id) {
		case KPAR_ATTRIBUTE_ID_PACKAGE_SETTINGS_FILE_TEMPLATE:
			info.templatePath = value.string;
			return V_OK;
		case KPAR_ATTRIBUTE_ID_PACKAGE_IS_WRITABLE_DIRECTORY:
			info.isDirectory = value.unsignedInt != 0;
			return V_OK;
		default:
			return unexpected_child(context, id, "user settings file info");
	}
}


// #pragma mark - UserAttributeHandler


ReaderImplBase::UserAttributeHandler::UserAttributeHandler(
	VPackageInfoAttributeValue& packageInfoValue)
	:
	PackageInfoAttributeHandlerBase(packageInfoValue),
	fGroups(nullptr),
	fGroupCount(0),
	fGroupCapacity(0)
{
}


// The record delivered in NotifyDone points to this array, so the handler has to live until that
// delivery is over. Only the array is freed, not the strings it points to.
ReaderImplBase::UserAttributeHandler::~UserAttributeHandler()
{
	free(fGroups);
}


// The single-valued children go straight into the shared record. Groups can repeat, so they are
// gathered in an array owned by this handler and attached to the record in NotifyDone.
status_code
ReaderImplBase::UserAttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	VUserData& user = fPackageInfoValue.user;
	switch (id) {
		case KPAR_ATTRIBUTE_ID_PACKAGE_USER_REAL_NAME:
			user.realName = value.string;
			return V_OK;
		case KPAR_ATTRIBUTE_ID_PACKAGE_USER_HOME:
			user.home = value.string;
			return V_OK;
		case KPAR_ATTRIBUTE_ID_PACKAGE_USER_SHELL:
			user.shell = value.string;
			return V_OK;
		case KPAR_ATTRIBUTE_ID_PACKAGE_USER_GROUP:
		{
			// The capacity follows from the count alone: 8, doubled until one more entry fits. For
			// the 1st to 8th group it is 8, for the 9th to 16th it is 16, so the array is replaced
			// only when the 1st, 9th, 17th and 33rd group arrive, and so on.
			uint64 capacity = 8;
			while (capacity < fGroupCount + 1)
				capacity *= 2;
			if (capacity != fGroupCapacity) {
				const char** groups = (const char**)malloc(
					capacity * sizeof(const char*));
				// The old array is still in place at this point, so after a failure the destructor
				// frees it as usual.
				if (groups == nullptr)
					return V_NO_MEMORY;
				// On the first group fGroups is null, and memcpy must not be given a null pointer
				// even for zero bytes.
				if (fGroupCount > 0)
					memcpy(groups, fGroups, fGroupCount * sizeof(const char*));
				free(fGroups);
				fGroups = groups;
				fGroupCapacity = capacity;
			}
			// Stores the pointer, not a copy of the name, so the string must stay valid until the
			// user is delivered.
			fGroups[fGroupCount++] = value.string;
			return V_OK;
		}
		default:
			// the same words as for a user settings file
			return unexpected_child(context, id, "user settings file info");
	}
}


// Attaches the collected groups just before delivery. Doing it earlier would leave the record with
// a stale pointer whenever a further group made the array move.
status_code
ReaderImplBase::UserAttributeHandler::NotifyDone(
	AttributeHandlerContext* context)
{
	if (fGroupCount != 0) {
		fPackageInfoValue.user.groups = fGroups;
		fPackageInfoValue.user.groupCount = fGroupCount;
	}
	return PackageInfoAttributeHandlerBase::NotifyDone(context);
}


// #pragma mark - PackageAttributeHandler


status_code
ReaderImplBase::PackageAttributeHandler::HandleAttribute(
	AttributeHandlerContext* context, uint8 id,
	const VPackageAttributeValue& value, AttributeHandler** _handler)
{
	// One record serves all top-level attributes and is passed by reference to the child handlers,
	// which add to it. It is emptied on delivery, so that values of one attribute do not show up
	// in the next.
	VPackageInfoAttributeValue& info = fPackageInfoValue;
	AttributeHandler* childHandler = nullptr;

	switch (id) {
		case KPAR_ATTRIBUTE_ID_PACKAGE_NAME:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_NAME;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_SUMMARY:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_SUMMARY;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_DESCRIPTION:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_DESCRIPTION;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_VENDOR:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_VENDOR;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_PACKAGER:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_PACKAGER;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_ARCHITECTURE:
			// Has to come before the narrowing to uint8 below, which would turn 256 into 0.
			if (value.unsignedInt >= V_PACKAGE_ARCHITECTURE_ENUM_COUNT) {
				context->errorOutput->PrintError("Error: Invalid package "
					"attribute section: Invalid package architecture %lld "
					"encountered\n", (long long)value.unsignedInt);
				return V_BAD_DATA;
			}
			info.unsignedInt = (uint8)value.unsignedInt;
			info.attributeID = V_PACKAGE_INFO_ARCHITECTURE;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR:
			info.version.major = value.string;
			info.attributeID = V_PACKAGE_INFO_VERSION;
			// Without children there is nothing for a handler to do, and the major part alone is
			// delivered at the end of this method.
			if (_handler != nullptr) {
				// Gets true for notify: no enclosing handler would deliver a top-level version, so
				// this one does it itself.
				childHandler = new(std::nothrow)
					PackageVersionAttributeHandler(info, info.version, true);
				if (childHandler == nullptr)
					return V_NO_MEMORY;
			}
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_COPYRIGHT:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_COPYRIGHTS;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_LICENSE:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_LICENSES;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_PROVIDES:
			info.resolvable.name = value.string;
			info.attributeID = V_PACKAGE_INFO_PROVIDES;
			if (_handler != nullptr) {
				childHandler = new(std::nothrow)
					PackageResolvableAttributeHandler(info);
				if (childHandler == nullptr)
					return V_NO_MEMORY;
			}
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_REQUIRES:
		case KPAR_ATTRIBUTE_ID_PACKAGE_SUPPLEMENTS:
		case KPAR_ATTRIBUTE_ID_PACKAGE_CONFLICTS:
		case KPAR_ATTRIBUTE_ID_PACKAGE_FRESHENS:
			info.resolvableExpression.name = value.string;
			// Maps four ids with one subtraction: the requires id gives an offset of 0, the others
			// their distance from it. This holds only while both enumerations keep these four at
			// the same distances from their requires entry, so a value inserted between them in
			// one has to be matched in the other.
			info.attributeID = V_PACKAGE_INFO_REQUIRES
				+ (id - KPAR_ATTRIBUTE_ID_PACKAGE_REQUIRES);
			if (_handler != nullptr) {
				childHandler = new(std::nothrow)
					PackageResolvableExpressionAttributeHandler(info);
				if (childHandler == nullptr)
					return V_NO_MEMORY;
			}
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_REPLACES:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_REPLACES;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_FLAGS:
			info.unsignedInt = (uint8)value.unsignedInt;
			info.attributeID = V_PACKAGE_INFO_FLAGS;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_URL:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_URLS;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_SOURCE_URL:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_SOURCE_URLS;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_CHECKSUM:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_CHECKSUM;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_INSTALL_PATH:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_INSTALL_PATH;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_BASE_PACKAGE:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_BASE_PACKAGE;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_GLOBAL_WRITABLE_FILE:
			info.globalWritableFileInfo.path = value.string;
			// Preset so that a file without an update type child is recognizable as such, rather
			// than looking like one of the valid types.
			info.globalWritableFileInfo.updateType
				= V_WRITABLE_FILE_UPDATE_TYPE_UNSET;
			info.attributeID = V_PACKAGE_INFO_GLOBAL_WRITABLE_FILES;
			if (_handler != nullptr) {
				childHandler = new(std::nothrow)
					GlobalWritableFileInfoAttributeHandler(info);
				if (childHandler == nullptr)
					return V_NO_MEMORY;
			}
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_USER_SETTINGS_FILE:
			info.userSettingsFileInfo.path = value.string;
			info.attributeID = V_PACKAGE_INFO_USER_SETTINGS_FILES;
			if (_handler != nullptr) {
				childHandler = new(std::nothrow)
					UserSettingsFileInfoAttributeHandler(info);
				if (childHandler == nullptr)
					return V_NO_MEMORY;
			}
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_USER:
			// Only the name is known here; real name, home, shell and groups come as children.
			info.user.name = value.string;
			info.attributeID = V_PACKAGE_INFO_USERS;
			if (_handler != nullptr) {
				childHandler = new(std::nothrow) UserAttributeHandler(info);
				if (childHandler == nullptr)
					return V_NO_MEMORY;
			}
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_GROUP:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_GROUPS;
			break;
		case KPAR_ATTRIBUTE_ID_PACKAGE_POST_INSTALL_SCRIPT:
			info.string = value.string;
			info.attributeID = V_PACKAGE_INFO_POST_INSTALL_SCRIPTS;
			break;
		default:
			if (!context->ignoreUnknownAttributes) {
				context->errorOutput->PrintError("Error: Invalid package "
					"attribute section: unexpected package attribute id %d "
					"encountered\n", id);
				return V_BAD_DATA;
			}
			break;
	}

	// No children will follow, so the record is already complete and is delivered at once.
	if (_handler == nullptr)
		return deliver(context, info);

	// with children: the child handler delivers; a row without children
	// gets none, and its children are skipped
	*_handler = childHandler;
	return V_OK;
}

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit
