/*
 * Helpers that walk, list and read loader nodes for the file-system tests. The walk holds one
 * reference at a time, trading the parent's for the child's at each step.
 */
#include "node_path.h"

#include <loader_libc.h>


Node*
find_node(Node* root, const std::string& path)
{
	if (root == nullptr)
		return nullptr;
	Node* current = root;
	current->Acquire();
	size_t position = 0;
	while (position < path.size()) {
		size_t end = path.find('/', position);
		if (end == std::string::npos)
			end = path.size();
		std::string name = path.substr(position, end - position);
		position = end + 1;
		// Empty names are skipped, so "a//b", "/a/b" and "a/b/" need no special handling.
		if (name.empty())
			continue;
		if ((current->Type() & BOOT_S_IFMT) != BOOT_S_IFDIR) {
			current->Release();
			return nullptr;
		}
		// The lookup's result already carries a reference, so the parent's can be dropped before
		// moving on.
		Node* next = static_cast<::Directory*>(current)->LookupDontTraverse(
			name.c_str());
		current->Release();
		if (next == nullptr)
			return nullptr;
		current = next;
	}
	return current;
}


std::vector<std::string>
list_directory(::Directory* directory, status_code* end)
{
	std::vector<std::string> names;
	void* cookie = nullptr;
	status_code status = directory->Open(&cookie, 0);
	if (status == V_OK) {
		char name[257];
		// bounded: a listing that does not end is a failure of its own
		for (int i = 0; i < 1000000; i++) {
			status = directory->GetNextEntry(cookie, name, sizeof(name));
			if (status != V_OK)
				break;
			names.push_back(name);
		}
		directory->Close(cookie);
	}
	if (end != nullptr)
		*end = status;
	return names;
}


bool
read_whole(Node* node, std::string* content)
{
	content->assign((size_t)node->Size(), '\0');
	// A short read or an error code differs from the size and gives false.
	ssize_t bytes = node->ReadAt(nullptr, 0, content->data(), content->size());
	return bytes == (ssize_t)content->size();
}
