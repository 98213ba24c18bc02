/*
 * What mkyfs puts on a volume: a tree of directories, files, symbolic links
 * and index directories, read from a host directory or from a description
 * file (the syntax is in `mkyfs --help`).
 */
#ifndef KAVRO_MKYFS_SOURCE_TREE_H
#define KAVRO_MKYFS_SOURCE_TREE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tree_input.h"

namespace mkyfs {

enum class EntryType { Directory, File, Link, Index };

// where a file's bytes come from
enum class ContentKind { None, HostFile, Pattern, Text };

struct Entry {
	std::string		name;
	EntryType		type = EntryType::File;
	uint32_t		permissions = 0644;
	int64_t			modifiedTime = 0;		// microseconds since 1970
	Entry*			parent = nullptr;
	int32_t			id = 0;					// position in SourceTree::entries

	ContentKind		content = ContentKind::None;
	uint64_t		size = 0;				// bytes of content (files)
	std::string		hostPath;				// HostFile
	uint64_t		seed = 0;				// Pattern
	std::string		text;					// Text

	std::string		target;					// links

	std::vector<Entry*>	children;			// directories, in no order

	// index directories: keys and the entries their values name; a key may
	// repeat (duplicate values)
	std::vector<std::pair<std::string, Entry*>> keys;

	bool IsDirectory() const
		{ return type == EntryType::Directory || type == EntryType::Index; }
	Entry* Child(const std::string& childName) const;
	std::string Path() const;
};

class SourceTree {
public:
	SourceTree();

	Entry* Root() const { return fEntries.front().get(); }
	const std::vector<std::unique_ptr<Entry>>& Entries() const
		{ return fEntries; }

	// The volume name a description asked for, or empty.
	const std::string& VolumeName() const { return fVolumeName; }

	// The longest name (and index key) allowed, kMaxNameLength unless a
	// test asks for the longest key the tree can hold.
	void SetMaxNameLength(size_t length) { fMaxNameLength = length; }

	// Both answer false after printing what went wrong.
	bool LoadHostDirectory(const std::string& path);
	bool LoadDescription(const std::string& path);

private:
	Entry* _Add(Entry* parent, const std::string& name, EntryType type);
	Entry* _Resolve(const std::string& path, bool createParents,
		std::string* leafName, Entry** parent);
	bool _LoadHostDirectory(Entry* directory, const std::string& path);
	bool _ParseLine(std::vector<std::string>& words,
		const std::vector<std::string>& rests, int64_t time);

	std::vector<std::unique_ptr<Entry>>	fEntries;
	std::string							fVolumeName;
	std::string							fError;
	size_t								fMaxNameLength;
};

// The same for a volume name, which is also the name of the root directory
// in the loader: 1 to 31 bytes, no '/' or NUL, not "." or "..".
std::string volume_name_problem(const std::string& name);

// A name for a message: quoted, escaped, long ones shortened.
std::string quote_name(const std::string& name);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_SOURCE_TREE_H
