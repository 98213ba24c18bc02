/*
 * Loader-side helpers of the package tests: an error output that keeps
 * the reader's messages and a content handler that writes down what the
 * reader reports.
 */
#ifndef KAVRO_TESTS_PACKAGE_TEST_SUPPORT_H
#define KAVRO_TESTS_PACKAGE_TEST_SUPPORT_H

#include <package_reader/PackageReaderImpl.h>

#include <string>
#include <vector>

class RecordingErrorOutput : public VPackageKit::VKPAR::VErrorOutput {
public:
	void PrintErrorVarArgs(const char* format, va_list args) override;

	std::string	fText;
};

class RecordingContentHandler
	: public VPackageKit::VKPAR::VPackageContentHandler {
public:
	status_code HandleEntry(VPackageKit::VKPAR::VPackageEntry* entry) override;
	status_code HandleEntryAttribute(VPackageKit::VKPAR::VPackageEntry* entry,
		VPackageKit::VKPAR::VPackageEntryAttribute* attribute) override;
	status_code HandleEntryDone(
		VPackageKit::VKPAR::VPackageEntry* entry) override;
	status_code HandlePackageAttribute(
		const VPackageKit::VKPAR::VPackageInfoAttributeValue& value) override;
	void HandleErrorOccurred() override;

	static std::string PathOf(const VPackageKit::VKPAR::VPackageEntry* entry);

	// "entry PATH MODE", "done PATH", "attribute PATH NAME", "package KIND
	// TEXT", "error"
	std::vector<std::string>	fEvents;
	bool						fErrorOccurred = false;
};

#endif
