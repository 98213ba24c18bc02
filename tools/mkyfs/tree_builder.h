/*
 * Builds the B+tree of a directory: the whole stream, header at offset 0 and
 * nodes at multiples of the node size. Leaves come first, in key order and
 * linked left and right, then each inner level, the root last, then the
 * containers of duplicate values.
 */
#ifndef KAVRO_MKYFS_TREE_BUILDER_H
#define KAVRO_MKYFS_TREE_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace mkyfs {

// one key and its values; more than one value only in trees that allow
// duplicates
struct TreeKey {
	std::string				key;
	std::vector<int64_t>	values;
};

struct TreeNodeInfo {
	int64_t		offset;
	const char*	kind;			// "leaf", "inner", "duplicate", "fragment"
	uint32_t	level;			// 0 for leaves
	uint32_t	keyCount;		// values, for duplicate containers
};

struct TreeOptions {
	uint32_t	nodeSize = 1024;
	// values per duplicate node and at most per fragment; 0 = as many as
	// fit (seven in a fragment)
	uint32_t	duplicatesPerNode = 0;
};

struct TreeImage {
	std::vector<uint8_t>		bytes;
	std::vector<TreeNodeInfo>	nodes;
	uint32_t					levels = 0;
};

// Keys must be sorted in byte order and unique. False with the reason in
// error when a key does not fit into a node.
bool build_tree(const std::vector<TreeKey>& keys, const TreeOptions& options,
	TreeImage* image, std::string* error);

// How the tree code orders keys: as unsigned bytes, a prefix first.
bool tree_key_less(const std::string& a, const std::string& b);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_TREE_BUILDER_H
