/*
 * Builds the tree of entries that becomes the volume, either by walking a host directory or by
 * running the lines of a description. Both ways add entries through _Add(), which keeps ownership
 * in fEntries and links parents and children by plain pointers. File contents are mostly not
 * loaded: an entry records a host path or a seed along with its size, and only "text" lines store
 * their bytes. Names are checked before an entry is added. Description errors travel back in
 * fError, while the host walk prints its own.
 */
#include "source_tree.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "description_words.h"
#include "numbers.h"
#include "yfs.h"

namespace mkyfs {

Entry* Entry::Child(const std::string& childName) const
{
	for (Entry* child : children) {
		if (child->name == childName)
			return child;
	}
	return nullptr;
}

// Recurses up to the entry without a parent, the root. Only the root's path already ends in a
// slash, so the separator is left out there: "a" in the root gives "/a", and "b" below it "/a/b".
std::string Entry::Path() const
{
	if (parent == nullptr)
		return "/";
	std::string parentPath = parent->Path();
	if (parentPath != "/")
		parentPath += "/";
	return parentPath + name;
}

std::string volume_name_problem(const std::string& name)
{
	// the name is also the volume's root directory in the loader
	return entry_name_problem(name, YFS_DISK_NAME_LENGTH - 1);
}

// Keeps messages on one line and short: control characters, quotes and backslashes become \xHH,
// and names over 40 bytes are cut and end in "...". Bytes from 0x80 up pass unchanged, so UTF-8
// names stay legible.
std::string quote_name(const std::string& name)
{
	const size_t kShown = 40;
	std::string quoted = "\"";
	for (size_t i = 0; i < name.size() && i < kShown; i++) {
		// Without the cast, bytes from 0x80 up would be negative where char is signed and would be
		// taken for control characters.
		unsigned char c = (unsigned char)name[i];
		if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
			char hex[8];
			snprintf(hex, sizeof(hex), "\\x%02X", c);
			quoted += hex;
		} else {
			quoted += (char)c;
		}
	}
	if (name.size() > kShown)
		quoted += "...";
	return quoted + "\"";
}

SourceTree::SourceTree()
	:
	fMaxNameLength(kMaxNameLength)
{
	// The root has no name and does not go through _Add(). It takes the first slot of fEntries, so
	// the first added entry gets id 1.
	auto root = std::make_unique<Entry>();
	root->type = EntryType::Directory;
	root->permissions = 0755;
	fEntries.push_back(std::move(root));
}

// Does not check the name or look for a duplicate; callers do that first. The returned pointer
// stays valid as fEntries grows, because only the owning pointers move, not the entries.
Entry* SourceTree::_Add(Entry* parent, const std::string& name, EntryType type)
{
	auto entry = std::make_unique<Entry>();
	entry->name = name;
	entry->type = type;
	entry->parent = parent;
	// Read before the entry is appended, so the id equals its index in fEntries.
	entry->id = (int32_t)fEntries.size();
	if (entry->IsDirectory())
		entry->permissions = 0755;
	parent->children.push_back(entry.get());
	fEntries.push_back(std::move(entry));
	return fEntries.back().get();
}


// Gives microseconds since the epoch: 2 s and 500000000 ns become 2500000. The cast keeps the
// multiplication in 64 bits.
static int64_t modified_time_of(const struct stat& status)
{
	return (int64_t)status.st_mtim.tv_sec * 1000000
		+ status.st_mtim.tv_nsec / 1000;
}

bool SourceTree::_LoadHostDirectory(Entry* directory, const std::string& path)
{
	std::vector<std::string> names;
	if (!list_host_directory(path, &names, &fError)) {
		fprintf(stderr, "mkyfs: %s\n", fError.c_str());
		return false;
	}

	for (const std::string& name : names) {
		std::string childPath = path + "/" + name;
		struct stat status;
		// lstat() describes a link itself and not its target, so links are copied as links and one
		// that points to a directory above cannot cause endless recursion.
		if (lstat(childPath.c_str(), &status) != 0) {
			fprintf(stderr, "mkyfs: cannot stat %s: %s\n", childPath.c_str(),
				strerror(errno));
			return false;
		}
		std::string problem = entry_name_problem(name, fMaxNameLength);
		if (!problem.empty()) {
			fprintf(stderr, "mkyfs: %s: bad name: %s\n", childPath.c_str(),
				problem.c_str());
			return false;
		}

		Entry* entry;
		if (S_ISDIR(status.st_mode)) {
			entry = _Add(directory, name, EntryType::Directory);
			if (!_LoadHostDirectory(entry, childPath))
				return false;
		} else if (S_ISREG(status.st_mode)) {
			// The content is not read yet, so an unreadable file is caught here, before any volume
			// is written.
			if (!is_readable(childPath, &fError)) {
				fprintf(stderr, "mkyfs: %s\n", fError.c_str());
				return false;
			}
			entry = _Add(directory, name, EntryType::File);
			entry->content = ContentKind::HostFile;
			entry->hostPath = childPath;
			entry->size = (uint64_t)status.st_size;
		} else if (S_ISLNK(status.st_mode)) {
			std::string target;
			if (!read_host_link(childPath, &target, &fError)) {
				fprintf(stderr, "mkyfs: %s\n", fError.c_str());
				return false;
			}
			entry = _Add(directory, name, EntryType::Link);
			entry->target = target;
		} else {
			// Devices, sockets and the like are only reported, not treated as errors. The continue
			// is needed because no entry was made to take the attributes below.
			fprintf(stderr, "mkyfs: %s: skipped (not a file, directory or "
				"link)\n", childPath.c_str());
			continue;
		}
		entry->modifiedTime = modified_time_of(status);
		// The mask drops the file type bits, so 0100644 becomes 0644. Links get a fixed 0777 in
		// place of the host's mode.
		if (entry->type != EntryType::Link)
			entry->permissions = status.st_mode & 07777;
		else
			entry->permissions = 0777;
	}
	return true;
}

