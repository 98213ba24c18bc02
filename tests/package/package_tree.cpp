/*
 * Reads a tree back through the node interface for comparison with expected values: one function
 * flattens it depth first into path strings, the other collects a file's bytes. Both close what
 * they open.
 */
#include "package_tree.h"

#include <loader_libc.h>


std::vector<std::string>
list_tree(Directory* directory, const std::string& prefix)
{
	std::vector<std::string> names;
	void* cookie;
	// A directory that cannot be opened leaves a line of its own, so the comparison fails visibly.
	if (directory->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return { "(cannot open " + prefix + ")" };

	Node* node;
	while (directory->GetNextNode(cookie, &node) == V_OK) {
		char name[256];
		node->GetName(name, sizeof(name));
		std::string path = prefix + name;
		int32 type = node->Type();
		if (BOOT_S_ISDIR(type)) {
			names.push_back(path + "/");
			std::vector<std::string> below
				= list_tree(static_cast<Directory*>(node), path + "/");
			names.insert(names.end(), below.begin(), below.end());
		} else if (BOOT_S_ISLNK(type)) {
			char target[1024];
			if (node->ReadLink(target, sizeof(target)) != V_OK)
				target[0] = '\0';
			names.push_back(path + " -> " + target);
		} else {
			names.push_back(path);
		}
		node->Release();
	}
	directory->Close(cookie);
	return names;
}


bool
read_node(Node* node, std::string* content, size_t readSize)
{
	void* cookie;
	if (node->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return false;

	content->clear();
	std::string buffer(readSize, '\0');
	bool ok = true;
	while (true) {
		// The bytes gathered so far are the next offset, so short reads are fine; 0 ends the file.
		ssize_t bytes = node->ReadAt(cookie, content->size(), &buffer[0],
			readSize);
		if (bytes < 0) {
			ok = false;
			break;
		}
		if (bytes == 0)
			break;
		content->append(buffer, 0, bytes);
	}
	node->Close(cookie);
	// A file that ends before or after its stated size counts as a failure.
	return ok && (off_t)content->size() == node->Size();
}
