/*
 * Reading a directory's B+tree: the tree (set up once per directory, keeps a
 * copy of the header), the reader of one node at a time, and the iterator
 * that enumerates the keys in order, duplicate values included.
 *
 * The tree lives in the directory's data stream; offsets are stream offsets
 * and -1 means "none". Every node loaded for a lookup or a step of the
 * iterator is checked, and every walk along on-disk links is bounded by the
 * number of nodes the stream's runs can hold, and ends when it comes back to
 * a node it visited.
 */
#ifndef KAVRO_YFS_BPLUSTREE_H
#define KAVRO_YFS_BPLUSTREE_H

#include <support/status.h>
#include <support/types.h>

#include "Stream.h"
#include "yfs.h"

namespace YFS {

class CachedNode;
class TreeIterator;

// forward and backward for TreeIterator::Traverse
#define BPLUSTREE_FORWARD		1
#define BPLUSTREE_BACKWARD		-1
// positions for TreeIterator::Goto
#define BPLUSTREE_BEGIN			0
#define BPLUSTREE_END			1

// what Traverse reports about the value it delivers
#define BPLUSTREE_NO_DUPLICATES		0
#define BPLUSTREE_FIRST_DUPLICATE	1
#define BPLUSTREE_MORE_DUPLICATES	2

int32 compareKeys(uint32 type, const void* key1, int keyLength1,
	const void* key2, int keyLength2);

// A walk along on-disk links (a descent, the siblings of a level, a chain of
// duplicate nodes). It fails once it takes more steps than the limit, or
// when it comes back to a node it visited: Brent's method, which keeps two
// offsets only and notices a cycle within twice the walk's length.
class LinkWalk {
public:
							LinkWalk() { Start(YFS_BPLUSTREE_NULL, 0); }

			void			Start(off_t offset, int64 limit);
			// false when next closes a cycle or is one step too many
			bool			Step(off_t next);

private:
			off_t			fSaved;
			int64			fPower;
			int64			fLength;
			int64			fSteps;
			int64			fLimit;
};

class BPlusTree {
public:
							// a tree never set answers V_NO_INIT
							BPlusTree();
							BPlusTree(Stream* stream);

			status_code		SetTo(Stream* stream);
			status_code		InitCheck() const { return fStatus; }

			status_code		Find(const uint8* key, uint16 keyLength,
								off_t* value);

			Stream*			GetStream() const { return fStream; }
	const	bplustree_header& Header() const { return fHeader; }
			int32			NodeSize() const { return fNodeSize; }
			bool			AllowsDuplicates() const
								{ return fAllowDuplicates; }
			bool			HasStringKeys() const
								{ return fHeader.data_type
									== YFS_BPLUSTREE_STRING_TYPE; }

			// how many nodes the stream can hold: the bound of every walk
			int64			MaxNodeCount() const;
			// the bytes the stream's runs map, at most the smaller of the
			// stream's and the header's size
			int64			MappedSize() const { return fMappedSize; }
			// where the last node of the stream may start (0: nowhere)
			int64			_LastNodeOffset() const
								{ return fHeader.max_size
										< (int64)fHeader.node_size
									? 0 : fHeader.max_size
										- (int64)fHeader.node_size; }

			int32			_CompareKeys(const void* key1, int keyLength1,
								const void* key2, int keyLength2);
			status_code		_FindKey(const bplustree_node* node,
								const uint8* key, uint16 keyLength,
								uint16* index = nullptr,
								off_t* next = nullptr);
			// Key index of a checked node, if it lies inside the node and
			// is not longer than a key can be.
			const uint8*	_CheckedKeyAt(const bplustree_node* node,
								int32 index, uint16* length) const;

private:
	friend class CachedNode;
	friend class TreeIterator;

			Stream*			fStream;
			bplustree_header fHeader;
			int32			fNodeSize;
			bool			fAllowDuplicates;
			status_code		fStatus;
			int64			fMappedSize;
};

class CachedNode {
public:
							CachedNode(BPlusTree* tree);
							~CachedNode();

			status_code		SetTo(off_t offset, const bplustree_node** node,
								bool check = true);
			const bplustree_node* SetTo(off_t offset, bool check = true);
			const bplustree_node* SetToHeader();
			const bplustree_node* InternalSetTo(void* transaction,
								off_t offset);
			void			Unset();

			const bplustree_node* Node() const { return fNode; }
			off_t			Offset() const { return fOffset; }
			off_t			BlockNumber() const { return fBlockNumber; }

private:
							CachedNode(const CachedNode&);
			CachedNode&		operator=(const CachedNode&);

			bool			_IsValidLink(off_t link) const;

			BPlusTree*		fTree;
	const	bplustree_node*	fNode;
			off_t			fOffset;
			off_t			fBlockNumber;
			bool			fWritable;
			uint8*			fBlock;
};

class TreeIterator {
public:
							TreeIterator(BPlusTree* tree);

			status_code		Goto(int8 to);
			// The key is copied with a NUL after it (so a buffer needs its
			// length + 1 bytes), for every value of a duplicate list too;
			// V_BUFFER_OVERFLOW leaves the position. Keys come strictly in
			// order: one that does not (sibling links that loop back, a
			// node out of order) ends the walk with V_BAD_DATA before a key
			// is delivered twice.
			status_code		Traverse(int8 direction, void* key,
								uint16* keyLength, uint16 maxLength,
								off_t* value, uint16* duplicate = nullptr);

			status_code		GetNextEntry(void* key, uint16* keyLength,
								uint16 maxLength, off_t* value,
								uint16* duplicate = nullptr)
								{ return Traverse(BPLUSTREE_FORWARD, key,
									keyLength, maxLength, value, duplicate); }
			status_code		Rewind() { return Goto(BPLUSTREE_BEGIN); }

private:
			bool			_NextDuplicate(CachedNode& cached, off_t* value,
								uint16* duplicate);
			uint16			_DuplicateCapacity(off_t link, bool fragment)
								const;
			status_code		_CopyKey(const uint8* keyData, uint16 length,
								void* key, uint16* keyLength,
								uint16 maxLength) const;
			status_code		_CopyCurrentKey(CachedNode& cached, void* key,
								uint16* keyLength, uint16 maxLength);

			BPlusTree*		fTree;
			off_t			fNodeOffset;
			int32			fKeyIndex;
			off_t			fDuplicateLink;
			uint16			fDuplicateIndex;
			uint16			fDuplicateCount;
			bool			fInFragment;

			// sibling links followed since the last turn, duplicate-node
			// links since the list began; on-disk links may form cycles
			int8			fDirection;
			LinkWalk		fSiblingWalk;
			LinkWalk		fDuplicateWalk;

			// the key delivered last, which the next must follow
			uint8			fLastKey[YFS_MAX_KEY_LENGTH];
			uint16			fLastKeyLength;
			bool			fHasLastKey;
};

}	// namespace YFS

#endif	// KAVRO_YFS_BPLUSTREE_H
