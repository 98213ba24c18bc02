/*
 * Walking '/'-separated names from a loader node without following links,
 * as the file-system tests do on the volumes they mount.
 */
#ifndef KAVRO_TESTS_NODE_PATH_H
#define KAVRO_TESTS_NODE_PATH_H

#include <boot/vfs.h>

#include <string>

// The node at path below root, with a reference for the caller; null when a
// name is not found or a name before the last is no directory.
Node* find_node(Node* root, const std::string& path);

#endif
