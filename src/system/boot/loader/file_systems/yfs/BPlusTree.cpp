#include "BPlusTree.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "tree_errors.h"

namespace YFS {

namespace {

// type codes of the key types, by data_type
const uint32 kTypeCodes[] = {
	0x43535452, 0x4C4F4E47, 0x554C4E47, 0x4C4C4E47, 0x554C4C47, 0x464C4F54,
	0x44424C45
};

// the mode bits a typed directory must carry for each key type
const uint32 kTypeModes[] = {
	YFS_S_STR_INDEX, YFS_S_INT_INDEX, YFS_S_UINT_INDEX, YFS_S_LONG_LONG_INDEX,
	YFS_S_ULONG_LONG_INDEX, YFS_S_FLOAT_INDEX, YFS_S_DOUBLE_INDEX
};

const uint32 kMaxDataType = 6;

}	// namespace


BPlusTree::BPlusTree()
	:
	fStream(nullptr),
	fNodeSize(0),
	fAllowDuplicates(false),
	fStatus(V_NO_INIT)
{
	memset(&fHeader, 0, sizeof(fHeader));
}


BPlusTree::BPlusTree(Stream* stream)
	:
	BPlusTree()
{
	SetTo(stream);
}


status_code
BPlusTree::SetTo(Stream* stream)
{
	if (stream == nullptr)
		RETURN_TREE_ERROR(fStatus = V_BAD_VALUE);

	fStream = stream;
	fNodeSize = 0;
	fAllowDuplicates = false;

	CachedNode cached(this);
	const bplustree_node* header = cached.SetToHeader();
	if (header == nullptr)
		RETURN_TREE_ERROR(fStatus = V_IO_ERROR);
	memcpy(&fHeader, header, sizeof(fHeader));

	if (fHeader.max_size != stream->Size()) {
		dprintf("B+tree header size %ld doesn't fit file size %ld!\n",
			(long)fHeader.max_size, (long)stream->Size());
	}

	if (!fHeader.IsValid())
		RETURN_TREE_ERROR(fStatus = V_BAD_DATA);

	// A node is read from within one block, so it must fit into one and
	// must not straddle two.
	uint32 blockSize = stream->GetVolume().BlockSize();
	if (fHeader.node_size > blockSize || blockSize % fHeader.node_size != 0)
		RETURN_TREE_ERROR(fStatus = V_BAD_DATA);
	fNodeSize = (int32)fHeader.node_size;

	if (fHeader.data_type > kMaxDataType)
		RETURN_TREE_ERROR(fStatus = V_BAD_TYPE);

	uint32 mode = (uint32)stream->mode;
	if ((mode & YFS_S_ATTR_DIR) != 0
		&& (mode & YFS_S_INDEX_TYPES) != kTypeModes[fHeader.data_type]) {
		RETURN_TREE_ERROR(fStatus = V_BAD_TYPE);
	}
	if ((mode & (S_IFDIR | YFS_S_INDEX_DIR | YFS_S_ATTR_DIR)) == 0)
		RETURN_TREE_ERROR(fStatus = V_BAD_TYPE);

	fAllowDuplicates = (mode & YFS_S_ALLOW_DUPS) != 0;

	const bplustree_node* root;
	if (cached.SetTo(fHeader.root_node, &root, true) != V_OK
		|| root == nullptr) {
		RETURN_TREE_ERROR(fStatus = V_BAD_DATA);
	}

	return fStatus = V_OK;
}


int64
BPlusTree::MaxNodeCount() const
{
	int64 size = fStream != nullptr ? fStream->Size() : 0;
	if (fHeader.max_size < size)
		size = fHeader.max_size;
	if (fNodeSize <= 0 || size <= 0)
		return 1;
	return size / fNodeSize + 1;
}


int32
BPlusTree::_CompareKeys(const void* key1, int keyLength1, const void* key2,
	int keyLength2)
{
	uint32 type = fHeader.data_type <= kMaxDataType
		? kTypeCodes[fHeader.data_type] : 0;
	return compareKeys(type, key1, keyLength1, key2, keyLength2);
}


const uint8*
BPlusTree::_CheckedKeyAt(const bplustree_node* node, int32 index,
	uint16* _length) const
{
	uint16 length;
	const uint8* key = node->KeyAt(index, &length);
	if (key == nullptr)
		return nullptr;

	// the key with 10 more bytes (its end and its value) must lie inside the
	// node
	uint32 keyOffset = (uint32)(key - (const uint8*)node);
	if (length > YFS_MAX_KEY_LENGTH
		|| keyOffset + length + 10 > (uint32)fNodeSize) {
		return nullptr;
	}
	*_length = length;
	return key;
}


status_code
BPlusTree::_FindKey(const bplustree_node* node, const uint8* key,
	uint16 keyLength, uint16* _index, off_t* _next)
{
	if (node->all_key_count == 0) {
		if (_index != nullptr)
			*_index = 0;
		if (_next != nullptr)
			*_next = node->overflow_link;
		return V_ENTRY_NOT_FOUND;
	}

	int32 first = 0;
	int32 last = node->all_key_count - 1;
	while (first <= last) {
		int32 i = (first + last) >> 1;

		uint16 searchLength;
		const uint8* searchKey = _CheckedKeyAt(node, i, &searchLength);
		if (searchKey == nullptr)
			RETURN_TREE_ERROR(V_BAD_DATA);

		int32 cmp = _CompareKeys(key, keyLength, searchKey, searchLength);
		if (cmp < 0) {
			last = i - 1;
		} else if (cmp > 0) {
			first = i + 1;
		} else {
			if (_index != nullptr)
				*_index = (uint16)i;
			if (_next != nullptr)
				*_next = node->ValueAt(i);
			return V_OK;
		}
	}

	if (_index != nullptr)
		*_index = (uint16)first;
	if (_next != nullptr) {
		*_next = first == node->all_key_count
			? node->overflow_link : node->ValueAt(first);
	}
	return V_ENTRY_NOT_FOUND;
}


status_code
BPlusTree::Find(const uint8* key, uint16 keyLength, off_t* _value)
{
	if (fStatus != V_OK)
		return fStatus;
	if (key == nullptr || keyLength == 0 || keyLength > YFS_MAX_KEY_LENGTH)
		RETURN_TREE_ERROR(V_BAD_VALUE);
	// lookups are for unique trees only
	if (fAllowDuplicates)
		RETURN_TREE_ERROR(V_BAD_TYPE);

	CachedNode cached(this);
	off_t offset = fHeader.root_node;
	// A path from the root visits each node at most once; a longer one runs
	// in a cycle that goes beyond a node and its direct child.
	for (int64 level = 0; level < MaxNodeCount(); level++) {
		const bplustree_node* node = cached.SetTo(offset, true);
		if (node == nullptr) {
			dprintf("yfs: b+tree node at %ld could not be loaded, inode %ld\n",
				(long)offset, (long)fStream->ID());
			RETURN_TREE_ERROR(V_ERROR);
		}

		uint16 index;
		off_t next;
		status_code status = _FindKey(node, key, keyLength, &index, &next);
		if (node->IsLeaf()) {
			if (status == V_OK && _value != nullptr)
				*_value = node->ValueAt(index);
			return status;
		}
		if (status != V_OK && status != V_ENTRY_NOT_FOUND)
			RETURN_TREE_ERROR(status);
		if (next == offset)
			RETURN_TREE_ERROR(V_ERROR);
		offset = next;
	}
	RETURN_TREE_ERROR(V_ERROR);
}

}	// namespace YFS
