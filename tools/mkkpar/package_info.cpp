// The package description: its text forms and its attribute list.
#include "package.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "numbers.h"

namespace kpar {

// Descriptive text, ended by the row of nulls. PackageInfo::Set() does not consult it but compares
// the keys itself, so a new key needs both a row here and a branch there.
const PackageKey kPackageKeys[] = {
	{ "name", "NAME", "package name (default: PACKAGE_FILE's name up to\n"
		"the first '-' or \".kpar\")" },
	{ "package-version", "VERSION", "MAJOR[.MINOR[.MICRO]][~PRERELEASE]"
		"[-REVISION]\n(default 1): the parts of letters, digits and '_',\n"
		"MICRO and PRERELEASE also with dots between\nthem, REVISION a "
		"number from 1" },
	{ "summary", "TEXT", "one-line summary" },
	{ "description", "TEXT", "longer description" },
	{ "vendor", "TEXT", "vendor" },
	{ "packager", "TEXT", "packager" },
	{ "architecture", "ARCH", "0 to 7, or any (0), x86 (1), x86_64 (2),\n"
		"source (3), arm (4), arm64 (5), riscv64 (6),\nother (7)" },
	{ "flags", "N", "package flags, 0 to 255" },
	{ "copyright", "TEXT", "a copyright line (repeatable)" },
	{ "license", "TEXT", "a license name (repeatable)" },
	{ "provides", "NAME[=VERSION][ compat>=VERSION]",
		"something the package provides (repeatable)" },
	{ "requires", "NAME[ OP VERSION]", "a dependency; OP one of < <= == "
		"!= >= > (repeatable)" },
	{ "supplements", "NAME[ OP VERSION]", "a package it supplements "
		"(repeatable)" },
	{ "conflicts", "NAME[ OP VERSION]", "a package it conflicts with "
		"(repeatable)" },
	{ "freshens", "NAME[ OP VERSION]", "a package it freshens (repeatable)" },
	{ "replaces", "NAME", "a package it replaces (repeatable)" },
	{ "url", "URL", "home page (repeatable)" },
	{ "source-url", "URL", "where the sources are (repeatable)" },
	{ "checksum", "TEXT", "checksum" },
	{ "install-path", "PATH", "install path" },
	{ "base-package", "NAME", "base package" },
	{ "global-writable-file", "PATH[ update=0|1|2][ directory]",
		"a writable file or directory (repeatable)" },
	{ "user-settings-file", "PATH[ template=PATH][ directory]",
		"a per-user settings file (repeatable)" },
	{ "user", "NAME[:REAL NAME[:HOME[:SHELL[:GROUP,...]]]]",
		"a user the package needs (repeatable)" },
	{ "group", "NAME", "a group the package needs (repeatable)" },
	{ "post-install-script", "PATH", "a script run after installing "
		"(repeatable)" },
	{ nullptr, nullptr, nullptr }
};

namespace {

// The index is the number stored in the package, so the order is fixed; Set() walks exactly these
// eight.
const char* const kArchitectures[]
	= { "any", "x86", "x86_64", "source", "arm", "arm64", "riscv64", "other" };
// The index becomes Resolvable::op and is stored as it is, so the order must match the one noted
// at that field.
const char* const kOperators[] = { "<", "<=", "==", "!=", ">=", ">" };

// Text of nothing but blanks gives an empty string: begin runs up to end and the second loop has
// nothing left to do.
std::string trim(const std::string& text)
{
	size_t begin = 0, end = text.size();
	// isspace() is undefined for negative values, which a plain char above 127 may be, hence the
	// cast.
	while (begin < end && isspace((unsigned char)text[begin]))
		begin++;
	while (end > begin && isspace((unsigned char)text[end - 1]))
		end--;
	return text.substr(begin, end - begin);
}

// Keeps empty parts, so "a..b" gives "a", "" and "b". The result has one part more than there are
// separators and is never empty, which lets callers read the first part unasked.
std::vector<std::string> split(const std::string& text, char separator)
{
	std::vector<std::string> parts;
	size_t position = 0;
	while (true) {
		size_t end = text.find(separator, position);
		// Without a further separator end is npos, and the count stays large enough for substr()
		// to take all the rest.
		parts.push_back(text.substr(position, end - position));
		if (end == std::string::npos)
			return parts;
		position = end + 1;
	}
}

// Runs of spaces count as one, since the empty parts between them are dropped. Only the space
// separates; a tab stays inside its word.
std::vector<std::string> words_of(const std::string& text)
{
	std::vector<std::string> words;
	for (const std::string& word : split(text, ' ')) {
		if (!word.empty())
			words.push_back(word);
	}
	return words;
}

// The maximum itself is allowed. On false, *value is not to be used, as it may be unset or too
// large.
bool small_number(const std::string& text, uint64_t maximum, uint64_t* value)
{
	return hosttree::parse_number(text, value, 10) && *value <= maximum;
}

// Cuts the versions off the end of the text until just the name is left. It expects a fresh
// Resolvable, with op at -1, and an empty *error, as both are tested below to tell what went
// wrong.
bool parse_resolvable(const std::string& text, bool expression,
	Resolvable* resolvable, std::string* error)
{
	std::string rest = trim(text);
	// The compat part has to go first, or it would end up in the version after '='. "foo=1.2
	// compat>=1.0" gives compatible 1.0 and leaves "foo=1.2", which then splits into version 1.2
	// and the name foo.
	if (!expression) {
		// NAME[=VERSION][ compat>=VERSION]
		size_t compat = rest.find(" compat>=");
		if (compat != std::string::npos) {
			if (!parse_version(trim(rest.substr(compat + 9)),
					&resolvable->compatible, error)) {
				return false;
			}
			rest = trim(rest.substr(0, compat));
		}
		size_t equals = rest.find('=');
		if (equals != std::string::npos) {
			if (!parse_version(trim(rest.substr(equals + 1)),
					&resolvable->version, error)) {
				return false;
			}
			rest = trim(rest.substr(0, equals));
		}
		// "foo compat>=1" is refused here, having nothing for the compatible version to relate to.
		if (resolvable->compatible.IsSet() && !resolvable->version.IsSet()) {
			*error = "a compatible version needs a version";
			return false;
		}
	} else {
		// "lib >= 1.2" gives op 4, version 1.2 and the name "lib". A bare name is fine too: op
		// stays -1 and the version unset.
		size_t op = rest.find_first_of("<>=!");
		if (op != std::string::npos) {
			// Takes the whole run of operator characters, so "<=" is not read as "<" and "=>" is
			// reported as unknown instead of being half understood.
			size_t opEnd = rest.find_first_not_of("<>=!", op);
			std::string opText = rest.substr(op, opEnd - op);
			for (int i = 0; i < 6; i++) {
				if (opText == kOperators[i])
					resolvable->op = i;
			}
			if (resolvable->op < 0) {
				*error = "unknown operator \"" + opText
					+ "\" (one of < <= == != >= >)";
				return false;
			}
			if (opEnd == std::string::npos
				|| !parse_version(trim(rest.substr(opEnd)),
					&resolvable->version, error)) {
				// An empty message means the text ended at the operator and parse_version() never
				// ran; otherwise its own, more exact message is kept.
				if (error->empty())
					*error = "\"" + opText + "\" needs a version";
				return false;
			}
			rest = trim(rest.substr(0, op));
		}
	}
	// What is left must be one word: "foo bar" is refused, and so is "= 1", which leaves no name
	// at all.
	if (rest.empty() || rest.find(' ') != std::string::npos) {
		*error = "bad name \"" + rest + "\"";
		return false;
	}
	resolvable->name = rest;
	return true;
}

// Hangs the parts below the attribute that already carries the major part. Revision 0 stands for
// none, which is why parse_version() refuses it as input.
void add_version(Attribute& attribute, const Version& version)
{
	if (!version.minor.empty())
		attribute.Add(kPackageVersionMinor, Value::String(version.minor));
	if (!version.micro.empty())
		attribute.Add(kPackageVersionMicro, Value::String(version.micro));
	if (!version.prerelease.empty()) {
		attribute.Add(kPackageVersionPrerelease,
			Value::String(version.prerelease));
	}
	if (version.revision != 0)
		attribute.Add(kPackageVersionRevision, Value::Uint(version.revision));
}

void add_strings(std::vector<Attribute>& list, uint8_t id,
	const std::vector<std::string>& values)
{
	for (const std::string& value : values)
		list.emplace_back(id, Value::String(value));
}

// An empty string means the field was never set, and the attribute is then left out altogether.
void add_string(std::vector<Attribute>& list, uint8_t id,
	const std::string& value)
{
	if (!value.empty())
		list.emplace_back(id, Value::String(value));
}

// "lib >= 1.2" becomes an attribute "lib" with two children: the operator 4, and the major part
// "1", which has the minor part "2" as its own child.
void add_expressions(std::vector<Attribute>& list, uint8_t id,
	const std::vector<Resolvable>& values)
{
	for (const Resolvable& resolvable : values) {
		// The reference holds until the list grows again, so the children are added before the
		// next round.
		Attribute& attribute
			= list.emplace_back(id, Value::String(resolvable.name));
		if (resolvable.op >= 0) {
			attribute.Add(kPackageResolvableOperator,
				Value::Uint((uint64_t)resolvable.op));
		}
		if (resolvable.version.IsSet()) {
			add_version(attribute.Add(kPackageVersionMajor,
				Value::String(resolvable.version.major)), resolvable.version);
		}
	}
}

}	// namespace

bool parse_version(const std::string& text, Version* version,
	std::string* error)
{
	*version = Version();
	std::string rest = text;
	// Splits at the last '-'. An earlier one stays in its part and fails the character check, so
	// "1-2-3" is refused.
	size_t dash = rest.rfind('-');
	if (dash != std::string::npos) {
		uint64_t revision;
		if (!small_number(rest.substr(dash + 1), 0xFFFFFFFF, &revision)
			|| revision == 0) {
			*error = "bad version \"" + text + "\": the revision after '-' "
				"is a number from 1";
			return false;
		}
		version->revision = (uint32_t)revision;
		rest = rest.substr(0, dash);
	}
	size_t tilde = rest.find('~');
	if (tilde != std::string::npos) {
		version->prerelease = rest.substr(tilde + 1);
		rest = rest.substr(0, tilde);
		// Has to be caught here, since the check further down takes an empty pre-release to mean
		// that none was given.
		if (version->prerelease.empty()) {
			*error = "bad version \"" + text + "\": empty pre-release";
			return false;
		}
	}
	std::vector<std::string> parts = split(rest, '.');
	// the micro part may hold further dots
	version->major = parts[0];
	if (parts.size() > 1)
		version->minor = parts[1];
	// Joins the third and later parts again, with a dot before each but the first of them.
	for (size_t i = 2; i < parts.size(); i++)
		version->micro += (i > 2 ? "." : "") + parts[i];
	// letters, digits and '_' in each part; dots only between the parts
	// of MICRO and PRERELEASE
	auto word = [](const std::string& part) {
		return !part.empty() && std::all_of(part.begin(), part.end(),
			[](char c) { return isalnum((unsigned char)c) || c == '_'; });
	};
	// Tests the split parts and not the joined micro text, so that "1..2" fails on its empty part.
	bool good = std::all_of(parts.begin(), parts.end(), word);
	// Without a pre-release split() still returns one empty part, which word() would refuse; hence
	// the exception.
	for (const std::string& part : split(version->prerelease, '.'))
		good = good && (version->prerelease.empty() || word(part));
	if (!good) {
		*error = "bad version \"" + text + "\": expected MAJOR[.MINOR[.MICRO]]"
			"[~PRERELEASE][-REVISION] of letters, digits and '_'";
		return false;
	}
	return true;
}

// "out/foo-1.2-3.kpar" loses its directory, then the suffix, then all from the first '-', leaving
// "foo". Without a '/' rfind() returns npos, and adding 1 wraps it to 0, the start of the path.
std::string package_name_from_file(const std::string& path)
{
	std::string name = path.substr(path.rfind('/') + 1);
	// A file called just ".kpar" keeps its name, as cutting the suffix would leave nothing. A
	// leading '-' is spared below for the same reason.
	if (name.size() > 5 && name.compare(name.size() - 5, 5, ".kpar") == 0)
		name.resize(name.size() - 5);
	size_t dash = name.find('-');
	if (dash != std::string::npos && dash > 0)
		name.resize(dash);
	return name;
}

// Plain text keys pick a target member and are stored in one place; the others parse their text in
// a branch of their own. Giving a key again replaces a single value but adds to a list.
bool PackageInfo::Set(const std::string& key, const std::string& text,
	std::string* error)
{
	// parse_resolvable() looks at whether the message is empty, so one left from an earlier call
	// must go.
	error->clear();
	auto need = [&](const std::string& value) {
		if (value.empty()) {
			*error = key + " needs a value";
			return false;
		}
		// encode_list() would refuse such a string too, but much later and without saying which
		// key it came from.
		if (value.find('\0') != std::string::npos) {
			*error = key + ": a value cannot hold a NUL byte";
			return false;
		}
		return true;
	};
	if (!need(text))
		return false;

	// At most one of the two gets set below. Both stay null for keys that need parsing and for
	// unknown ones.
	std::string* single = nullptr;
	std::vector<std::string>* list = nullptr;
	if (key == "name") {
		if (text.find_first_of(" \t/") != std::string::npos) {
			*error = "bad package name \"" + text + "\": no blanks or '/'";
			return false;
		}
		single = &name;
	} else if (key == "summary")
		single = &summary;
	else if (key == "description")
		single = &description;
	else if (key == "vendor")
		single = &vendor;
	else if (key == "packager")
		single = &packager;
	else if (key == "checksum")
		single = &checksum;
	else if (key == "install-path")
		single = &installPath;
	else if (key == "base-package")
		single = &basePackage;
	else if (key == "copyright")
		list = &copyrights;
	else if (key == "license")
		list = &licenses;
	else if (key == "replaces")
		list = &replaces;
	else if (key == "url")
		list = &urls;
	else if (key == "source-url")
		list = &sourceUrls;
	else if (key == "group")
		list = &groups;
	else if (key == "post-install-script")
		list = &postInstallScripts;
	if (single != nullptr) {
		*single = text;
		return true;
	}
	if (list != nullptr) {
		list->push_back(text);
		return true;
	}

	if (key == "package-version")
		return parse_version(text, &version, error);
	if (key == "architecture") {
		// Names are tried before numbers, so "arm64" and "5" both give 5.
		for (int i = 0; i < 8; i++) {
			if (text == kArchitectures[i]) {
				architecture = i;
				return true;
			}
		}
		uint64_t value;
		if (!small_number(text, 7, &value)) {
			*error = "bad architecture \"" + text + "\": 0 to 7 or any, x86, "
				"x86_64, source, arm, arm64, riscv64, other";
			return false;
		}
		architecture = (int)value;
		return true;
	}
	if (key == "flags") {
		uint64_t value;
		if (!small_number(text, 255, &value)) {
			*error = "bad flags \"" + text + "\": 0 to 255";
			return false;
		}
		flags = (int)value;
		return true;
	}
	// These five share a parser, but "provides" states a version with '=' where the others compare
	// with an operator.
	if (key == "provides" || key == "requires" || key == "supplements"
		|| key == "conflicts" || key == "freshens") {
		// Made anew for each call, so op starts at -1; it joins the list only once the whole text
		// has parsed.
		Resolvable resolvable;
		if (!parse_resolvable(text, key != "provides", &resolvable, error)) {
			*error = key + " \"" + text + "\": " + *error;
			return false;
		}
		// All the choices are members of the same type, so this binds to the member itself and the
		// push below changes it, not a copy.
		std::vector<Resolvable>& target = key == "provides" ? provides
			: key == "requires" ? requirements : key == "supplements" ? supplements
			: key == "conflicts" ? conflicts : freshens;
		target.push_back(resolvable);
		return true;
	}
	if (key == "global-writable-file" || key == "user-settings-file") {
		bool global = key == "global-writable-file";
		std::vector<std::string> words = words_of(text);
		WritableFile file;
		file.path = words[0];
		// The words after the path may come in any order, and a repeated one replaces the earlier.
		// As spaces separate the words, the path cannot hold any.
		for (size_t i = 1; i < words.size(); i++) {
			// Set by small_number() and read just where that succeeded. "update=3" fails there and
			// ends up as an unknown word.
			uint64_t value;
			if (words[i] == "directory") {
				file.directory = true;
			} else if (global && words[i].compare(0, 7, "update=") == 0
				&& small_number(words[i].substr(7), 2, &value)) {
				file.updateType = (int)value;
			} else if (!global && words[i].compare(0, 9, "template=") == 0
				&& words[i].size() > 9) {
				file.settingsTemplate = words[i].substr(9);
			} else {
				*error = key + " \"" + text + "\": unknown word \"" + words[i]
					+ "\" (" + (global ? "update=0|1|2" : "template=PATH")
					+ " or directory)";
				return false;
			}
		}
		(global ? globalWritableFiles : userSettingsFiles).push_back(file);
		return true;
	}
	if (key == "user") {
		// "www:Web Server:/srv::web,,log" gives an empty shell, which Attributes() leaves out, and
		// the groups web and log, the empty one between the commas being skipped.
		std::vector<std::string> fields = split(text, ':');
		// A ':' within a field cannot be written: it would start the next field, and a sixth field
		// is refused.
		if (fields.size() > 5 || fields[0].empty()) {
			*error = "user \"" + text + "\": expected NAME[:REAL NAME[:HOME"
				"[:SHELL[:GROUP,...]]]]";
			return false;
		}
		User user;
		user.name = fields[0];
		if (fields.size() > 1)
			user.realName = fields[1];
		if (fields.size() > 2)
			user.home = fields[2];
		if (fields.size() > 3)
			user.shell = fields[3];
		if (fields.size() > 4) {
			for (const std::string& group : split(fields[4], ',')) {
				if (!group.empty())
					user.groups.push_back(group);
			}
		}
		users.push_back(user);
		return true;
	}
	*error = "unknown package field \"" + key + "\"";
	return false;
}

// Builds the tree that encode_section() takes, in the order in which it will be stored. Fields
// still at their defaults add nothing, so an untouched PackageInfo gives an empty list.
std::vector<Attribute> PackageInfo::Attributes() const
{
	std::vector<Attribute> list;
	add_string(list, kPackageName, name);
	add_string(list, kPackageSummary, summary);
	add_string(list, kPackageDescription, description);
	add_string(list, kPackageVendor, vendor);
	add_string(list, kPackagePackager, packager);
	// 0 is a real value here ("any") and is written; -1 is the one that means not given. The flags
	// and the update type below follow the same rule.
	if (architecture >= 0)
		list.emplace_back(kPackageArchitecture, Value::Uint(architecture));
	// The major part is the attribute itself and the other parts are its children, so without a
	// major part nothing of the version is written.
	if (version.IsSet()) {
		add_version(list.emplace_back(kPackageVersionMajor,
			Value::String(version.major)), version);
	}
	add_strings(list, kPackageCopyright, copyrights);
	add_strings(list, kPackageLicense, licenses);
	// Not done by add_expressions(), as there is a second version here and no operator. "foo=1.2
	// compat>=1.0" gives "foo" two children: major "1" with minor "2" below it, and compatible "1"
	// with minor "0".
	for (const Resolvable& resolvable : provides) {
		Attribute& attribute = list.emplace_back(kPackageProvides,
			Value::String(resolvable.name));
		if (resolvable.version.IsSet()) {
			add_version(attribute.Add(kPackageVersionMajor,
				Value::String(resolvable.version.major)), resolvable.version);
		}
		if (resolvable.compatible.IsSet()) {
			add_version(attribute.Add(kPackageProvidesCompatible,
				Value::String(resolvable.compatible.major)),
				resolvable.compatible);
		}
	}
	add_expressions(list, kPackageRequires, requirements);
	add_expressions(list, kPackageSupplements, supplements);
	add_expressions(list, kPackageConflicts, conflicts);
	add_expressions(list, kPackageFreshens, freshens);
	add_strings(list, kPackageReplaces, replaces);
	if (flags >= 0)
		list.emplace_back(kPackageFlags, Value::Uint(flags));
	add_strings(list, kPackageUrl, urls);
	add_strings(list, kPackageSourceUrl, sourceUrls);
	add_string(list, kPackageChecksum, checksum);
	add_string(list, kPackageInstallPath, installPath);
	add_string(list, kPackageBasePackage, basePackage);
	for (const WritableFile& file : globalWritableFiles) {
		Attribute& attribute = list.emplace_back(kPackageGlobalWritableFile,
			Value::String(file.path));
		if (file.updateType >= 0) {
			attribute.Add(kPackageWritableFileUpdateType,
				Value::Uint(file.updateType));
		}
		// Written for directories alone and then as 1; for a plain file the attribute is absent,
		// not 0.
		if (file.directory)
			attribute.Add(kPackageIsWritableDirectory, Value::Uint(1));
	}
	for (const WritableFile& file : userSettingsFiles) {
		Attribute& attribute = list.emplace_back(kPackageUserSettingsFile,
			Value::String(file.path));
		if (!file.settingsTemplate.empty()) {
			attribute.Add(kPackageSettingsFileTemplate,
				Value::String(file.settingsTemplate));
		}
		if (file.directory)
			attribute.Add(kPackageIsWritableDirectory, Value::Uint(1));
	}
	for (const User& user : users) {
		Attribute& attribute = list.emplace_back(kPackageUser,
			Value::String(user.name));
		if (!user.realName.empty())
			attribute.Add(kPackageUserRealName, Value::String(user.realName));
		if (!user.home.empty())
			attribute.Add(kPackageUserHome, Value::String(user.home));
		if (!user.shell.empty())
			attribute.Add(kPackageUserShell, Value::String(user.shell));
		// Each group becomes a child of its own with the same id, in the order given.
		for (const std::string& group : user.groups)
			attribute.Add(kPackageUserGroup, Value::String(group));
	}
	// These are the groups from the "group" key; the ones named in a user's fields are not added
	// to them.
	add_strings(list, kPackageGroup, groups);
	add_strings(list, kPackagePostInstallScript, postInstallScripts);
	return list;
}

}	// namespace kpar
