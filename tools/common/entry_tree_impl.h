/* The templates of entry_tree.h; included by it only. */
#ifndef KAVRO_TOOLS_ENTRY_TREE_IMPL_H
#define KAVRO_TOOLS_ENTRY_TREE_IMPL_H

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "numbers.h"

namespace hosttree {

template <class E>
EntryTree<E>::EntryTree()
{
	// The root is entry 0 and the only one without a parent; Path() stops there, and its name
	// stays empty.
	auto root = std::make_unique<E>();
	root->type = EntryType::Directory;
	root->permissions = 0755;
	fEntries.push_back(std::move(root));
}

// Does not look for an entry of the same name; the description parsers do that first. A second one
// would be listed in children, while Child() would still find the first.
template <class E>
E* EntryTree<E>::AddEntry(E* parent, const std::string& name, EntryType type)
{
	auto entry = std::make_unique<E>();
	entry->name = name;
	entry->type = type;
	entry->parent = parent;
	// The id is the index the entry gets when it is pushed below. The pointers in parent and
	// children stay valid as fEntries grows, because the vector moves only the unique_ptrs.
	entry->id = (int32_t)fEntries.size();
	if (entry->IsDirectory())
		entry->permissions = 0755;
	else if (type == EntryType::Link)
		entry->permissions = 0777;
	// The name must be set by now, since AddChild uses it as the lookup key.
	parent->AddChild(entry.get());
	fEntries.push_back(std::move(entry));
	return fEntries.back().get();
}

template <class E>
bool EntryTree<E>::_NameProblem(const std::string& name)
{
	std::string problem = entry_name_problem(name, fMaxNameLength);
	if (problem.empty())
		return false;
	fError = "bad name " + quote_name(name) + ": " + problem;
	return true;
}

// With leafName given, null means either that the leaf is free or that the path failed. The caller
// tells them apart by *parent, which is set only once the leaf is reached. Without leafName,
// createParents makes the last component as well.
template <class E>
E* EntryTree<E>::Resolve(const std::string& path, bool createParents,
	std::string* leafName, E** parent)
{
	std::vector<std::string> components = split_path(path);

	E* current = Root();
	for (size_t i = 0; i < components.size(); i++) {
		bool last = i + 1 == components.size();
		const std::string& component = components[i];
		// Checked before the lookup, so "." and ".." are errors and not steps in the walk.
		if (_NameProblem(component))
			return nullptr;
		if (last && leafName != nullptr) {
			*leafName = component;
			*parent = current;
			return current->Child(component);
		}
		E* child = current->Child(component);
		if (child == nullptr && createParents)
			child = AddEntry(current, component, EntryType::Directory);
		if (child == nullptr) {
			fError = "no such entry: " + path;
			return nullptr;
		}
		// Only components on the way must be directories. The last may be of any type, so a caller
		// that needs a directory checks the result itself.
		if (!last && child->type != EntryType::Directory) {
			fError = "not a directory: " + child->Path();
			return nullptr;
		}
		current = child;
	}
	// Reached with leafName only when the path has no components, as with "/".
	if (leafName != nullptr) {
		fError = "path names the root: " + path;
		return nullptr;
	}
	return current;
}

template <class E>
bool EntryTree<E>::Needs(const std::vector<std::string>& words,
	size_t minimum, size_t maximum)
{
	// The message uses words[0], so the line must have at least one word; ParseLines skips the
	// empty ones.
	if (words.size() < minimum || words.size() > maximum) {
		fError = "wrong number of words for \"" + words[0] + "\"";
		return false;
	}
	return true;
}

template <class E>
bool EntryTree<E>::Number(const std::string& word, uint64_t* value, int base)
{
	if (!parse_number(word, value, base)) {
		fError = "bad number \"" + word + "\"";
		return false;
	}
	return true;
}

template <class E>
bool EntryTree<E>::Size(const std::string& word, uint64_t* value)
{
	if (!Number(word, value, 0))
		return false;
	// parse_number accepts the full unsigned range: "8589934592G" is 2^63, which parses but is one
	// byte too large here.
	if (*value > kMaxFileSize) {
		fError = "bad size \"" + word + "\": a file has at most 2^63 - 1 "
			"bytes";
		return false;
	}
	return true;
}

template <class E>
bool EntryTree<E>::Rest(const std::vector<std::string>& rests, size_t word,
	std::string* text)
{
	// A line that ends before the word gives an empty text, so "text /a" makes an empty file.
	return decode_text(rests.size() > word ? rests[word] : std::string(),
		*text, fError);
}

template <class E>
bool EntryTree<E>::ParseOwnLine(std::vector<std::string>&,
	const std::vector<std::string>&, bool* known)
{
	*known = false;
	return false;
}

template <class E>
bool EntryTree<E>::SpecialHostFile(const std::string& path)
{
	fError = path + " is not a file, directory or symbolic link";
	return false;
}

// "many /d 3 f 4K" makes /d/f00000, /d/f00001 and /d/f00002, each of 4096 bytes and with its
// number as the seed. The directory is created if needed. A name that is taken stops the loop, and
// the files made before it stay in the tree.
template <class E>
bool EntryTree<E>::_Many(const std::vector<std::string>& words)
{
	uint64_t entries = 0, size = 0;
	// Needs comes first because the other tests index words that may not exist.
	if (!Needs(words, 4, 5) || !Number(words[2], &entries, 0)
		|| (words.size() == 5 && !Size(words[4], &size))) {
		return false;
	}
	E* directory = Resolve(words[1], true, nullptr, nullptr);
	if (directory == nullptr)
		return false;
	if (directory->type != EntryType::Directory) {
		fError = "not a directory: " + words[1];
		return false;
	}
	for (uint64_t i = 0; i < entries; i++) {
		char suffix[24];
		// Five digits are a minimum: number 100000 takes six, so names never repeat. The longest
		// 64-bit number has 20 digits and fits the buffer.
		snprintf(suffix, sizeof(suffix), "%05llu", (unsigned long long)i);
		std::string name = words[3] + suffix;
		if (_NameProblem(name))
			return false;
		if (E* existing = directory->Child(name)) {
			fError = "entry exists: " + existing->Path();
			return false;
		}
		E* file = AddEntry(directory, name, EntryType::File);
		file->content = ContentKind::Pattern;
		file->size = size;
		file->seed = i;
		EntryMade(file);
	}
	return true;
}

template <class E>
bool EntryTree<E>::_ParseLine(std::vector<std::string>& words,
	const std::vector<std::string>& rests)
{
	const std::string& command = words[0];
	const size_t count = words.size();
	if (command == "many")
		return _Many(words);

	static const char* const kEntryCommands[]
		= { "dir", "file", "text", "copy", "link" };
	// The command is looked up before the path is touched, so an unknown word creates no
	// directories.
	if (std::find_if(std::begin(kEntryCommands), std::end(kEntryCommands),
			[&](const char* known) { return command == known; })
			== std::end(kEntryCommands)) {
		// Starts as true, so a tool's parser has to change it only for a word it does not know.
		bool known = true;
		bool ok = ParseOwnLine(words, rests, &known);
		if (!known)
			fError = "unknown command \"" + command + "\"";
		return ok && known;
	}
	if (count < 2) {
		fError = "\"" + command + "\" needs a path";
		return false;
	}

	std::string leaf;
	E* parent = nullptr;
	E* existing = Resolve(words[1], true, &leaf, &parent);
	// Resolve also returns null for a free name; only an unset parent means that it failed, with
	// fError already filled in.
	if (parent == nullptr)
		return false;
	if (existing != nullptr) {
		// "dir" may repeat for a directory made on the way
		if (command == "dir" && existing->type == EntryType::Directory
			&& count <= 3) {
			// "dir /a/b" makes /a with 0755, and a later "dir /a 700" changes it to 0700.
			// Repeating the line without a mode sets 0755 again.
			uint64_t mode = 0755;
			if (count == 3 && !Number(words[2], &mode, 8))
				return false;
			existing->permissions = (uint32_t)mode & 07777;
			return true;
		}
		fError = "entry exists: " + existing->Path();
		return false;
	}

	E* entry = nullptr;
	if (command == "dir") {
		uint64_t mode = 0755;
		// Here and in the branches below, the arguments are checked before AddEntry, so a bad line
		// adds no entry of its own. Directories that Resolve made on the way remain.
		if (!Needs(words, 2, 3) || (count == 3 && !Number(words[2], &mode, 8)))
			return false;
		entry = AddEntry(parent, leaf, EntryType::Directory);
		entry->permissions = (uint32_t)mode & 07777;
	} else if (command == "file") {
		uint64_t size = 0, seed = 0, mode = 0644;
		if (!Needs(words, 3, 5) || !Size(words[2], &size)
			|| (count >= 4 && !Number(words[3], &seed, 0))
			|| (count == 5 && !Number(words[4], &mode, 8))) {
			return false;
		}
		entry = AddEntry(parent, leaf, EntryType::File);
		entry->content = ContentKind::Pattern;
		entry->size = size;
		entry->seed = seed;
		entry->permissions = (uint32_t)mode & 07777;
	} else if (command == "text") {
		// the text is the raw rest of the line after the path
		std::string text;
		// Unlike the other commands there is no upper limit on words: "text /a x  # y" stores "x
		// # y", with both blanks and the '#'.
		if (!Rest(rests, 2, &text))
			return false;
		entry = AddEntry(parent, leaf, EntryType::File);
		entry->content = ContentKind::Text;
		entry->text = text;
		entry->size = text.size();
	} else if (command == "copy") {
		uint64_t size;
		// The size is taken now, while the content is only referred to by its host path.
		if (!Needs(words, 3, 3) || !copied_file_size(words[2], &size, &fError))
			return false;
		entry = AddEntry(parent, leaf, EntryType::File);
		entry->content = ContentKind::HostFile;
		entry->hostPath = words[2];
		entry->size = size;
	} else {
		if (!Needs(words, 3, 3))
			return false;
		entry = AddEntry(parent, leaf, EntryType::Link);
		// The target is stored as written and need not name an entry of the tree.
		entry->target = words[2];
	}
	EntryMade(entry);
	return true;
}

template <class E>
bool EntryTree<E>::LoadDescriptionFile(const std::string& path,
	std::string* error)
{
	DescriptionFile description;
	if (!description.Open(path, error))
		return false;
	// Comes before the parsing so that the tool knows the description's status when EntryMade is
	// called for the first entry.
	DescriptionOpened(description.Status());
	fError.clear();
	// fError is passed as the line error: the helpers called by _ParseLine write their message
	// there, and ParseLines puts the file name and line number in front of it.
	return description.ParseLines(fError, error,
		[&](std::vector<std::string>& words,
			const std::vector<std::string>& rests) {
			return _ParseLine(words, rests);
		});
}

// Depth first, each directory's names sorted, with a stack of the
// directories being listed in place of recursion.
template <class E>
bool EntryTree<E>::LoadHostTree(const std::string& path, std::string* error)
{
	struct stat status;
	// stat follows links, so the starting path itself may be a link to a directory.
	if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
		*error = path + " is not a directory";
		return false;
	}
	fError.clear();
	auto failed = [&]() {
		*error = fError;
		return false;
	};
	if (!HostEntry(Root(), path, status))
		return failed();

