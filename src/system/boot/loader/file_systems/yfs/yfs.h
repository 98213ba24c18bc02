/*
 * On-disk structures of YFS. All integers are little-endian; the structures
 * are laid out so that on x86-64 they can be read and written in place.
 *
 * This header is shared by the loader's read-only module and by the host
 * image writer mkyfs, so it includes nothing but <stdint.h>. Fields the loader
 * never interprets are still named here, with the meaning mkyfs gives them.
 *
 * Volume layout written by mkyfs (block numbers):
 *   0                     boot block; the super block lies at byte 512
 *   1 .. bitmap_blocks    allocation bitmap, bit b%8 of byte b/8 set when
 *                         block b is in use (bits past the volume are set)
 *   then                  inodes (one block each) and data, allocated in
 *                         allocation groups of 1 << group_shift blocks; a
 *                         block run never crosses a group boundary
 */
#ifndef KAVRO_YFS_YFS_H
#define KAVRO_YFS_YFS_H

#include <stdint.h>

namespace YFS {

class Volume;

// "YFS1", first character in the most significant byte
#define YFS_SUPER_BLOCK_MAGIC1		0x59465331
// the characters B, I, G, E taken the same way
#define YFS_BYTE_ORDER_NATIVE		0x42494745
#define YFS_SUPER_BLOCK_MAGIC2		0xDD121031
#define YFS_SUPER_BLOCK_MAGIC3		0x15B6830E
#define YFS_INODE_MAGIC1			0x3BBE0AD9
#define YFS_BPLUSTREE_MAGIC			0x69F6C2E8

#define YFS_SUPER_BLOCK_OFFSET		512
#define YFS_SUPER_BLOCK_SIZE		512
#define YFS_DISK_NAME_LENGTH		32
#define YFS_MIN_BLOCK_COUNT			10
#define YFS_NUM_DIRECT_BLOCKS		12
#define YFS_INODE_HEADER_SIZE		232
#define YFS_INLINE_LINK_SIZE		144
#define YFS_MAX_KEY_LENGTH			256

// inode flags
#define YFS_INODE_IN_USE			0x00000001
#define YFS_INODE_NOT_READY			0x00000020
#define YFS_INODE_LONG_SYMLINK		0x00000040

// mode bits beyond the POSIX file type and permissions
#define YFS_S_INDEX_DIR				0x08000000
#define YFS_S_ATTR_DIR				0x20000000
#define YFS_S_ALLOW_DUPS			0x00080000
#define YFS_S_STR_INDEX				0x01000000
#define YFS_S_INT_INDEX				0x02000000
#define YFS_S_UINT_INDEX			0x04000000
#define YFS_S_LONG_LONG_INDEX		0x00200000
#define YFS_S_ULONG_LONG_INDEX		0x00400000
#define YFS_S_FLOAT_INDEX			0x00800000
#define YFS_S_DOUBLE_INDEX			0x00040000
#define YFS_S_INDEX_TYPES			0x07E40000

struct block_run {
	int32_t		group;
	uint16_t	start;
	uint16_t	length;

