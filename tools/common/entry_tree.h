/*
 * The entry tree mkyfs and mkkpar build, and the part of the description
 * language they share: "dir", "file", "text", "copy", "link" and "many"
 * lines, host directories walked into the tree, and the checks and messages
 * that go with them. Each tool derives its entry from EntryBase and its tree
 * from EntryTree, and adds only its own words (ParseOwnLine) and what it
 * keeps of a host entry (HostEntry).
 *
 * Trees may be as deep and as wide as the input: nothing here recurses, and
 * a child is found by name in constant time, so that building a tree of n
 * entries takes time linear in n.
 */
#ifndef KAVRO_TOOLS_ENTRY_TREE_H
#define KAVRO_TOOLS_ENTRY_TREE_H

#include <stdint.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "description_words.h"
#include "tree_input.h"

namespace hosttree {

enum class EntryType { Directory, File, Link, Index };

// where a file's bytes come from
enum class ContentKind { None, HostFile, Pattern, Text };

// Sizes are stored as signed 64-bit numbers on both formats.
const uint64_t kMaxFileSize = UINT64_C(0x7FFFFFFFFFFFFFFF);

template <class E>
struct EntryBase {
	std::string		name;
	EntryType		type = EntryType::File;
	uint32_t		permissions = 0644;
	E*				parent = nullptr;
	int32_t			id = 0;					// position in the tree's entries

	ContentKind		content = ContentKind::None;
	uint64_t		size = 0;				// bytes of content (files)
	std::string		hostPath;				// HostFile
	uint64_t		seed = 0;				// Pattern
	std::string		text;					// Text

	std::string		target;					// links

	std::vector<E*>	children;				// directories, in the order added

	bool IsDirectory() const
		{ return type == EntryType::Directory || type == EntryType::Index; }

	E* Child(const std::string& childName) const
	{
		auto found = fChildren.find(childName);
		return found != fChildren.end() ? found->second : nullptr;
	}

	// "/" for the root
	std::string Path() const
	{
		std::vector<const EntryBase*> chain;
		for (const EntryBase* entry = this; entry->parent != nullptr;
				entry = entry->parent) {
			chain.push_back(entry);
		}
		if (chain.empty())
			return "/";
		std::string path;
		for (size_t i = chain.size(); i-- > 0;)
			path += "/" + chain[i]->name;
		return path;
	}

	void AddChild(E* child)
	{
		children.push_back(child);
		fChildren.emplace(child->name, child);
	}

private:
	std::unordered_map<std::string, E*>	fChildren;
};

template <class E>
class EntryTree {
public:
	EntryTree();
	virtual ~EntryTree() = default;

	E* Root() const { return fEntries.front().get(); }
	const std::vector<std::unique_ptr<E>>& Entries() const
		{ return fEntries; }

	// The longest name allowed, kMaxNameLength unless the tool allows more.
	void SetMaxNameLength(size_t length) { fMaxNameLength = length; }

	// Both answer false with one line in error (a description's with its
	// file name and line number).
	bool LoadHostTree(const std::string& path, std::string* error);
	bool LoadDescriptionFile(const std::string& path, std::string* error);

protected:
	E* AddEntry(E* parent, const std::string& name, EntryType type);
	// Finds the entry at a '/'-separated path below the root. With leafName
	// given, the last component need not exist: its name and parent
	// directory are returned, and with createParents missing directories on
	// the way are made.
	E* Resolve(const std::string& path, bool createParents,
		std::string* leafName, E** parent);

	// helpers of the line parsers: false with fError set
	bool Needs(const std::vector<std::string>& words, size_t minimum,
		size_t maximum);
	bool Number(const std::string& word, uint64_t* value, int base);
	bool Size(const std::string& word, uint64_t* value);
	// the raw rest of the line from word `word` on, escapes decoded
	bool Rest(const std::vector<std::string>& rests, size_t word,
		std::string* text);

	// A line whose first word the shared language does not know: false
	// with *known false for a word the tool does not know either.
	virtual bool ParseOwnLine(std::vector<std::string>& words,
		const std::vector<std::string>& rests, bool* known);
	// Called when a description has been opened, and for every entry a
	// description line made, so that the tool can give it the
	// description's time.
	virtual void DescriptionOpened(const struct stat&) {}
	virtual void EntryMade(E*) {}
	// What the tool keeps of a host entry beyond its type, name and
	// content; the root's status comes with entry == Root(). False with
	// fError set.
	virtual bool HostEntry(E*, const std::string&, const struct stat&)
		{ return true; }
	// A host device, FIFO or socket: true to skip it (the tool may warn),
	// false with fError set to fail.
	virtual bool SpecialHostFile(const std::string& path);

	std::vector<std::unique_ptr<E>>	fEntries;
	std::string						fError;
	size_t							fMaxNameLength = kMaxNameLength;

private:
	bool _ParseLine(std::vector<std::string>& words,
		const std::vector<std::string>& rests);
	bool _Many(const std::vector<std::string>& words);
	bool _NameProblem(const std::string& name);
};

}	// namespace hosttree

#include "entry_tree_impl.h"

#endif	// KAVRO_TOOLS_ENTRY_TREE_H