bool SourceTree::LoadHostDirectory(const std::string& path)
{
	struct stat status;
	// Unlike the walk below, this follows links, so SOURCE may itself be a link to a directory.
	if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
		fprintf(stderr, "mkyfs: %s is not a directory\n", path.c_str());
		return false;
	}
	Root()->modifiedTime = modified_time_of(status);
	Root()->permissions = status.st_mode & 07777;
	return _LoadHostDirectory(Root(), path);
}

// Finds the entry at a '/'-separated path below the root. With leafName
// given, the last component need not exist: its name and parent directory
// are returned, and with createParents missing directories on the way are
// made.
Entry* SourceTree::_Resolve(const std::string& path, bool createParents,
	std::string* leafName, Entry** parent)
{
	std::vector<std::string> components = split_path(path);

	Entry* current = Root();
	for (size_t i = 0; i < components.size(); i++) {
		bool last = i + 1 == components.size();
		const std::string& component = components[i];
		std::string problem = entry_name_problem(component, fMaxNameLength);
		if (!problem.empty()) {
			fError = "bad name " + quote_name(component) + ": " + problem;
			return nullptr;
		}
		// For "a/b/c" this returns the entry c, or null if there is none, with b as the parent. An
		// error also returns null but leaves *parent untouched, which is how callers tell the two
		// apart.
		if (last && leafName != nullptr) {
			*leafName = component;
			*parent = current;
			return current->Child(component);
		}
		Entry* child = current->Child(component);
		// Without leafName this applies to the last component too, so "many" creates its directory
		// when it is missing.
		if (child == nullptr && createParents)
			child = _Add(current, component, EntryType::Directory);
		if (child == nullptr) {
			fError = "no such entry: " + path;
			return nullptr;
		}
		if (!last && child->type != EntryType::Directory) {
			fError = "not a directory: " + child->Path();
			return nullptr;
		}
		current = child;
	}
	// Reached only when the path had no components, because the last one returns from inside the
	// loop.
	if (leafName != nullptr) {
		fError = "path names the root: " + path;
		return nullptr;
	}
	return current;
}