	bool IsZero() const { return group == 0 && start == 0 && length == 0; }
	bool operator==(const block_run& other) const
		{ return group == other.group && start == other.start
			&& length == other.length; }
};
static_assert(sizeof(block_run) == 8, "block_run is 8 bytes on disk");

typedef block_run inode_addr;

struct yfs_super_block {
	char		volume_name[YFS_DISK_NAME_LENGTH];
	int32_t		magic1;
	int32_t		byte_order;
	uint32_t	block_size;
	uint32_t	block_shift;
	int64_t		block_count;
	int64_t		used_blocks;		// mkyfs: blocks marked in the bitmap
	int32_t		inode_size;
	int32_t		magic2;
	int32_t		blocks_per_group;	// mkyfs: the group span in blocks
	int32_t		group_shift;
	int32_t		group_count;
	uint32_t	flags;				// mkyfs: 0
	uint8_t		reserved1[24];
	int32_t		magic3;
	inode_addr	root_directory;
	uint8_t		reserved2[388];
} __attribute__((packed));
static_assert(sizeof(yfs_super_block) == YFS_SUPER_BLOCK_SIZE,
	"the super block is 512 bytes");
static_assert(__builtin_offsetof(yfs_super_block, magic3) == 112, "layout");
static_assert(__builtin_offsetof(yfs_super_block, root_directory) == 116,
	"layout");

struct data_stream {
	block_run	direct[YFS_NUM_DIRECT_BLOCKS];
	int64_t		max_direct_range;
	block_run	indirect;
	int64_t		max_indirect_range;
	block_run	double_indirect;
	int64_t		max_double_indirect_range;
	int64_t		size;
} __attribute__((packed));
static_assert(sizeof(data_stream) == 144, "data_stream is 144 bytes");

struct yfs_inode {
	int32_t		magic;
	inode_addr	inode_run;
	int32_t		uid;				// mkyfs: 0
	int32_t		gid;				// mkyfs: 0
	int32_t		mode;
	int32_t		flags;
	int64_t		create_time;		// mkyfs: microseconds since 1970
	int64_t		last_modified_time;	// mkyfs: microseconds since 1970
	inode_addr	parent_run;
	inode_addr	aux_run;			// mkyfs: all zero
	uint32_t	type;				// mkyfs: 0
	int32_t		inode_size;
	uint32_t	reserved1;			// mkyfs: 0
	union {
		data_stream	data;
		char		symlink[YFS_INLINE_LINK_SIZE];
	};
	uint8_t		reserved2[16];		// mkyfs: 0

	// The inode check; the volume gives the super block's limits.
	int32_t InitCheck(Volume* volume) const;

	bool IsLongLink() const { return (flags & YFS_INODE_LONG_SYMLINK) != 0; }
} __attribute__((packed));
static_assert(sizeof(yfs_inode) == YFS_INODE_HEADER_SIZE,
	"the inode header is 232 bytes");
static_assert(__builtin_offsetof(yfs_inode, parent_run) == 44, "layout");
static_assert(__builtin_offsetof(yfs_inode, inode_size) == 64, "layout");
static_assert(__builtin_offsetof(yfs_inode, data) == 72, "layout");

/*
 * The small-data area after the inode header (not read by the loader).
 * mkyfs writes one item, the node's name, then a zero type word:
 *   uint32 type ('CSTR'), uint16 name_size, uint16 data_size,
 *   name_size + 1 bytes of item name ("name" and a NUL),
 *   data_size + 1 bytes of data (the node's name and a NUL).
 */
struct small_data {
	uint32_t	type;
	uint16_t	name_size;
	uint16_t	data_size;
} __attribute__((packed));

#define YFS_SMALL_DATA_NAME			"name"
#define YFS_SMALL_DATA_TYPE_STRING	0x43535452

// B+tree key types (bplustree_header::data_type)
enum {
	YFS_BPLUSTREE_STRING_TYPE	= 0,
	YFS_BPLUSTREE_INT32_TYPE	= 1,
	YFS_BPLUSTREE_UINT32_TYPE	= 2,
	YFS_BPLUSTREE_INT64_TYPE	= 3,
	YFS_BPLUSTREE_UINT64_TYPE	= 4,
	YFS_BPLUSTREE_FLOAT_TYPE	= 5,
	YFS_BPLUSTREE_DOUBLE_TYPE	= 6
};

#define YFS_BPLUSTREE_NULL			-1LL

struct bplustree_header {
	uint32_t	magic;
	uint32_t	node_size;
	uint32_t	max_number_of_levels;	// mkyfs: the tree's height
	uint32_t	data_type;
	int64_t		root_node;
	int64_t		free_node;
	int64_t		max_size;

