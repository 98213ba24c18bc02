// The entry tree of a package, from a host directory or a description.
#include "package.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include "description_words.h"
#include "numbers.h"

namespace kpar {

using mkyfs::decode_text;
using mkyfs::is_readable;

namespace {

// the type code host extended attributes get unless told otherwise: raw
// bytes ('RAWT')
const uint32_t kDefaultHostAttributeType = 0x52415754;

// The set flag marks a time as present: add_time in the writer skips a Time without it, while a
// stamp of 0 seconds is still written.
Time time_of(const struct timespec& stamp)
{
	Time time;
	time.seconds = (uint64_t)stamp.tv_sec;
	time.nanos = (uint32_t)stamp.tv_nsec;
	time.set = true;
	return time;
}


// the "user." extended attributes of a host file, without their prefix
bool read_host_attributes(const std::string& path, uint32_t type,
	std::vector<EntryAttribute>& attributes, std::string* error)
{
	// The l variants look at a link itself, not at its target. A buffer size of 0 only asks for
	// the length needed; the second call fetches the names.
	ssize_t length = llistxattr(path.c_str(), nullptr, 0);
	if (length < 0) {
		// A file system without extended attributes counts as a file that has none.
		if (errno == ENOTSUP || errno == ENOSYS)
			return true;
		*error = "cannot list the attributes of " + path + ": "
			+ strerror(errno);
		return false;
	}
	std::string names((size_t)length, '\0');
	length = llistxattr(path.c_str(), &names[0], names.size());
	if (length < 0) {
		*error = "cannot list the attributes of " + path + ": "
			+ strerror(errno);
		return false;
	}
	names.resize((size_t)length);
	std::vector<std::string> sorted;
	// The names lie one after another, each ended by a NUL: reading from position stops at that
	// NUL, and size() + 1 steps over it.
	for (size_t position = 0; position < names.size();) {
		std::string name = names.c_str() + position;
		position += name.size() + 1;
		// Names from other namespaces, such as "security.", are passed over. A bare "user." would
		// leave an empty name once the prefix is cut.
		if (name.compare(0, 5, "user.") == 0 && name.size() > 5)
			sorted.push_back(name);
	}
	// The system call promises no order; sorting gives equal sets of attributes the same order in
	// the package.
	std::sort(sorted.begin(), sorted.end());
	for (const std::string& name : sorted) {
		ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
		std::string data(size > 0 ? (size_t)size : 0, '\0');
		// An empty attribute needs no second call, which with a zero-length buffer would just ask
		// for the size again. One that grew since the first call fails with ERANGE and ends in the
		// error below.
		if (size > 0)
			size = lgetxattr(path.c_str(), name.c_str(), &data[0], data.size());
		if (size < 0) {
			*error = "cannot read attribute " + name + " of " + path + ": "
				+ strerror(errno);
			return false;
		}
		data.resize((size_t)size);
		EntryAttribute attribute;
		attribute.name = name.substr(5);
		attribute.type = type;
		attribute.data = data;
		attributes.push_back(attribute);
	}
	return true;
}



// SECONDS[.NANOSECONDS]
bool parse_time(const std::string& text, Time* time)
{
	size_t dot = text.find('.');
	uint64_t seconds, nanos = 0;
	// The bound is inclusive: 4294967295 seconds is the last value accepted.
	if (!mkyfs::parse_number(text.substr(0, dot), &seconds, 10)
		|| seconds > 0xFFFFFFFF)
		return false;
	// The fraction is scaled to nine digits: "5.25" reads 25, and the loop multiplies by ten for
	// the seven missing digits, giving 250000000. More than nine digits are refused rather than
	// rounded, and a dot needs a digit after it.
	if (dot != std::string::npos) {
		std::string fraction = text.substr(dot + 1);
		if (fraction.empty() || fraction.size() > 9
			|| !mkyfs::parse_number(fraction, &nanos, 10))
			return false;
		for (size_t i = fraction.size(); i < 9; i++)
			nanos *= 10;
	}
	// Stored only after all checks, so bad text leaves *time as it was.
	time->seconds = seconds;
	time->nanos = (uint32_t)nanos;
	time->set = true;
	return true;
}

}	// namespace

// Names are compared byte for byte. Callers use the null result to keep names unique within a
// directory, since _Add does not look.
Entry* Entry::Child(const std::string& childName) const
{
	for (Entry* child : children) {
		if (child->name == childName)
			return child;
	}
	return nullptr;
}

// Climbs to the root by recursion. The test against "/" avoids a doubled slash: "a" below the root
// gives "/a", and "b" in it "/a/b".
std::string Entry::Path() const
{
	if (parent == nullptr)
		return "/";
	std::string parentPath = parent->Path();
	if (parentPath != "/")
		parentPath += "/";
	return parentPath + name;
}

SourceTree::SourceTree()
	:
	fHostAttributeType(kDefaultHostAttributeType)
{
	// The root has no name and no parent, which is how Path recognizes it. It is only a container:
	// the writer stores its children, not its permissions or times.
	auto root = std::make_unique<Entry>();
	root->type = EntryType::Directory;
	root->permissions = 0755;
	fEntries.push_back(std::move(root));
}

// Adds without any check: the caller makes sure that the name is valid and not taken and that
// parent is a directory. fEntries owns the entries, while children and parent are plain pointers.
// These stay valid as the vector grows because it holds unique_ptrs, not the entries themselves.
Entry* SourceTree::_Add(Entry* parent, const std::string& name, EntryType type)
{
	auto entry = std::make_unique<Entry>();
	entry->name = name;
	entry->type = type;
	entry->parent = parent;
	// Both values equal the writer's defaults for these types, so unchanged permissions need no
	// attribute in the package.
	if (type == EntryType::Directory)
		entry->permissions = 0755;
	else if (type == EntryType::Link)
		entry->permissions = 0777;
	parent->children.push_back(entry.get());
	fEntries.push_back(std::move(entry));
	return fEntries.back().get();
}

// Missing parent directories are made too. _Resolve returns null both on failure and when the name
// is free; parent tells the two apart, as it is set only when the walk reached the last component.
Entry* SourceTree::Add(const std::string& path, EntryType type,
	std::string* error)
{
	std::string leaf;
	Entry* parent = nullptr;
	fError.clear();
	Entry* existing = _Resolve(path, true, &leaf, &parent);
	if (existing != nullptr)
		fError = "entry exists: " + existing->Path();
	if (existing != nullptr || parent == nullptr) {
		*error = fError;
		return nullptr;
	}
	return _Add(parent, leaf, type);
}

// Calls itself for each subdirectory before going on to the next name. File contents are not read
// here; the writer later reads them through hostPath. On failure the entries added so far stay in
// the tree.
bool SourceTree::_LoadHostDirectory(Entry* directory, const std::string& path)
{
	std::vector<std::string> names;
	if (!mkyfs::list_host_directory(path, &names, &fError))
		return false;

	for (const std::string& name : names) {
		std::string childPath = path + "/" + name;
		struct stat status;
		// lstat makes a symbolic link show up as a link, so the recursion never follows one and
		// cannot run in circles through it.
		if (lstat(childPath.c_str(), &status) != 0) {
			fError = "cannot stat " + childPath + ": " + strerror(errno);
			return false;
		}
		std::string problem = entry_name_problem(name);
		if (!problem.empty()) {
			fError = childPath + ": bad name: " + problem;
			return false;
		}
		Entry* entry;
		if (S_ISDIR(status.st_mode)) {
			entry = _Add(directory, name, EntryType::Directory);
		} else if (S_ISREG(status.st_mode)) {
			// Asked now, so that an unreadable file is reported before the writer gets to it.
			if (!is_readable(childPath, &fError))
				return false;
			entry = _Add(directory, name, EntryType::File);
			entry->content = ContentKind::HostFile;
			entry->hostPath = childPath;
			entry->size = (uint64_t)status.st_size;
		} else if (S_ISLNK(status.st_mode)) {
			std::string target;
			if (!mkyfs::read_host_link(childPath, &target, &fError))
				return false;
			entry = _Add(directory, name, EntryType::Link);
			entry->target = target;
		} else {
			fError = childPath + " is not a file, directory or symbolic link";
			return false;
		}
		// Links keep the 0777 from _Add. The mask drops the file type bits and keeps the set-id
		// and sticky bits: 0100644 becomes 0644.
		if (entry->type != EntryType::Link)
			entry->permissions = status.st_mode & 07777;
		// Access times are left out: reading the tree changes them.
		entry->modifiedTime = time_of(status.st_mtim);
		struct statx extended;
		// statx can succeed without knowing a birth time, so the mask has to confirm it. Without
		// one the creation time just stays unset; that is no error.
		if (statx(AT_FDCWD, childPath.c_str(), AT_SYMLINK_NOFOLLOW,
				STATX_BTIME, &extended) == 0
			&& (extended.stx_mask & STATX_BTIME) != 0) {
			entry->creationTime.seconds = (uint64_t)extended.stx_btime.tv_sec;
			entry->creationTime.nanos = extended.stx_btime.tv_nsec;
			entry->creationTime.set = true;
		}
		// Linux allows "user." attributes only on regular files and directories, so links are not
		// asked.
		if (entry->type != EntryType::Link
			&& !read_host_attributes(childPath, fHostAttributeType,
				entry->attributes, &fError)) {
			return false;
		}
		if (entry->IsDirectory() && !_LoadHostDirectory(entry, childPath))
			return false;
	}
	return true;
}

bool SourceTree::LoadHostDirectory(const std::string& path, std::string* error)
{
	struct stat status;
	// stat follows links, unlike the walk below it, so a link to a directory can be given as the
	// starting point.
	if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
		*error = path + " is not a directory";
		return false;
	}
	fError.clear();
	if (!_LoadHostDirectory(Root(), path)) {
		*error = fError;
		return false;
	}
	return true;
}

