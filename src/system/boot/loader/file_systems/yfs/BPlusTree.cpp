#include "BPlusTree.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "CachedBlock.h"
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


inline block_run
run_at(const uint8* block, uint32 index)
{
	block_run run;
	memcpy(&run, block + index * sizeof(block_run), sizeof(run));
	return run;
}


// Adds blocks (of 1 << shift bytes) to sum; true once sum has reached cap.
inline bool
add_blocks(int64* sum, int64 blocks, uint32 shift, int64 cap)
{
	int64 bytes;
	if (blocks > (INT64_MAX >> shift)
		|| __builtin_add_overflow(*sum, blocks << shift, &bytes)
		|| bytes >= cap) {
		*sum = cap;
		return true;
	}
	*sum = bytes;
	return false;
}


// The bytes a stream's runs can map, up to cap: what the stream really holds,
// whatever its size field says. Direct and indirect runs are added up as the
// stream's reader walks them; the double-indirect range is taken at the
// capacity of its valid arrays (every run there is as long as the array's
// run), so that its second-level arrays need not all be read. Each block of
// the indirect and double-indirect arrays is read once at most.
int64
mapped_stream_size(Stream& stream, int64 cap)
{
	if (cap <= 0)
		return 0;

	Volume& volume = stream.GetVolume();
	const uint32 shift = volume.BlockShift();
	const uint32 runsPerBlock = volume.BlockSize() / sizeof(block_run);
	const data_stream& data = stream.data;
	int64 sum = 0;

	for (int i = 0; i < YFS_NUM_DIRECT_BLOCKS; i++) {
		if (data.direct[i].IsZero())
			break;
		if (add_blocks(&sum, data.direct[i].length, shift, cap))
			return cap;
	}

	CachedBlock cached(volume);
	block_run indirect = data.indirect;
	if (indirect.length > 0 && volume.ValidateBlockRun(indirect) == V_OK) {
		for (uint32 i = 0; i < indirect.length; i++) {
			const uint8* block = cached.SetTo(volume.ToBlock(indirect) + i);
			if (block == nullptr)
				break;
			for (uint32 slot = 0; slot < runsPerBlock; slot++) {
				block_run run = run_at(block, slot);
				if (run.IsZero())
					break;
				if (add_blocks(&sum, run.length, shift, cap))
					return cap;
			}
		}
	}

	block_run doubleIndirect = data.double_indirect;
	if (doubleIndirect.length > 0
		&& volume.ValidateBlockRun(doubleIndirect) == V_OK) {
		const int64 length = doubleIndirect.length;
		// an array of length blocks names length * runsPerBlock runs of
		// length blocks each
		const int64 arrayBlocks = length * runsPerBlock * length;
		for (int64 i = 0; i < length; i++) {
			const uint8* block = cached.SetTo(volume.ToBlock(doubleIndirect)
				+ i);
			if (block == nullptr)
				break;
			for (uint32 slot = 0; slot < runsPerBlock; slot++) {
				block_run array = run_at(block, slot);
				if (array.IsZero() || array.length != length)
					continue;
				if (add_blocks(&sum, arrayBlocks, shift, cap))
					return cap;
			}
		}
	}
	return sum;
}

}	// namespace


void
LinkWalk::Start(off_t offset, int64 limit)
{
	fSaved = offset;
	fPower = 1;
	fLength = 1;
	fSteps = 0;
	fLimit = limit;
}


bool
LinkWalk::Step(off_t next)
{
	if (next == fSaved || ++fSteps > fLimit)
		return false;
	// the saved node moves ahead at each power of two
	if (fLength == fPower) {
		fSaved = next;
		fPower *= 2;
		fLength = 0;
	}
	fLength++;
	return true;
}


BPlusTree::BPlusTree()
	:
	fStream(nullptr),
	fNodeSize(0),
	fAllowDuplicates(false),
	fStatus(V_NO_INIT),
	fMappedSize(0)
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
	fMappedSize = 0;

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

	// both sizes come from the disk; the runs say what is really there
	int64 size = stream->Size();
	if (fHeader.max_size < size)
		size = fHeader.max_size;
	fMappedSize = mapped_stream_size(*stream, size);

	if (fHeader.data_type > kMaxDataType)
		RETURN_TREE_ERROR(fStatus = V_BAD_TYPE);

	// A directory maps names: its entries are listed and looked up as
	// strings. (Index and attribute directories may have typed keys.)
	uint32 mode = (uint32)stream->mode;
	if ((mode & (YFS_S_INDEX_DIR | YFS_S_ATTR_DIR)) == 0
		&& fHeader.data_type != YFS_BPLUSTREE_STRING_TYPE)
		RETURN_TREE_ERROR(fStatus = V_BAD_DATA);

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
	if (fNodeSize <= 0 || fMappedSize <= 0)
		return 1;
	return fMappedSize / fNodeSize + 1;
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
	// a path from the root visits each node at most once
	LinkWalk descent;
	descent.Start(offset, MaxNodeCount());
	while (true) {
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
		if (next == offset || !descent.Step(next))
			RETURN_TREE_ERROR(V_ERROR);
		offset = next;
	}
}

}	// namespace YFS