	// One directory being listed; next is the index of the first name not yet handled.
	struct Level {
		E*							directory;
		std::string					path;
		std::vector<std::string>	names;
		size_t						next = 0;
	};
	std::vector<Level> levels(1);
	levels.back().directory = Root();
	levels.back().path = path;
	if (!list_host_directory(path, &levels.back().names, &fError))
		return failed();

	while (!levels.empty()) {
		Level& level = levels.back();
		if (level.next == level.names.size()) {
			levels.pop_back();
			continue;
		}
		// The index advances before the entry is handled, so that after a subdirectory is finished
		// its parent goes on with the following name. With directory a holding x, and a file b
		// beside it, the entries are added as a, a/x, b.
		const std::string& name = level.names[level.next++];
		std::string childPath = level.path + "/" + name;
		E* directory = level.directory;
		// lstat keeps links as links; following them could walk the same directories without end.
		if (lstat(childPath.c_str(), &status) != 0) {
			fError = "cannot stat " + childPath + ": " + strerror(errno);
			return failed();
		}
		// The same rules as _NameProblem, but the message shows the whole host path.
		std::string problem = entry_name_problem(name, fMaxNameLength);
		if (!problem.empty()) {
			fError = childPath + ": bad name: " + problem;
			return failed();
		}

		E* entry;
		if (S_ISDIR(status.st_mode)) {
			entry = AddEntry(directory, name, EntryType::Directory);
		} else if (S_ISREG(status.st_mode)) {
			// Fails while the tree is being built, before anything relies on the file's content.
			if (!is_readable(childPath, &fError))
				return failed();
			entry = AddEntry(directory, name, EntryType::File);
			entry->content = ContentKind::HostFile;
			entry->hostPath = childPath;
			entry->size = (uint64_t)status.st_size;
		} else if (S_ISLNK(status.st_mode)) {
			std::string target;
			if (!read_host_link(childPath, &target, &fError))
				return failed();
			entry = AddEntry(directory, name, EntryType::Link);
			entry->target = target;
		} else {
			if (!SpecialHostFile(childPath))
				return failed();
			continue;
		}
		// Links keep the 0777 that AddEntry gave them.
		if (entry->type != EntryType::Link)
			entry->permissions = status.st_mode & 07777;
		// Called before the directory is listed, so a tool sees each directory before its
		// contents.
		if (!HostEntry(entry, childPath, status))
			return failed();
		if (entry->IsDirectory()) {
			// level is not used after this: the push may move it
			Level inner;
			inner.directory = entry;
			inner.path = childPath;
			if (!list_host_directory(childPath, &inner.names, &fError))
				return failed();
			levels.push_back(std::move(inner));
		}
	}
	return true;
}

}	// namespace hosttree

#endif	// KAVRO_TOOLS_ENTRY_TREE_IMPL_H
