/*
 * Fills the tree with what this volume format adds to the shared entry tree: times in
 * microseconds, the volume name, and index directories with their keys. The two loaders hand over
 * to the base class and print its error, while the remaining methods are the overrides it works
 * through. The description's own modification time is kept in the tree and stamped on entries made
 * from it.
 */
#include "source_tree.h"

#include <stdio.h>
#include <sys/stat.h>

#include "yfs.h"

namespace mkyfs {

std::string volume_name_problem(const std::string& name)
{
	// the name is also the volume's root directory in the loader
	return entry_name_problem(name, YFS_DISK_NAME_LENGTH - 1);
}

static int64_t modified_time_of(const struct stat& status)
{
	// Nanoseconds are cut to whole microseconds: 2 s and 5000999 ns give 2005000.
	return (int64_t)status.st_mtim.tv_sec * 1000000
		+ status.st_mtim.tv_nsec / 1000;
}

bool SourceTree::HostEntry(Entry* entry, const std::string&,
	const struct stat& status)
{
	entry->modifiedTime = modified_time_of(status);
	// Only the root's mode is set here, reduced to the permission, set-id and sticky bits.
	if (entry == Root())
		entry->permissions = status.st_mode & 07777;
	return true;
}

bool SourceTree::SpecialHostFile(const std::string& path)
{
	fprintf(stderr, "mkyfs: %s: skipped (not a file, directory or link)\n",
		path.c_str());
	return true;
}

bool SourceTree::LoadHostDirectory(const std::string& path)
{
	std::string error;
	if (!LoadHostTree(path, &error)) {
		fprintf(stderr, "mkyfs: %s\n", error.c_str());
		return false;
	}
	return true;
}

void SourceTree::DescriptionOpened(const struct stat& status)
{
	// This must be stored before entries are made, since EntryMade copies it into each one it is
	// given.
	fDescriptionTime = modified_time_of(status);
	Root()->modifiedTime = fDescriptionTime;
}

// A false result has two meanings: with known set to false the word is not one of these, otherwise
// the line itself failed.
bool SourceTree::ParseOwnLine(std::vector<std::string>& words,
	const std::vector<std::string>&, bool* known)
{
	const std::string& command = words[0];
	if (command == "name") {
		if (!Needs(words, 2, 2))
			return false;
		fVolumeName = words[1];
		return true;
	}

	if (command == "key") {
		if (!Needs(words, 4, 4))
			return false;
		Entry* index = Resolve(words[1], false, nullptr, nullptr);
		Entry* target = Resolve(words[3], false, nullptr, nullptr);
		if (index == nullptr || target == nullptr)
			return false;
		if (index->type != EntryType::Index) {
			fError = "not an index: " + words[1];
			return false;
		}
		if (words[2].empty() || words[2].size() > fMaxNameLength) {
			fError = "bad key " + quote_name(words[2]) + ": a key has 1 to "
				+ std::to_string(fMaxNameLength) + " bytes";
			return false;
		}
		// The key keeps a pointer to its target, because inode numbers exist only once the layout
		// is planned. Repeated keys are simply appended and grouped later.
		index->keys.emplace_back(words[2], target);
		return true;
	}

	if (command == "index") {
		if (words.size() < 2) {
			fError = "\"index\" needs a path";
			return false;
		}
		std::string leaf;
		Entry* parent = nullptr;
		Entry* existing = Resolve(words[1], true, &leaf, &parent);
		// The parent decides success here; a null existing entry is the wanted outcome for a new
		// path.
		if (parent == nullptr)
			return false;
		if (existing != nullptr) {
			fError = "entry exists: " + existing->Path();
			return false;
		}
		if (!Needs(words, 2, 2))
			return false;
		Entry* entry = AddEntry(parent, leaf, EntryType::Index);
		entry->permissions = 0700;
		EntryMade(entry);
		return true;
	}

	*known = false;
	return false;
}

bool SourceTree::LoadDescription(const std::string& path)
{
	std::string error;
	if (!LoadDescriptionFile(path, &error)) {
		fprintf(stderr, "mkyfs: %s\n", error.c_str());
		return false;
	}
	return true;
}

}	// namespace mkyfs
