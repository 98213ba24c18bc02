/*
 * Lays out a B+tree in memory from sorted keys, bottom up and in one go, without inserting or
 * splitting. Build() first packs keys into leaves and leaves into inner levels to fix the offset
 * of each node, then counts the duplicate containers and allocates the buffer once the total is
 * known. _PlaceDuplicates() must run before the leaves are written, since it decides the value
 * each key gets in fLeafValues: the plain value or a link to a container. The header comes last,
 * when root and size are known.
 */
#include "tree_builder.h"

#include <string.h>

#include <algorithm>

#include "yfs.h"

namespace mkyfs {

namespace {

using YFS::bplustree_node;

// a run of consecutive items (keys or children) that go into one node
struct Group {
	size_t	first;
	size_t	count;
};

// A key costs its own bytes plus 10: a 2-byte end offset and an 8-byte value. Both totals must
// also fit the 16-bit header fields that _WriteNode() casts them to.
bool fits(uint32_t nodeSize, uint64_t keyBytes, uint64_t keyCount)
{
	if (keyBytes > 0xFFFF || keyCount > 0xFFFF)
		return false;
	return bplustree_node::KeyLengthsOffset((uint32_t)keyBytes)
		+ 10 * keyCount <= nodeSize;
}

class TreeBuilder {
public:
	TreeBuilder(const std::vector<TreeKey>& keys, const TreeOptions& options,
		TreeImage* image, std::string* error)
		:
		fKeys(keys),
		fOptions(options),
		fImage(image),
		fError(error)
	{
	}

	bool Build();

private:
	struct Child {
		int64_t		offset;
		std::string	maxKey;
	};

	bool _GroupLeaves(std::vector<Group>& groups);
	std::vector<Group> _GroupChildren(const std::vector<Child>& children);
	void _PlaceDuplicates(int64_t firstOffset, uint32_t perNode);
	uint8_t* _Node(int64_t offset)
		{ return fImage->bytes.data() + offset; }
	void _WriteNode(int64_t offset, int64_t left, int64_t right,
		int64_t overflow, const std::vector<const std::string*>& keys,
		const std::vector<int64_t>& values);

