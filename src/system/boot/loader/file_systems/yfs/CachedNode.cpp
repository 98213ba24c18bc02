// Reading one tree node at a time into a block buffer.
#include "BPlusTree.h"

#include <stdio.h>
#include <stdlib.h>

#include "tree_errors.h"

namespace YFS {

CachedNode::CachedNode(BPlusTree* tree)
	:
	fTree(tree),
	fNode(nullptr),
	fOffset(0),
	fBlockNumber(0),
	fWritable(false),
	fBlock(nullptr)
{
}


CachedNode::~CachedNode()
{
	free(fBlock);
}


void
CachedNode::Unset()
{
	fNode = nullptr;
}


// Offset 0 holds the tree header, so a link to it is refused.
bool
CachedNode::_IsValidLink(off_t link) const
{
	if (link == YFS_BPLUSTREE_NULL)
		return true;
	return link > 0 && link <= fTree->_LastNodeOffset();
}


// Reads the one block that holds the offset and points fNode into fBlock, so a node returned
// earlier is overwritten by the next call.
const bplustree_node*
CachedNode::InternalSetTo(void* transaction, off_t offset)
{
	fNode = nullptr;
	fOffset = offset;

	Stream* stream = fTree->fStream;
	if (offset < 0 || offset >= stream->Size())
		return nullptr;

	block_run run;
	off_t runOffset;
	if (stream->FindBlockRun(offset, run, runOffset) != V_OK) {
		REPORT_TREE_ERROR();
		return nullptr;
	}

	Volume& volume = stream->GetVolume();
	const uint32 blockSize = volume.BlockSize();
	// With 2048-byte blocks and 1024-byte nodes, offset 5120 in a run starting at 0 lies 2 blocks
	// in, at byte 1024, and the node ends exactly at the block's end.
	off_t blocks = (offset - runOffset) / blockSize;
	off_t inBlock = (offset - runOffset) % blockSize;
	// before the header is known, only the header has to fit
	uint32 needed = fTree->fNodeSize > 0
		? (uint32)fTree->fNodeSize : sizeof(bplustree_header);
	// Only one block is buffered, so a node that crosses a block boundary cannot be served.
	if (blocks >= run.length || inBlock + needed > blockSize) {
		REPORT_TREE_ERROR();
		return nullptr;
	}
	fBlockNumber = volume.ToBlock(run) + blocks;

	if (fBlock == nullptr) {
		fBlock = (uint8*)malloc(blockSize);
		if (fBlock == nullptr) {
			REPORT_TREE_ERROR();
			return nullptr;
		}
	}
	if (volume.ReadBlocks(fBlockNumber, 1, fBlock) != V_OK) {
		REPORT_TREE_ERROR();
		return nullptr;
	}

	fNode = (const bplustree_node*)(fBlock + inBlock);
	return fNode;
}


status_code
CachedNode::SetTo(off_t offset, const bplustree_node** _node, bool check)
{
	*_node = nullptr;
	if (fTree == nullptr || fTree->fStream == nullptr)
		RETURN_TREE_ERROR(V_BAD_VALUE);

	int64 nodeSize = fTree->fNodeSize;
	// The size test comes first because the modulo would divide by zero while the size is 0.
	// Offset 0 is left to SetToHeader().
	if (nodeSize <= 0 || offset <= 0 || offset > fTree->_LastNodeOffset()
		|| offset % nodeSize != 0) {
		RETURN_TREE_ERROR(V_BAD_VALUE);
	}

	// no node (beyond the stream, unreadable): callers test the node
	if (InternalSetTo(nullptr, offset) == nullptr)
		return V_OK;

	// Without check, the caller gets the node with its links and End() untested.
	if (check) {
		const bplustree_node* node = fNode;
		if (!_IsValidLink(node->left_link) || !_IsValidLink(node->right_link)
			|| !_IsValidLink(node->overflow_link)
			|| node->End() > (uint32)nodeSize) {
			dprintf("yfs: invalid node [%p] read from offset %ld (block %ld), "
				"inode at %ld\n", node, (long)offset, (long)fBlockNumber,
				(long)fTree->fStream->ID());
			fNode = nullptr;
			return V_BAD_DATA;
		}
	}

	*_node = fNode;
	return V_OK;
}


// Null stands for a refused offset, a failed check and an unreadable node alike; the other
// overload tells them apart by status.
const bplustree_node*
CachedNode::SetTo(off_t offset, bool check)
{
	const bplustree_node* node;
	if (SetTo(offset, &node, check) != V_OK)
		return nullptr;
	return node;
}


// Bypasses SetTo(), which refuses offset 0 and needs a known node size. The result points at the
// tree header, despite its type.
const bplustree_node*
CachedNode::SetToHeader()
{
	if (fTree == nullptr || fTree->fStream == nullptr)
		return nullptr;
	const bplustree_node* node = InternalSetTo(nullptr, 0);
	if (node == nullptr)
		REPORT_TREE_ERROR();
	return node;
}

}	// namespace YFS