// Finds the entry at a '/'-separated path below the root. With leafName
// given, the last component need not exist: its name and parent directory
// are returned, and with createParents missing directories on the way are
// made.
Entry* SourceTree::_Resolve(const std::string& path, bool createParents,
	std::string* leafName, Entry** parent)
{
	// For "a/b/c" with leafName the loop walks through a and b, then returns the entry c or null,
	// with *leafName "c" and *parent b. An error leaves *parent untouched, so callers set it to
	// null beforehand.
	std::vector<std::string> components = mkyfs::split_path(path);
	if (components.empty()) {
		fError = "path names the root: \"" + path + "\"";
		return nullptr;
	}

	Entry* current = Root();
	for (size_t i = 0; i < components.size(); i++) {
		bool last = i + 1 == components.size();
		const std::string& component = components[i];
		std::string problem = entry_name_problem(component);
		if (!problem.empty()) {
			fError = "bad name \"" + component + "\": " + problem;
			return nullptr;
		}
		if (last && leafName != nullptr) {
			*leafName = component;
			*parent = current;
			return current->Child(component);
		}
		Entry* child = current->Child(component);
		// Directories made here get 0755 from _Add and are not given a time.
		if (child == nullptr && createParents)
			child = _Add(current, component, EntryType::Directory);
		if (child == nullptr) {
			fError = "no such entry: " + path;
			return nullptr;
		}
		// Tested for each component but the last, so *parent is a directory whenever it is set.
		if (!last && !child->IsDirectory()) {
			fError = "not a directory: " + child->Path();
			return nullptr;
		}
		current = child;
	}
	return current;
}

