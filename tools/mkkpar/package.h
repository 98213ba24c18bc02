/*
 * What goes into a package: the tree of entries (from a host directory or a
 * description file, syntax in `mkkpar --help`) and the package description
 * (name, version, dependencies ...), and write_package(), which turns both
 * into a kpar file.
 */
#ifndef KAVRO_MKKPAR_PACKAGE_H
#define KAVRO_MKKPAR_PACKAGE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "kpar_writer.h"
#include "entry_tree.h"

namespace kavro_sign { class Signer; }

namespace kpar {

using hosttree::ContentKind;
using hosttree::EntryType;

struct Time {
	uint64_t	seconds = 0;
	uint32_t	nanos = 0;
	bool		set = false;
};

struct EntryAttribute {
	std::string	name;
	uint32_t	type = 0;
	std::string	data;
};

// Directories, files and links (mkkpar makes no index directories); a
// directory's children are in package order.
struct Entry : hosttree::EntryBase<Entry> {
	Time			accessTime;
	Time			modifiedTime;
	Time			creationTime;
	std::string		user;					// empty: not written
	std::string		group;
	std::vector<EntryAttribute>	attributes;
};

struct Version {
	std::string	major;				// empty: no version
	std::string	minor;
	std::string	micro;
	std::string	prerelease;
	uint32_t	revision = 0;

	bool IsSet() const { return !major.empty(); }
};

struct Resolvable {
	std::string	name;
	Version		version;
	Version		compatible;			// provides only
	int			op = -1;			// expressions: 0 < 1 <= 2 == 3 != 4 >= 5 >
};

struct WritableFile {
	std::string	path;
	std::string	settingsTemplate;	// user settings files
	int			updateType = -1;	// global ones: 0 to 2, -1 not written
	bool		directory = false;
};

struct User {
	std::string	name;
	std::string	realName;
	std::string	home;
	std::string	shell;
	std::vector<std::string> groups;
};

struct PackageInfo {
	std::string	name;
	std::string	summary;
	std::string	description;
	std::string	vendor;
	std::string	packager;
	int			architecture = -1;	// -1: not written
	Version		version;
	std::vector<std::string>	copyrights;
	std::vector<std::string>	licenses;
	std::vector<Resolvable>		provides;
	std::vector<Resolvable>		requirements;
	std::vector<Resolvable>		supplements;
	std::vector<Resolvable>		conflicts;
	std::vector<Resolvable>		freshens;
	std::vector<std::string>	replaces;
	int			flags = -1;
	std::vector<std::string>	urls;
	std::vector<std::string>	sourceUrls;
	std::string	checksum;
	std::string	installPath;
	std::string	basePackage;
	std::vector<WritableFile>	globalWritableFiles;
	std::vector<WritableFile>	userSettingsFiles;
	std::vector<User>			users;
	std::vector<std::string>	groups;
	std::vector<std::string>	postInstallScripts;

	// Sets one field from its text form, as the command line and the
	// "package" lines of a description give it (KEY is the option's long
	// name). False with the reason in error.
	bool Set(const std::string& key, const std::string& text,
		std::string* error);

	// The package-attributes section's top-level list.
	std::vector<Attribute> Attributes() const;
};

// the known KEYs of PackageInfo::Set, with a word on their syntax
struct PackageKey {
	const char*	key;
	const char*	syntax;
	const char*	meaning;
};
extern const PackageKey kPackageKeys[];

bool parse_version(const std::string& text, Version* version,
	std::string* error);
// "name" for "name.kpar" and "name-1.2-3.kpar" alike
std::string package_name_from_file(const std::string& path);

// The words shared with mkyfs are parsed in tools/common (entry_tree.h);
// mkkpar adds "package", "attr", "time" and "owner".
class SourceTree : public hosttree::EntryTree<Entry> {
public:
	SourceTree();

	// host extended attributes (user.NAME, stored as NAME) get this type
	void SetHostAttributeType(uint32_t type) { fHostAttributeType = type; }

	// Both answer false with one line in error.
	bool LoadHostDirectory(const std::string& path, std::string* error)
		{ return LoadHostTree(path, error); }
	// "package" lines set fields of info.
	bool LoadDescription(const std::string& path, PackageInfo* info,
		std::string* error);

	// Adds an entry below the root by path (tests build trees this way);
	// null with the reason in error.
	Entry* Add(const std::string& path, EntryType type, std::string* error);

protected:
	bool ParseOwnLine(std::vector<std::string>& words,
		const std::vector<std::string>& rests, bool* known) override;
	void DescriptionOpened(const struct stat& status) override;
	void EntryMade(Entry* entry) override
		{ entry->modifiedTime = fDescriptionTime; }
	bool HostEntry(Entry* entry, const std::string& path,
		const struct stat& status) override;

private:
	uint32_t		fHostAttributeType;
	PackageInfo*	fInfo = nullptr;
	Time			fDescriptionTime;
};

// Why a name cannot be an entry name (empty, "." or "..", '/' or NUL in it,
// longer than 255 bytes), or an empty string.
using hosttree::entry_name_problem;

struct WriteSummary {
	uint64_t	fileSize = 0;
	uint64_t	heapSize = 0;			// uncompressed
	uint64_t	files = 0;
	uint64_t	directories = 0;
	uint64_t	links = 0;
	uint64_t	dataBytes = 0;
};

// Writes the package to fd, which must be an empty file opened for writing.
// With a signer, every regular file entry gets the file attribute
// "KAVRO:signature" (raw data): the signature of its bytes (in place of
// one the source gave it). False with one line in error.
bool write_package(int fd, const SourceTree& tree, const PackageInfo& info,
	const HeapOptions& options, WriteSummary* summary, std::string* error,
	kavro_sign::Signer* signer = nullptr);

// Writes the package to path by way of a temporary file beside it, renamed
// over path once complete: an error leaves nothing behind. An existing path
// is refused unless force is set.
bool write_package_file(const std::string& path, bool force,
	const SourceTree& tree, const PackageInfo& info,
	const HeapOptions& options, WriteSummary* summary, std::string* error,
	kavro_sign::Signer* signer = nullptr);

}	// namespace kpar

#endif	// KAVRO_MKKPAR_PACKAGE_H
