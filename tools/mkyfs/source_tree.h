/*
 * What mkyfs puts on a volume: a tree of directories, files, symbolic links
 * and index directories, read from a host directory or from a description
 * file (the syntax is in `mkyfs --help`). The words shared with mkkpar are
 * parsed in tools/common (entry_tree.h); mkyfs adds "name", "index" and
 * "key".
 */
#ifndef KAVRO_MKYFS_SOURCE_TREE_H
#define KAVRO_MKYFS_SOURCE_TREE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "entry_tree.h"

namespace kavro_sign { class Signer; }

namespace mkyfs {

using namespace hosttree;

struct Entry : EntryBase<Entry> {
	int64_t			modifiedTime = 0;		// microseconds since 1970

	// index directories: keys and the entries their values name; a key may
	// repeat (duplicate values)
	std::vector<std::pair<std::string, Entry*>> keys;
};

class SourceTree : public EntryTree<Entry> {
public:
	// The volume name a description asked for, or empty.
	const std::string& VolumeName() const { return fVolumeName; }

	// Both answer false after printing what went wrong.
	bool LoadHostDirectory(const std::string& path);
	bool LoadDescription(const std::string& path);

	// Puts a detached signature NAME.sig beside every regular file NAME of
	// the tree (files whose names end in ".sig" are taken for signatures
	// and left unsigned; one already there for a signed file is replaced).
	// False with one line in error.
	bool AddSignatures(kavro_sign::Signer& signer, std::string* error);

protected:
	bool ParseOwnLine(std::vector<std::string>& words,
		const std::vector<std::string>& rests, bool* known) override;
	void DescriptionOpened(const struct stat& status) override;
	void EntryMade(Entry* entry) override
		{ entry->modifiedTime = fDescriptionTime; }
	bool HostEntry(Entry* entry, const std::string& path,
		const struct stat& status) override;
	bool SpecialHostFile(const std::string& path) override;

private:
	std::string		fVolumeName;
	int64_t			fDescriptionTime = 0;
};

// The same for a volume name, which is also the name of the root directory
// in the loader: 1 to 31 bytes, no '/' or NUL, not "." or "..".
std::string volume_name_problem(const std::string& name);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_SOURCE_TREE_H