	const std::vector<TreeKey>&	fKeys;
	const TreeOptions&			fOptions;
	TreeImage*					fImage;
	std::string*				fError;
	std::vector<int64_t>		fLeafValues;	// per key
	uint32_t					fFragmentValues = YFS_NUM_FRAGMENT_VALUES;
};

bool TreeBuilder::_GroupLeaves(std::vector<Group>& groups)
{
	size_t i = 0;
	while (i < fKeys.size()) {
		Group group = { i, 0 };
		uint64_t keyBytes = 0;
		while (i < fKeys.size()
			&& fits(fOptions.nodeSize, keyBytes + fKeys[i].key.size(),
				group.count + 1)) {
			keyBytes += fKeys[i].key.size();
			group.count++;
			i++;
		}
		// Not even one key fitted; going on would add empty groups forever, as i no longer moves.
		if (group.count == 0) {
			*fError = "a name of " + std::to_string(fKeys[i].key.size())
				+ " bytes does not fit into a tree node of "
				+ std::to_string(fOptions.nodeSize) + " bytes";
			return false;
		}
		groups.push_back(group);
	}
	return true;
}

// An inner node stores the largest key of every child but the last, which
// it reaches through its overflow link.
std::vector<Group> TreeBuilder::_GroupChildren(const std::vector<Child>& children)
{
	std::vector<Group> groups;
	size_t i = 0;
	while (i < children.size()) {
		// The first child is free: while it is the last one, the overflow link reaches it and no
		// key is stored.
		Group group = { i, 1 };
		uint64_t keyBytes = 0;
		i++;
		while (i < children.size()) {
			// Adding child i means child i - 1 is no longer the last, so the key to make room for
			// is the one before. Children ending in c, f and k store just c and f.
			const std::string& newKey = children[i - 1].maxKey;
			if (!fits(fOptions.nodeSize, keyBytes + newKey.size(), group.count))
				break;
			keyBytes += newKey.size();
			group.count++;
			i++;
		}
		groups.push_back(group);
	}

	// a last node with a single child borrows one from its neighbour
	if (groups.size() >= 2 && groups.back().count == 1
		&& groups[groups.size() - 2].count >= 3) {
		// Otherwise the last node would hold no key at all. Groups of 5 and 1 become 4 and 2; a
		// neighbour of at least 3 still keeps a key after giving one up.
		groups[groups.size() - 2].count--;
		groups.back().first--;
		groups.back().count++;
	}
	return groups;
}

// Nothing here checks for room; the grouping has done so through fits().
void TreeBuilder::_WriteNode(int64_t offset, int64_t left, int64_t right,
	int64_t overflow, const std::vector<const std::string*>& keys,
	const std::vector<int64_t>& values)
{
	uint8_t* node = _Node(offset);
	uint32_t keyBytes = 0;
	for (const std::string* key : keys)
		keyBytes += (uint32_t)key->size();

	bplustree_node header = {};
	header.left_link = left;
	header.right_link = right;
	header.overflow_link = overflow;
	header.all_key_count = (uint16_t)keys.size();
	header.all_key_length = (uint16_t)keyBytes;
	memcpy(node, &header, sizeof(header));

	uint8_t* keyData = node + bplustree_node::KeysOffset();
	// Behind the keys come the end offsets, then the values, so the position of both depends on
	// keyBytes. An end is cumulative: keys ab and cde give 2 and 5.
	uint8_t* ends = node + bplustree_node::KeyLengthsOffset(keyBytes);
	uint8_t* valueData = ends + 2 * keys.size();
	uint16_t end = 0;
	for (size_t i = 0; i < keys.size(); i++) {
		memcpy(keyData + end, keys[i]->data(), keys[i]->size());
		end = (uint16_t)(end + keys[i]->size());
		memcpy(ends + 2 * i, &end, 2);
		memcpy(valueData + 8 * i, &values[i], 8);
	}
}

// Lists of up to seven values go into fragments of shared nodes, longer ones
// into chains of duplicate nodes.
void TreeBuilder::_PlaceDuplicates(int64_t offset, uint32_t perNode)
{
	const uint32_t nodeSize = fOptions.nodeSize;
	const uint32_t fragmentsPerNode = nodeSize / YFS_FRAGMENT_SIZE;

	int64_t fragmentNode = -1;
	// An index instead of a reference, because chains of other keys can be added to nodes, and
	// move its elements, while this fragment node is still filling.
	size_t fragmentInfo = 0;
	uint32_t nextFragment = 0;
	fLeafValues.resize(fKeys.size());
	for (size_t i = 0; i < fKeys.size(); i++) {
		const std::vector<int64_t>& values = fKeys[i].values;
		if (values.size() == 1) {
			fLeafValues[i] = values[0];
			continue;
		}

		if (values.size() <= fFragmentValues) {
			if (fragmentNode < 0 || nextFragment == fragmentsPerNode) {
				fragmentNode = offset;
				offset += nodeSize;
				nextFragment = 0;
				fragmentInfo = fImage->nodes.size();
				fImage->nodes.push_back({ fragmentNode, "fragment", 0, 0 });
			}
			uint8_t* fragment = _Node(fragmentNode)
				+ nextFragment * YFS_FRAGMENT_SIZE;
			int64_t count = (int64_t)values.size();
			memcpy(fragment, &count, 8);
			memcpy(fragment + 8, values.data(), 8 * values.size());
			fImage->nodes[fragmentInfo].keyCount += (uint32_t)values.size();
			// The link holds the kind of container and the fragment's number besides the node
			// offset, so several keys can share a node.
			fLeafValues[i] = YFS::yfs_make_link(YFS_DUPLICATE_FRAGMENT,
				fragmentNode, nextFragment);
			nextFragment++;
			continue;
		}

		fLeafValues[i] = YFS::yfs_make_link(YFS_DUPLICATE_NODE, offset);
		int64_t previous = YFS_BPLUSTREE_NULL;
		for (size_t first = 0; first < values.size(); first += perNode) {
			size_t count = std::min<size_t>(perNode, values.size() - first);
			bool last = first + count == values.size();
			// A chain takes adjacent nodes, so the next one is at offset + nodeSize. With perNode
			// 100, 250 values make nodes of 100, 100 and 50, and the last has no successor.
			int64_t words[3] = { previous,
				last ? YFS_BPLUSTREE_NULL : offset + nodeSize, (int64_t)count };
			memcpy(_Node(offset), words, sizeof(words));
			memcpy(_Node(offset) + YFS_DUPLICATE_NODE_HEADER,
				values.data() + first, 8 * count);
			fImage->nodes.push_back({ offset, "duplicate", 0, (uint32_t)count });
			previous = offset;
			offset += nodeSize;
		}
	}
}

bool TreeBuilder::Build()
{
	const uint32_t nodeSize = fOptions.nodeSize;
	std::vector<Group> leaves;
	if (!_GroupLeaves(leaves))
		return false;
	// An empty tree still needs a root, so it gets one leaf without keys.
	if (leaves.empty())
		leaves.push_back({ 0, 0 });

	// Offsets: leaves first, then each inner level; the keys that inner
	// nodes store are their children's largest keys.
	int64_t offset = nodeSize;
	std::vector<Child> children;
	for (const Group& group : leaves) {
		std::string maxKey = group.count > 0
			? fKeys[group.first + group.count - 1].key : std::string();
		children.push_back({ offset, maxKey });
		offset += nodeSize;
	}
	std::vector<std::vector<Child>> levelNodes = { children };
	std::vector<std::vector<Group>> levelGroups = { leaves };
	// Each round groups the level below until a single node is left, the root; a tree of one leaf
	// skips the loop and has 1 level.
	while (levelNodes.back().size() > 1) {
		std::vector<Group> groups = _GroupChildren(levelNodes.back());
		std::vector<Child> parents;
		for (const Group& group : groups) {
			parents.push_back({ offset,
				levelNodes.back()[group.first + group.count - 1].maxKey });
			offset += nodeSize;
		}
		levelGroups.push_back(groups);
		levelNodes.push_back(parents);
	}
	const int64_t treeEnd = offset;
	fImage->levels = (uint32_t)levelNodes.size();

	// duplicate containers follow the tree
	uint32_t perNode = std::min<uint32_t>(
		(nodeSize - YFS_DUPLICATE_NODE_HEADER) / 8, 255);
	if (fOptions.duplicatesPerNode != 0)
		perNode = std::min(perNode, fOptions.duplicatesPerNode);
	size_t duplicateNodes = 0;
	size_t fragments = 0;
	// A list longer than perNode goes into a chain even if it would fit a fragment: with
	// duplicatesPerNode 3, four values take two duplicate nodes.
	fFragmentValues = std::min<uint32_t>(YFS_NUM_FRAGMENT_VALUES, perNode);
	// This count has to follow the same cases as _PlaceDuplicates(), which writes into the buffer
	// sized from it.
	for (const TreeKey& key : fKeys) {
		if (key.values.size() > fFragmentValues)
			duplicateNodes += (key.values.size() + perNode - 1) / perNode;
		else if (key.values.size() > 1)
			fragments++;
	}
	const size_t fragmentsPerNode = nodeSize / YFS_FRAGMENT_SIZE;
	duplicateNodes += (fragments + fragmentsPerNode - 1) / fragmentsPerNode;
	fImage->bytes.assign((size_t)treeEnd + duplicateNodes * nodeSize, 0);
	_PlaceDuplicates(treeEnd, perNode);

	// leaves
	for (size_t i = 0; i < leaves.size(); i++) {
		const Group& group = leaves[i];
		std::vector<const std::string*> keys;
		std::vector<int64_t> values;
		for (size_t k = group.first; k < group.first + group.count; k++) {
			keys.push_back(&fKeys[k].key);
			values.push_back(fLeafValues[k]);
		}
		int64_t left = i > 0 ? levelNodes[0][i - 1].offset : YFS_BPLUSTREE_NULL;
		int64_t right = i + 1 < leaves.size()
			? levelNodes[0][i + 1].offset : YFS_BPLUSTREE_NULL;
		_WriteNode(levelNodes[0][i].offset, left, right, YFS_BPLUSTREE_NULL,
			keys, values);
		// Duplicate containers are in the list already, so it isn't sorted by offset.
		fImage->nodes.push_back({ levelNodes[0][i].offset, "leaf", 0,
			(uint32_t)group.count });
	}

	// inner levels
	for (size_t level = 1; level < levelNodes.size(); level++) {
		const std::vector<Child>& below = levelNodes[level - 1];
		const std::vector<Child>& nodes = levelNodes[level];
		const std::vector<Group>& groups = levelGroups[level];
		for (size_t i = 0; i < nodes.size(); i++) {
			const Group& group = groups[i];
			std::vector<const std::string*> keys;
			std::vector<int64_t> values;
			for (size_t c = group.first; c + 1 < group.first + group.count; c++) {
				keys.push_back(&below[c].maxKey);
				values.push_back(below[c].offset);
			}
			int64_t overflow = below[group.first + group.count - 1].offset;
			int64_t left = i > 0 ? nodes[i - 1].offset : YFS_BPLUSTREE_NULL;
			int64_t right = i + 1 < nodes.size()
				? nodes[i + 1].offset : YFS_BPLUSTREE_NULL;
			_WriteNode(nodes[i].offset, left, right, overflow, keys, values);
			fImage->nodes.push_back({ nodes[i].offset, "inner",
				(uint32_t)level, (uint32_t)keys.size() });
		}
	}

	YFS::bplustree_header header = {};
	header.magic = YFS_BPLUSTREE_MAGIC;
	header.node_size = nodeSize;
	header.max_number_of_levels = fImage->levels;
	header.data_type = YFS::YFS_BPLUSTREE_STRING_TYPE;
	header.root_node = levelNodes.back().front().offset;
	header.free_node = YFS_BPLUSTREE_NULL;
	header.max_size = (int64_t)fImage->bytes.size();
	memcpy(fImage->bytes.data(), &header, sizeof(header));
	return true;
}

}	// namespace

bool tree_key_less(const std::string& a, const std::string& b)
{
	// compare() treats chars as unsigned whatever the platform's char is, so a byte of 0xC3 sorts
	// after z.
	return a.compare(b) < 0;
}

bool build_tree(const std::vector<TreeKey>& keys, const TreeOptions& options,
	TreeImage* image, std::string* error)
{
	*image = TreeImage();
	// The keys are used in the order given; neither sorting nor merging happens here.
	TreeBuilder builder(keys, options, image, error);
	return builder.Build();
}

}	// namespace mkyfs
