/* Reading a mounted package tree back through the loader's nodes. */
#ifndef KAVRO_TESTS_PACKAGE_TREE_H
#define KAVRO_TESTS_PACKAGE_TREE_H

#include <boot/vfs.h>

#include <string>
#include <vector>

// Every entry below the directory in listing order, as "path" for files
// and directories and "path -> target" for links, directories with a
// trailing "/".
std::vector<std::string> list_tree(Directory* directory,
	const std::string& prefix = "");
// A whole file through Open/ReadAt/Close in pieces of readSize bytes.
bool read_node(Node* node, std::string* content, size_t readSize = 65536);

#endif
