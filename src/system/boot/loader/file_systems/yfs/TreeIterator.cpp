// Enumerating a tree's keys in order, duplicate values included.
#include "BPlusTree.h"

#include <stdio.h>
#include <string.h>

#include "tree_errors.h"

namespace YFS {

TreeIterator::TreeIterator(BPlusTree* tree)
	:
	fTree(tree),
	fNodeOffset(YFS_BPLUSTREE_NULL),
	fKeyIndex(0),
	fDuplicateLink(YFS_BPLUSTREE_NULL),
	fDuplicateIndex(0),
	fDuplicateCount(0),
	fInFragment(false),
	fDirection(0),
	fLastKeyLength(0),
	fHasLastKey(false)
{
}


status_code
TreeIterator::Goto(int8 to)
{
	if (fTree == nullptr || fTree->fStream == nullptr)
		RETURN_TREE_ERROR(V_BAD_VALUE);
	if (fTree->fStatus != V_OK)
		return fTree->fStatus;

	CachedNode cached(fTree);
	off_t offset = fTree->fHeader.root_node;
	LinkWalk descent;
	descent.Start(offset, fTree->MaxNodeCount());
	while (true) {
		const bplustree_node* node = cached.SetTo(offset, true);
		if (node == nullptr)
			break;

		if (node->IsLeaf()) {
			fNodeOffset = offset;
			fKeyIndex = to == BPLUSTREE_BEGIN ? -1 : node->all_key_count;
			fDuplicateLink = YFS_BPLUSTREE_NULL;
			fDirection = 0;
			fHasLastKey = false;
			return V_OK;
		}

		off_t next;
		if (to == BPLUSTREE_END || node->all_key_count == 0) {
			next = node->overflow_link;
		} else {
			if (node->all_key_length > fTree->fNodeSize
				|| node->End() > (uint32)fTree->fNodeSize) {
				RETURN_TREE_ERROR(V_ERROR);
			}
			next = node->ValueAt(0);
		}
		if (next == offset || !descent.Step(next))
			break;
		offset = next;
	}

	dprintf("yfs: %s fails\n", "Goto");
	RETURN_TREE_ERROR(V_ERROR);
}


// The number of values a container can hold, or 0 if it does not fit the node. In a node of 1024
// bytes, fragment 15 ends at 1024 and holds 7 values, while fragment 16 would end at 1088 and
// yields 0; a duplicate node holds (1024 - 24) / 8 = 125.
uint16
TreeIterator::_DuplicateCapacity(off_t link, bool fragment) const
{
	uint32 nodeSize = (uint32)fTree->fNodeSize;
	if (fragment) {
		uint32 end = (yfs_fragment_index(link) + 1) * YFS_FRAGMENT_SIZE;
		return end <= nodeSize ? YFS_NUM_FRAGMENT_VALUES : 0;
	}
	if (nodeSize < YFS_DUPLICATE_NODE_HEADER)
		return 0;
	return (uint16)((nodeSize - YFS_DUPLICATE_NODE_HEADER) / 8);
}


// The next value of the duplicate list being walked, if there is one.
bool
TreeIterator::_NextDuplicate(CachedNode& cached, off_t* value,
	uint16* duplicate)
{
	// A fragment has no successor, so its last value ends the list. A duplicate node may continue
	// through its right link.
	if (fInFragment && fDuplicateIndex >= fDuplicateCount)
		return false;

	const bplustree_node* node = cached.SetTo(yfs_link_offset(fDuplicateLink),
		false);
	if (node == nullptr)
		return false;

	if (!fInFragment && fDuplicateIndex >= fDuplicateCount) {
		off_t next = node->right_link;
		if (next == YFS_BPLUSTREE_NULL || !fDuplicateWalk.Step(next))
			return false;
		node = cached.SetTo(next, false);
		if (node == nullptr)
			return false;
		// The link is rebuilt with the node type because the next call finds the container through
		// it; the count is checked against the new node before a value is read.
		fDuplicateLink = yfs_make_link(YFS_DUPLICATE_NODE, next);
		fDuplicateCount = node->CountDuplicates(fDuplicateLink, false);
		fDuplicateIndex = 0;
		if (fDuplicateCount > _DuplicateCapacity(fDuplicateLink, false))
			return false;
	}
	if (fDuplicateIndex >= fDuplicateCount)
		return false;

	if (value != nullptr) {
		*value = node->DuplicateAt(fDuplicateLink, fInFragment,
			fDuplicateIndex);
	}
	fDuplicateIndex++;
	if (duplicate != nullptr)
		*duplicate = BPLUSTREE_MORE_DUPLICATES;
	return true;
}


// Copies a key with its terminator. Every key gets one: callers such as a
// directory's listing take the buffer as a string, whatever the tree's key
// type; a string key too long for a buffer of a whole key's size is cut.
status_code
TreeIterator::_CopyKey(const uint8* keyData, uint16 length, void* key,
	uint16* keyLength, uint16 maxLength) const
{
	uint32 needed = length + 1U;
	if (maxLength < needed) {
		if (!fTree->HasStringKeys() || maxLength < YFS_MAX_KEY_LENGTH)
			return V_BUFFER_OVERFLOW;
		length = maxLength - 1;
	}
	memcpy(key, keyData, length);
	((char*)key)[length] = '\0';
	if (keyLength != nullptr)
		*keyLength = length;
	return V_OK;
}


// The key of the current leaf entry once more, for a further value of its
// duplicate list.
status_code
TreeIterator::_CopyCurrentKey(CachedNode& cached, void* key,
	uint16* keyLength, uint16 maxLength)
{
	const bplustree_node* node = cached.SetTo(fNodeOffset, true);
	if (node == nullptr)
		RETURN_TREE_ERROR(V_ERROR);
	uint16 length;
	const uint8* keyData = fTree->_CheckedKeyAt(node, fKeyIndex, &length);
	if (keyData == nullptr)
		RETURN_TREE_ERROR(V_BAD_DATA);
	return _CopyKey(keyData, length, key, keyLength, maxLength);
}


status_code
TreeIterator::Traverse(int8 direction, void* key, uint16* keyLength,
	uint16 maxLength, off_t* value, uint16* duplicate)
{
	if (fTree == nullptr)
		return V_INTERRUPTED;
	if (fNodeOffset == YFS_BPLUSTREE_NULL
		&& Goto(direction == BPLUSTREE_FORWARD
			? BPLUSTREE_BEGIN : BPLUSTREE_END) != V_OK) {
		RETURN_TREE_ERROR(V_ERROR);
	}

	CachedNode cached(fTree);
	if (fDuplicateLink != YFS_BPLUSTREE_NULL) {
		off_t link = fDuplicateLink;
		uint16 index = fDuplicateIndex;
		uint16 count = fDuplicateCount;
		LinkWalk walk = fDuplicateWalk;
		off_t next;
		uint16 marker;
		if (_NextDuplicate(cached, &next, &marker)) {
			status_code status = _CopyCurrentKey(cached, key, keyLength,
				maxLength);
			if (status != V_OK) {
				// the value stays for the next call
				fDuplicateLink = link;
				fDuplicateIndex = index;
				fDuplicateCount = count;
				fDuplicateWalk = walk;
				return status;
			}
			if (value != nullptr)
				*value = next;
			if (duplicate != nullptr)
				*duplicate = marker;
			return V_OK;
		}
		fDuplicateLink = YFS_BPLUSTREE_NULL;
	}

	// a walk along the siblings is bounded per direction
	if (direction != fDirection) {
		fDirection = direction;
		fSiblingWalk.Start(fNodeOffset, fTree->MaxNodeCount());
	}

	// an entry that cannot be delivered is left for the next call, and so is
	// the step to its leaf
	off_t savedNodeOffset = fNodeOffset;
	int32 savedKeyIndex = fKeyIndex;
	LinkWalk savedSiblingWalk = fSiblingWalk;

	const bplustree_node* node = cached.SetTo(fNodeOffset, true);
	if (node == nullptr)
		RETURN_TREE_ERROR(V_ERROR);
	if (duplicate != nullptr)
		*duplicate = BPLUSTREE_NO_DUPLICATES;

	fKeyIndex += direction;
	while (direction == BPLUSTREE_FORWARD
			? fKeyIndex >= node->all_key_count : fKeyIndex < 0) {
		off_t next = direction == BPLUSTREE_FORWARD
			? node->right_link : node->left_link;
		if (next == YFS_BPLUSTREE_NULL) {
			fNodeOffset = savedNodeOffset;
			fKeyIndex = savedKeyIndex;
			return V_ENTRY_NOT_FOUND;
		}
		if (!fSiblingWalk.Step(next))
			RETURN_TREE_ERROR(V_ERROR);

		node = cached.SetTo(next, true);
		if (node == nullptr)
			RETURN_TREE_ERROR(V_ERROR);
		fNodeOffset = next;
		if (node->all_key_count == 0)
			RETURN_TREE_ERROR(V_ERROR);
		fKeyIndex = direction == BPLUSTREE_FORWARD
			? 0 : node->all_key_count - 1;
	}

	uint16 length;
	const uint8* keyData = fTree->_CheckedKeyAt(node, fKeyIndex, &length);
	if (keyData == nullptr)
		RETURN_TREE_ERROR(V_BAD_DATA);

	// A walk that comes back to a node it passed meets a key that is not
	// beyond the last one before it meets that node's keys a second time.
	// Asking again answers the same.
	if (fHasLastKey && fTree->_CompareKeys(keyData, length, fLastKey,
			fLastKeyLength) * direction <= 0) {
		fNodeOffset = savedNodeOffset;
		fKeyIndex = savedKeyIndex;
		fSiblingWalk = savedSiblingWalk;
		dprintf("yfs: the keys of the tree at %lld are out of order\n",
			(long long)fTree->fHeader.root_node);
		RETURN_TREE_ERROR(V_BAD_DATA);
	}

	status_code status = _CopyKey(keyData, length, key, keyLength, maxLength);
	if (status != V_OK) {
		fNodeOffset = savedNodeOffset;
		fKeyIndex = savedKeyIndex;
		fSiblingWalk = savedSiblingWalk;
		RETURN_TREE_ERROR(status);
	}
	memcpy(fLastKey, keyData, length);
	fLastKeyLength = length;
	fHasLastKey = true;

	off_t found = node->ValueAt(fKeyIndex);
	if (yfs_is_duplicate(found)) {
		fDuplicateLink = found;
		fInFragment = yfs_link_type(found) == YFS_DUPLICATE_FRAGMENT;
		fDuplicateWalk.Start(yfs_link_offset(found), fTree->MaxNodeCount());
		const bplustree_node* container = cached.SetTo(
			yfs_link_offset(found), false);
		if (container == nullptr) {
			fDuplicateLink = YFS_BPLUSTREE_NULL;
			RETURN_TREE_ERROR(V_ERROR);
		}
		// a fragment past the node's end, or a count the container cannot
		// hold, would read past the node
		uint16 capacity = _DuplicateCapacity(found, fInFragment);
		fDuplicateCount = capacity > 0
			? container->CountDuplicates(found, fInFragment) : 0;
		if (capacity == 0 || fDuplicateCount > capacity) {
			fDuplicateLink = YFS_BPLUSTREE_NULL;
			RETURN_TREE_ERROR(V_BAD_DATA);
		}
		if (fDuplicateCount == 0) {
			fDuplicateLink = YFS_BPLUSTREE_NULL;
			found = 0;
		} else {
			found = container->DuplicateAt(found, fInFragment, 0);
			fDuplicateIndex = 1;
			if (duplicate != nullptr)
				*duplicate = BPLUSTREE_FIRST_DUPLICATE;
		}
	}

	if (value != nullptr)
		*value = found;
	return V_OK;
}

}	// namespace YFS
