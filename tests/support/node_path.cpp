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
		if (name.empty())
			continue;
		if ((current->Type() & BOOT_S_IFMT) != BOOT_S_IFDIR) {
			current->Release();
			return nullptr;
		}
		Node* next = static_cast<::Directory*>(current)->LookupDontTraverse(
			name.c_str());
		current->Release();
		if (next == nullptr)
			return nullptr;
		current = next;
	}
	return current;
}
