/*
 * Turns absolute path text into a node of the mounted volumes. inspect_resolve() picks a base
 * directory and looks up the rest of the path from there; a root set with inspect_set_root() comes
 * before every other choice. The two setters store bare pointers without taking a reference, so
 * the root and the boot volume must stay alive while lookups use them.
 */
#include "inspect_paths.h"

#include <loader_libc.h>

#include <string.h>

#include <boot/BootVolume.h>

namespace {

BootVolume* sBootVolume = nullptr;
Directory* sRoot = nullptr;

const size_t kMaxPath = 1024;


// "/@N" or "/@N/...": the volume of partition N and the rest of the path
status_code split_partition_path(const std::string& path, Directory** _base,
	std::string* rest)
{
	size_t end = 2;
	while (end < path.size() && path[end] >= '0' && path[end] <= '9')
		end++;
	// N needs one to six digits, which also keeps atoi() within int, and only a slash or the end
	// may follow. "/@12/a" stops at end 4 and gives index 12 and rest "a"; "/@12x" is not found.
	if (end == 2 || end - 2 > 6 || (end < path.size() && path[end] != '/'))
		return V_ENTRY_NOT_FOUND;
	int index = atoi(path.substr(2, end - 2).c_str());
	boot::Partition* partition = inspect_partition_at(index);
	Directory* volume = partition != nullptr ? inspect_volume_of(partition)
		: nullptr;
	if (volume == nullptr)
		return V_ENTRY_NOT_FOUND;
	*_base = volume;
	*rest = end < path.size() ? path.substr(end + 1) : "";
	return V_OK;
}


status_code node_for(Directory* base, const std::string& path, Node** _node)
{
	// The terminating zero needs room too, so the longest path accepted has 1023 bytes.
	if (path.size() >= kMaxPath)
		return V_NAME_TOO_LONG;
	char buffer[kMaxPath];
	boot_strlcpy(buffer, path.c_str(), sizeof(buffer));
	return get_node_for_path(base, buffer, _node);
}

}	// namespace


void inspect_set_root(Directory* root)
{
	sRoot = root;
}


void inspect_set_boot_volume(BootVolume* volume)
{
	sBootVolume = volume;
}


bool inspect_enters_package(Directory* directory, const char* name)
{
	return sBootVolume != nullptr && sBootVolume->IsPackaged()
		&& directory == sBootVolume->RootDirectory()
		&& strcmp(name, "system") == 0;
}


// The key stays the same throughout a volume and changes in two places: an entry of gRoot starts a
// new key with its own name, and entering the package adds a suffix. From key "boot", "system"
// gives "boot/system package".
std::string inspect_walk_key(Directory* directory, const std::string& key,
	const char* name)
{
	if (directory == gRoot)
		return name;
	if (inspect_enters_package(directory, name))
		return key + "/system package";
	return key;
}


Node* inspect_entry_node(Directory* directory, const char* name)
{
	if (inspect_enters_package(directory, name)) {
		Directory* system = sBootVolume->SystemDirectory();
		// The caller gets a reference of its own to release, apart from the one the boot volume
		// relies on.
		system->Acquire();
		return system;
	}
	return directory->LookupDontTraverse(name);
}


boot::Partition* inspect_partition_at(int index)
{
	int count = 0;
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		// Counting starts at 1 and passes over partitions without a file system: if only the first
		// and third have one, index 2 is the third. Index 0 matches nothing.
		if (partition->IsFileSystem() && ++count == index)
			return partition;
	}
	return nullptr;
}


Directory* inspect_volume_of(boot::Partition* partition)
{
	void* cookie;
	if (gRoot->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return nullptr;
	Directory* found = nullptr;
	Node* node;
	while (found == nullptr && gRoot->GetNextNode(cookie, &node) == V_OK) {
		Directory* volume = static_cast<Directory*>(node);
		boot::Partition* owner;
		if (gRoot->GetPartitionFor(volume, &owner) == V_OK
			&& owner == partition) {
			// This reference goes to the caller, who must release the volume; inspect_resolve()
			// does so at its end.
			volume->Acquire();
			found = volume;
		}
	}
	gRoot->Close(cookie);
	return found;
}


status_code inspect_resolve(const std::string& path, bool followLast,
	Node** _node)
{
	if (path.empty() || path[0] != '/')
		return V_BAD_VALUE;

	Directory* base;
	std::string rest;
	// "/boot//system" is "/boot/system" too
	std::string normalised;
	for (char c : path) {
		if (c != '/' || normalised.empty() || normalised.back() != '/')
			normalised += c;
	}
	// Each branch that goes on leaves base with a reference held, which the one Release() at the
	// end gives back.
	if (sRoot != nullptr) {
		sRoot->Acquire();
		base = sRoot;
		rest = path.substr(1);
	} else if (path.compare(0, 2, "/@") == 0) {
		status_code status = split_partition_path(path, &base, &rest);
		if (status != V_OK)
			return status;
	} else if (sBootVolume != nullptr && sBootVolume->IsPackaged()
		&& (normalised == "/boot/system" || normalised == "/boot/system/"
			|| normalised.compare(0, 13, "/boot/system/") == 0)) {
		base = sBootVolume->SystemDirectory();
		base->Acquire();
		// "/boot/system/" is 13 characters long, so "/boot/system/apps" leaves "apps", and the
		// directory itself, with or without its slash, leaves an empty rest.
		rest = normalised.size() > 13 ? normalised.substr(13) : "";
	} else {
		gRoot->Acquire();
		base = gRoot;
		rest = path.substr(1);
	}

	// trailing slashes belong to the last component
	while (!rest.empty() && rest.back() == '/')
		rest.pop_back();
	size_t slash = rest.rfind('/');
	std::string name = slash == std::string::npos ? rest
		: rest.substr(slash + 1);
	status_code status;
	// An empty name means the base directory itself, which has no parent here to look it up in.
	if (followLast || name.empty()) {
		status = node_for(base, rest, _node);
	} else {
		Node* parent;
		// Only the part before the last slash is resolved as a path. For "a/b/link" that is "a/b",
		// and "link" is then looked up in it without being followed, so the caller gets the link
		// itself.
		status = node_for(base,
			slash == std::string::npos ? "" : rest.substr(0, slash), &parent);
		if (status == V_OK) {
			if (!BOOT_S_ISDIR(parent->Type())) {
				status = V_NOT_A_DIRECTORY;
			} else {
				Node* node = static_cast<Directory*>(parent)
					->LookupDontTraverse(name.c_str());
				if (node == nullptr)
					status = V_ENTRY_NOT_FOUND;
				else
					*_node = node;
			}
			parent->Release();
		}
	}
	base->Release();
	return status;
}
