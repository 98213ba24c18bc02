// Reading the on-disk tree header and nodes.
#include <support/types.h>

#include "yfs.h"

namespace YFS {

bool
bplustree_header::IsValid() const
{
	if (magic != YFS_BPLUSTREE_MAGIC)
		return false;
	// offsets are checked against the node size below
	if (node_size < sizeof(bplustree_node))
		return false;
	if (root_node % (int64)node_size != 0)
		return false;

	// the last node starts at max_size - node_size (none if negative)
	int64 lastNode = max_size < (int64)node_size
		? 0 : max_size - (int64)node_size;
	if (root_node != YFS_BPLUSTREE_NULL
		&& (root_node <= 0 || root_node > lastNode)) {
		return false;
	}
	if (free_node != YFS_BPLUSTREE_NULL
		&& (free_node <= 0 || free_node > lastNode)) {
		return false;
	}
	return true;
}


const uint8_t*
bplustree_node::KeyAt(int32_t index, uint16_t* length) const
{
	// key_count itself is one past the last key: its end would be read from
	// the value array
	if (index < 0 || index >= all_key_count)
		return nullptr;

	uint16 start = index == 0 ? 0 : KeyEndAt(index - 1);
	*length = (uint16)(KeyEndAt(index) - start);
	return Keys() + start;
}


uint8_t
bplustree_node::CountDuplicates(int64_t link, bool fragment) const
{
	if (fragment)
		return (uint8)WordAt(8 * yfs_fragment_index(link));
	return (uint8)WordAt(2);
}


int64_t
bplustree_node::DuplicateAt(int64_t link, bool fragment, uint16_t index) const
{
	if (fragment)
		return WordAt(8 * yfs_fragment_index(link) + 1 + index);
	return WordAt(3 + index);
}

}	// namespace YFS