// Needs at least one word. On false the reason is in fError, and directories made while resolving
// the path remain in the tree.
bool SourceTree::_ParseLine(std::vector<std::string>& words,
	const std::vector<std::string>& rests, int64_t time)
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
		if (!parse_number(word, value, base)) {
			fError = "bad number \"" + word + "\"";
			return false;
		}
		return true;
	};

	if (command == "name") {
		if (!needs(2, 2))
			return false;
		fVolumeName = words[1];
		return true;
	}

	if (command == "key") {
		if (!needs(4, 4))
			return false;
		// Neither path is created on demand, so a key line has to come after the lines that make
		// its index and its target.
		Entry* index = _Resolve(words[1], false, nullptr, nullptr);
		Entry* target = _Resolve(words[3], false, nullptr, nullptr);
		if (index == nullptr || target == nullptr)
			return false;
		if (index->type != EntryType::Index) {
			fError = "not an index: " + words[1];
			return false;
		}
		// Only the length is checked here, not the characters, and a key that the index already
		// holds is added again.
		if (words[2].empty() || words[2].size() > fMaxNameLength) {
			fError = "bad key " + quote_name(words[2]) + ": a key has 1 to "
				+ std::to_string(fMaxNameLength) + " bytes";
			return false;
		}
		index->keys.emplace_back(words[2], target);
		return true;
	}

	if (command == "many") {
		uint64_t entries = 0, size = 0;
		if (!needs(4, 5) || !number(words[2], &entries, 0)
			|| (count == 5 && !number(words[4], &size, 0))) {
			return false;
		}
		Entry* directory = _Resolve(words[1], true, nullptr, nullptr);
		if (directory == nullptr)
			return false;
		if (directory->type != EntryType::Directory) {
			fError = "not a directory: " + words[1];
			return false;
		}
		for (uint64_t i = 0; i < entries; i++) {
			char suffix[24];
			// Five digits are a minimum: 7 gives "00007" and 100000 gives "100000". The buffer has
			// room for the 20 digits of the largest 64-bit number.
			snprintf(suffix, sizeof(suffix), "%05llu", (unsigned long long)i);
			std::string name = words[3] + suffix;
			std::string problem = entry_name_problem(name, fMaxNameLength);
			if (!problem.empty()) {
				fError = "bad name " + quote_name(name) + ": " + problem;
				return false;
			}
			if (directory->Child(name) != nullptr) {
				fError = "entry exists: " + directory->Child(name)->Path();
				return false;
			}
			Entry* file = _Add(directory, name, EntryType::File);
			file->content = ContentKind::Pattern;
			file->size = size;
			// The number as seed gives files of one "many" line different content even though
			// their sizes are equal.
			file->seed = i;
			file->modifiedTime = time;
		}
		return true;
	}

	static const char* const kEntryCommands[]
		= { "dir", "file", "text", "copy", "link", "index" };
	// Checked before the path is resolved, so that a mistyped command does not create directories.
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
	// parent starts as null and is set only when the path resolved up to its last component, so
	// null here means that fError holds a reason.
	if (parent == nullptr)
		return false;
	if (existing != nullptr) {
		// "dir" may repeat for a directory made on the way
		if (command == "dir" && existing->type == EntryType::Directory
			&& count <= 3) {
			// A repeated line without a mode sets the directory back to 0755.
			uint64_t mode = 0755;
			if (count == 3 && !number(words[2], &mode, 8))
				return false;
			existing->permissions = (uint32_t)mode & 07777;
			return true;
		}
		fError = "entry exists: " + existing->Path();
		return false;
	}
	if (parent->type != EntryType::Directory) {
		fError = "entries can only be added to plain directories";
		return false;
	}

	Entry* entry = nullptr;
	if (command == "dir") {
		uint64_t mode = 0755;
		if (!needs(2, 3) || (count == 3 && !number(words[2], &mode, 8)))
			return false;
		entry = _Add(parent, leaf, EntryType::Directory);
		entry->permissions = (uint32_t)mode & 07777;
	} else if (command == "index") {
		if (!needs(2, 2))
			return false;
		entry = _Add(parent, leaf, EntryType::Index);
		entry->permissions = 0700;
	} else if (command == "file") {
		uint64_t size = 0, seed = 0, mode = 0644;
		// needs() runs first so that the words read after it exist. Omitted words keep their
		// defaults, and the mode is read in base 8, so "644" means 0644.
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
		// the text is the raw rest of the line after the path
		std::string text;
		// Without text after the path an empty string is decoded, so the line is not refused for
		// its word count.
		if (!decode_text(rests.size() > 2 ? rests[2] : std::string(), text,
				fError)) {
			return false;
		}
		entry = _Add(parent, leaf, EntryType::File);
		entry->content = ContentKind::Text;
		entry->text = text;
		entry->size = text.size();
	} else if (command == "copy") {
		if (!needs(3, 3))
			return false;
		uint64_t size;
		if (!copied_file_size(words[2], &size, &fError))
			return false;
		entry = _Add(parent, leaf, EntryType::File);
		entry->content = ContentKind::HostFile;
		entry->hostPath = words[2];
		entry->size = size;
	} else if (command == "link") {
		if (!needs(3, 3))
			return false;
		entry = _Add(parent, leaf, EntryType::Link);
		entry->target = words[2];
		entry->permissions = 0777;
	}
	// Entries take the time of the description file, not the current time, so repeated runs give
	// them the same date.
	entry->modifiedTime = time;
	return true;
}

bool SourceTree::LoadDescription(const std::string& path)
{
	DescriptionFile description;
	std::string error;
	if (!description.Open(path, &error)) {
		fprintf(stderr, "mkyfs: %s\n", error.c_str());
		return false;
	}
	int64_t time = modified_time_of(description.Status());
	Root()->modifiedTime = time;

	// _ParseLine() leaves its reason in fError, which is therefore passed in beside the error
	// string that is printed below.
	bool parsed = description.ParseLines(fError, &error,
		[&](std::vector<std::string>& words,
			const std::vector<std::string>& rests) {
			return _ParseLine(words, rests, time);
		});
	if (!parsed)
		fprintf(stderr, "mkyfs: %s\n", error.c_str());
	return parsed;
}

}	// namespace mkyfs