// Handles one description line; words[0] is the command and must exist. The lambdas set fError and
// return false on failure, so conditions can chain them and stop at the first problem. Arguments
// are checked before _Add runs, which keeps a bad line from leaving a half-filled entry, though
// parent directories made by _Resolve remain.
bool SourceTree::_ParseLine(std::vector<std::string>& words,
	const std::vector<std::string>& rests, const Time& time,
	PackageInfo* info)
{
	const std::string& command = words[0];
	size_t count = words.size();
	auto needs = [&](size_t minimum, size_t maximum) {
		if (count < minimum || count > maximum) {
			fError = "wrong number of words for \"" + command + "\"";
			return false;
		}
		return true;
	};
	auto number = [&](const std::string& word, uint64_t* value, int base) {
		if (!mkyfs::parse_number(word, value, base)) {
			fError = "bad number \"" + word + "\"";
			return false;
		}
		return true;
	};
	// A text that was left out counts as empty, so "text PATH" alone makes an empty file.
	auto rest = [&](size_t word, std::string* text) {
		return decode_text(rests.size() > word ? rests[word] : std::string(),
			*text, fError);
	};

	if (command == "package") {
		std::string text;
		if (count < 3) {
			fError = "\"package\" needs a field and a value";
			return false;
		}
		return rest(2, &text) && info->Set(words[1], text, &fError);
	}

	// many DIRECTORY COUNT PREFIX [SIZE]: "many d 3 f 10" makes f00000, f00001 and f00002 in d
	// with 10 bytes each. The running number is also the seed of each file's pattern. Files made
	// before a failing name stay in the tree.
	if (command == "many") {
		uint64_t entries = 0, size = 0;
		if (!needs(4, 5) || !number(words[2], &entries, 0)
			|| (count == 5 && !number(words[4], &size, 0))) {
			return false;
		}
		Entry* directory = _Resolve(words[1], true, nullptr, nullptr);
		if (directory == nullptr)
			return false;
		if (!directory->IsDirectory()) {
			fError = "not a directory: " + words[1];
			return false;
		}
		for (uint64_t i = 0; i < entries; i++) {
			char suffix[24];
			// A 64-bit number has at most 20 digits, so 24 bytes hold it together with the NUL.
			snprintf(suffix, sizeof(suffix), "%05llu", (unsigned long long)i);
			std::string name = words[3] + suffix;
			std::string problem = entry_name_problem(name);
			if (!problem.empty()) {
				fError = "bad name \"" + name + "\": " + problem;
				return false;
			}
			if (directory->Child(name) != nullptr) {
				fError = "entry exists: " + directory->Child(name)->Path();
				return false;
			}
			Entry* file = _Add(directory, name, EntryType::File);
			file->content = ContentKind::Pattern;
			file->size = size;
			file->seed = i;
			file->modifiedTime = time;
		}
		return true;
	}

	// lines that describe an entry made before
	if (command == "attr" || command == "time" || command == "owner") {
		if (count < 2) {
			fError = "\"" + command + "\" needs a path";
			return false;
		}
		// Parents are not created here, so a mistyped path is an error instead of a new directory.
		Entry* entry = _Resolve(words[1], false, nullptr, nullptr);
		if (entry == nullptr)
			return false;
		if (entry == Root()) {
			fError = "the package root has no attributes of its own";
			return false;
		}
		if (command == "attr") {
			// attr PATH NAME TYPE TEXT...
			uint64_t type;
			EntryAttribute attribute;
			if (count < 4 || !number(words[3], &type, 0)
				|| type > 0xFFFFFFFF || !rest(4, &attribute.data)) {
				// number and rest set a message of their own; a line that is too short or a type
				// above 32 bits does not, and gets the general one.
				if (fError.empty())
					fError = "expected attr PATH NAME TYPE [TEXT...]";
				return false;
			}
			if (words[2].empty() || words[2].find('\0') != std::string::npos) {
				fError = "bad attribute name";
				return false;
			}
			attribute.name = words[2];
			attribute.type = (uint32_t)type;
			entry->attributes.push_back(attribute);
			return true;
		}
		if (command == "time") {
			// time PATH MTIME [ATIME [CRTIME]]
			if (!needs(3, 5))
				return false;
			Time* times[] = { &entry->modifiedTime, &entry->accessTime,
				&entry->creationTime };
			// words[2] goes to times[0] and so on; times that are not given keep their value.
			for (size_t i = 2; i < count; i++) {
				if (!parse_time(words[i], times[i - 2])) {
					fError = "bad time \"" + words[i] + "\" (SECONDS[.NANOS], "
						"below 2^32)";
					return false;
				}
			}
			return true;
		}
		if (!needs(4, 4))
			return false;
		entry->user = words[2];
		entry->group = words[3];
		return true;
	}

	static const char* const kEntryCommands[]
		= { "dir", "file", "text", "copy", "link" };
	if (std::find_if(std::begin(kEntryCommands), std::end(kEntryCommands),
			[&](const char* known) { return command == known; })
			== std::end(kEntryCommands)) {
		fError = "unknown command \"" + command + "\"";
		return false;
	}
	if (count < 2) {
		fError = "\"" + command + "\" needs a path";
		return false;
	}

	std::string leaf;
	Entry* parent = nullptr;
	Entry* existing = _Resolve(words[1], true, &leaf, &parent);
	// A null parent means that the walk failed and fError says why. With a parent, a null existing
	// means that the name is free.
	if (parent == nullptr)
		return false;
	if (existing != nullptr) {
		// "dir" may repeat for a directory made on the way
		if (command == "dir" && existing->IsDirectory() && count <= 3) {
			// A repeat without a mode sets 0755 again. Modes are read in base 8, so "755" means
			// 0755.
			uint64_t mode = 0755;
			if (count == 3 && !number(words[2], &mode, 8))
				return false;
			existing->permissions = (uint32_t)mode & 07777;
			return true;
		}
		fError = "entry exists: " + existing->Path();
		return false;
	}
	if (!parent->IsDirectory()) {
		fError = "not a directory: " + parent->Path();
		return false;
	}

	Entry* entry = nullptr;
	if (command == "dir") {
		uint64_t mode = 0755;
		if (!needs(2, 3) || (count == 3 && !number(words[2], &mode, 8)))
			return false;
		entry = _Add(parent, leaf, EntryType::Directory);
		entry->permissions = (uint32_t)mode & 07777;
	} else if (command == "file") {
		// file PATH SIZE [SEED [MODE]]: the entry holds no bytes, only size and seed, from which
		// the writer generates the contents.
		uint64_t size = 0, seed = 0, mode = 0644;
		if (!needs(3, 5) || !number(words[2], &size, 0)
			|| (count >= 4 && !number(words[3], &seed, 0))
			|| (count == 5 && !number(words[4], &mode, 8))) {
			return false;
		}
		entry = _Add(parent, leaf, EntryType::File);
		entry->content = ContentKind::Pattern;
		entry->size = size;
		entry->seed = seed;
		entry->permissions = (uint32_t)mode & 07777;
	} else if (command == "text") {
		std::string text;
		if (!rest(2, &text))
			return false;
		entry = _Add(parent, leaf, EntryType::File);
		entry->content = ContentKind::Text;
		entry->text = text;
		entry->size = text.size();
	} else if (command == "copy") {
		if (!needs(3, 3))
			return false;
		// The size is recorded now; the writer fails if the file has become longer or shorter by
		// then.
		uint64_t size;
		if (!mkyfs::copied_file_size(words[2], &size, &fError))
			return false;
		entry = _Add(parent, leaf, EntryType::File);
		entry->content = ContentKind::HostFile;
		entry->hostPath = words[2];
		entry->size = size;
	} else {
		if (!needs(3, 3))
			return false;
		if (words[2].empty()) {
			fError = "a link needs a target";
			return false;
		}
		entry = _Add(parent, leaf, EntryType::Link);
		entry->target = words[2];
	}
	// A later "time" line can override this default.
	entry->modifiedTime = time;
	return true;
}

bool SourceTree::LoadDescription(const std::string& path, PackageInfo* info,
	std::string* error)
{
	mkyfs::DescriptionFile description;
	if (!description.Open(path, error))
		return false;
	// The description file's own modification time serves as the default for new entries. Unlike
	// the current time, it makes two runs over an unchanged file give the same times.
	Time time = time_of(description.Status().st_mtim);
	return description.ParseLines(fError, error,
		[&](std::vector<std::string>& words,
			const std::vector<std::string>& rests) {
			return _ParseLine(words, rests, time, info);
		});
}

}	// namespace kpar
