/*
 * Walking '/'-separated names from a loader node without following links,
 * listing directories and reading files, as the file-system tests do on the
 * volumes they mount.
 */
#ifndef KAVRO_TESTS_NODE_PATH_H
#define KAVRO_TESTS_NODE_PATH_H

#include <boot/vfs.h>

#include <string>
#include <vector>

// The node at path below root, with a reference for the caller; null when a
// name is not found or a name before the last is no directory.
Node* find_node(Node* root, const std::string& path);

// The names a directory lists, in order, through its own cookie; end gets
// the status that ended the listing.
std::vector<std::string> list_directory(::Directory* directory,
	status_code* end = nullptr);

// Reads a whole node through its ReadAt (the loader's view of a file).
bool read_whole(Node* node, std::string* content);

#endif
