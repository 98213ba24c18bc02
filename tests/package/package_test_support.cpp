/*
 * Turns what the package reader reports into plain text that a test can compare. Error messages
 * are joined into one string. Entries, their attributes, package attributes and the error signal
 * become lines in one shared event list, so the order of the calls is recorded along with their
 * content. The handlers for entries and attributes answer V_OK whatever they are given.
 */
#include "package_test_support.h"

#include <stdio.h>

using namespace VPackageKit::VKPAR;


void
RecordingErrorOutput::PrintErrorVarArgs(const char* format, va_list args)
{
	// A message longer than 1023 characters is cut; the buffer keeps room for the terminating
	// zero.
	char buffer[1024];
	vsnprintf(buffer, sizeof(buffer), format, args);
	fText += buffer;
}


std::string
RecordingContentHandler::PathOf(const VPackageEntry* entry)
{
	// Built from the leaf upwards: "foo.ko" becomes "foo/foo.ko", then "add-ons/foo/foo.ko", until
	// an entry has no parent.
	std::string path = entry->Name();
	for (const VPackageEntry* parent = entry->Parent(); parent != nullptr;
			parent = parent->Parent())
		path = std::string(parent->Name()) + "/" + path;
	return path;
}


status_code
RecordingContentHandler::HandleEntry(VPackageEntry* entry)
{
	char mode[16];
	snprintf(mode, sizeof(mode), "%o", (unsigned)entry->Mode());
	fEvents.push_back("entry " + PathOf(entry) + " " + mode);
	return V_OK;
}


status_code
RecordingContentHandler::HandleEntryAttribute(VPackageEntry* entry,
	VPackageEntryAttribute* attribute)
{
	fEvents.push_back("attribute " + PathOf(entry) + " " + attribute->Name());
	return V_OK;
}


status_code
RecordingContentHandler::HandleEntryDone(VPackageEntry* entry)
{
	fEvents.push_back("done " + PathOf(entry));
	return V_OK;
}


status_code
RecordingContentHandler::HandlePackageAttribute(
	const VPackageInfoAttributeValue& value)
{
	std::string text;
	// The ID decides which member of the value is read. Missing version parts print as "-", so
	// major 1 and micro 2 without a minor give "1.-.2".
	switch (value.attributeID) {
		case V_PACKAGE_INFO_VERSION:
			text = std::string(value.version.major ? value.version.major : "-")
				+ "." + (value.version.minor ? value.version.minor : "-")
				+ "." + (value.version.micro ? value.version.micro : "-");
			break;
		case V_PACKAGE_INFO_ARCHITECTURE:
		case V_PACKAGE_INFO_FLAGS:
			text = std::to_string(value.unsignedInt);
			break;
		case V_PACKAGE_INFO_PROVIDES:
			text = std::string(value.resolvable.name) + " "
				+ (value.resolvable.haveVersion ? "v" : "-")
				+ (value.resolvable.version.major
					? value.resolvable.version.major : "-")
				+ "." + (value.resolvable.version.minor
					? value.resolvable.version.minor : "-");
			break;
		case V_PACKAGE_INFO_REQUIRES:
			text = std::string(value.resolvableExpression.name) + " op "
				+ std::to_string(value.resolvableExpression.op);
			break;
		case V_PACKAGE_INFO_GLOBAL_WRITABLE_FILES:
			text = std::string(value.globalWritableFileInfo.path) + " "
				+ std::to_string(value.globalWritableFileInfo.updateType);
			break;
		case V_PACKAGE_INFO_USERS:
			text = value.user.name;
			for (uint64 i = 0; i < value.user.groupCount; i++)
				text += std::string(" ") + value.user.groups[i];
			break;
		case V_PACKAGE_INFO_ENUM_COUNT:
			break;
		default:
			text = value.string != nullptr ? value.string : "";
			break;
	}
	// With no text the event is just "package" and the number, without a trailing space.
	fEvents.push_back("package " + std::to_string(value.attributeID)
		+ (text.empty() ? "" : " " + text));
	return V_OK;
}


void
RecordingContentHandler::HandleErrorOccurred()
{
	fErrorOccurred = true;
	fEvents.push_back("error");
}