	bool IsValid() const;
} __attribute__((packed));
static_assert(sizeof(bplustree_header) == 40, "the tree header is 40 bytes");

// Leaf values whose top two bits are 10 link to a duplicate node, 11 to a
// fragment of a node; bits 10 to 61 give the node's offset, the low 10 bits
// a fragment's index.
#define YFS_DUPLICATE_NODE			2
#define YFS_DUPLICATE_FRAGMENT		3
#define YFS_NUM_FRAGMENT_VALUES		7
#define YFS_FRAGMENT_SIZE			64
#define YFS_DUPLICATE_NODE_HEADER	24

inline int yfs_link_type(int64_t link)
{
	return (int)((uint64_t)link >> 62);
}

inline int64_t yfs_make_link(int type, int64_t offset, uint32_t fragment = 0)
{
	return (int64_t)(((uint64_t)type << 62)
		| ((uint64_t)offset & 0x3FFFFFFFFFFFFC00ULL) | (fragment & 0x3FF));
}

inline bool yfs_is_duplicate(int64_t link)
{
	return (yfs_link_type(link) & 2) != 0;
}

inline int64_t yfs_link_offset(int64_t link)
{
	return (int64_t)((uint64_t)link & 0x3FFFFFFFFFFFFC00ULL);
}

inline uint32_t yfs_fragment_index(int64_t link)
{
	return (uint32_t)((uint64_t)link & 0x3FF);
}

/*
 * A node of node_size bytes:
 *   0   left, right, overflow (int64 each), key_count, key_bytes (uint16)
 *   28  key data, key_bytes bytes
 *   R = (28 + key_bytes) rounded up to 8: key ends, one uint16 per key,
 *       the cumulative end of each key within the key data
 *   R + 2 * key_count: values, one int64 per key
 * A duplicate node has the same first 24 bytes (left unused, right the next
 * duplicate node) with the value count in the low byte of the overflow word,
 * the values from byte 24. A fragment node holds node_size / 64 fragments,
 * each a count word and seven values.
 */
struct bplustree_node {
	int64_t		left_link;
	int64_t		right_link;
	int64_t		overflow_link;
	uint16_t	all_key_count;
	uint16_t	all_key_length;

	static uint32_t KeysOffset() { return 28; }
	static uint32_t KeyLengthsOffset(uint32_t keyBytes)
		{ return (28 + keyBytes + 7) & ~7U; }

	uint32_t KeyLengthsOffset() const
		{ return KeyLengthsOffset(all_key_length); }
	// the offset just past the value array, relative to the node
	uint32_t End() const
		{ return KeyLengthsOffset() + 10U * all_key_count; }
	bool IsLeaf() const { return overflow_link == YFS_BPLUSTREE_NULL; }

	// Keys, key ends and values may lie anywhere in a block buffer, so they
	// are read byte-wise rather than through typed pointers.
	const uint8_t* Keys() const
		{ return reinterpret_cast<const uint8_t*>(this) + 28; }
	uint16_t KeyEndAt(uint32_t index) const
	{
		uint16_t end;
		__builtin_memcpy(&end, reinterpret_cast<const uint8_t*>(this)
			+ KeyLengthsOffset() + 2 * index, sizeof(end));
		return end;
	}
	int64_t ValueAt(uint32_t index) const
	{
		int64_t value;
		__builtin_memcpy(&value, reinterpret_cast<const uint8_t*>(this)
			+ KeyLengthsOffset() + 2 * all_key_count + 8 * index,
			sizeof(value));
		return value;
	}
	int64_t WordAt(uint32_t index) const
	{
		int64_t word;
		__builtin_memcpy(&word, reinterpret_cast<const uint8_t*>(this)
			+ 8 * index, sizeof(word));
		return word;
	}

	// Key index and its length; null for an index outside 0..key_count-1.
	// The bounds of the key within the node are the caller's to check.
	const uint8_t* KeyAt(int32_t index, uint16_t* length) const;

	// The duplicate container at `link` within this node; words are counted
	// in 8-byte units from the node's start.
	uint8_t CountDuplicates(int64_t link, bool fragment) const;
	int64_t DuplicateAt(int64_t link, bool fragment, uint16_t index) const;
} __attribute__((packed));
static_assert(sizeof(bplustree_node) == 28, "the node header is 28 bytes");

}	// namespace YFS

#endif	// KAVRO_YFS_YFS_H
