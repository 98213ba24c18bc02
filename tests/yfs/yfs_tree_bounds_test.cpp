/*
 * Walks along a directory tree's links are bounded by what the stream's
 * runs really hold, not by the inode's size or the tree header's max_size:
 * with both set to 2^40, cycles in a descent or among siblings still end
 * after a few node reads.
 */
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <string>
#include <vector>

#include "BPlusTree.h"
#include "yfs_test_support.h"

namespace {

// inode, tree header and node fields
enum {
	kSize = 208,
	kMaxSize = 32,
	kRight = 8, kOverflow = 16, kKeyCount = 24, kKeyBytes = 26, kKeys = 28
};

const int64_t kHugeSize = 1LL << 40;
// names in "dir", with "." and ".."
const size_t kEntries = 402;


uint64_t
values_of(const std::string& image, uint64_t node, uint16_t* keyCount)
{
	*keyCount = host_peek_value<uint16_t>(image, node + kKeyCount);
	uint16_t keyBytes = host_peek_value<uint16_t>(image, node + kKeyBytes);
	return ((kKeys + keyBytes + 7) & ~7ULL) + 2 * *keyCount;
}


// every child link of an inner node (values and overflow) to target
void
link_children(const std::string& image, const YfsLayout::TreeNode& node,
	int64_t target)
{
	uint16_t keyCount;
	uint64_t values = values_of(image, node.imageOffset, &keyCount);
	for (uint16_t i = 0; i < keyCount; i++)
		host_poke_value<int64_t>(image, node.imageOffset + values + 8 * i,
			target);
	host_poke_value<int64_t>(image, node.imageOffset + kOverflow, target);
}


struct BoundsCase {
	const char*	name;
	void		(*damage)(const std::string& image, const YfsLayout& layout);
	status_code	lookup;
	status_code	listingEnd;
	bool		listsEverything;
};

void PrintTo(const BoundsCase& test, std::ostream* out) { *out << test.name; }


class YfsTreeBoundsTest : public YfsImageTest,
	public ::testing::WithParamInterface<BoundsCase> {
};


// "dir" holds 400 names in nodes of 256 bytes (about 40 leaves under two
// levels of inner nodes); its inode and its tree header claim 2^40 bytes.
TEST_P(YfsTreeBoundsTest, WalksEndWithinTheStreamsRuns)
{
	const BoundsCase& test = GetParam();
	ASSERT_TRUE(MakeImage("many dir 400 name- 1\n",
		"--block-size 1024 --node-size 256"));
	ASSERT_GE(fLayout.NodesOf("/dir", "inner").size(), 3u);
	host_poke_value<int64_t>(Image(), fLayout.InodeOffset("/dir") + kSize,
		kHugeSize);
	host_poke_value<int64_t>(Image(),
		fLayout.NodesOf("/dir", "header").at(0).imageOffset + kMaxSize,
		kHugeSize);
	test.damage(Image(), fLayout);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	Node* node = volume.Find("dir");
	ASSERT_NE(node, nullptr);
	auto* directory = static_cast<YFS::Directory*>(node);
	const YFS::BPlusTree& tree = directory->Tree();
	int64_t streamBytes = 0;
	for (const YfsLayout::Run& run : fLayout.RunsOf("/dir"))
		streamBytes += (int64_t)run.blocks * fLayout.blockSize;
	EXPECT_EQ(tree.MappedSize(), streamBytes);

	// a lookup reads a node per level; a cycle is left after a few more
	volume.ResetPartitionReads();
	off_t value;
	EXPECT_EQ(directory->Tree().Find((const uint8*)"name-00200", 10, &value),
		test.lookup);
	EXPECT_LT(volume.PartitionReads(), 20u);

	status_code end = V_OK;
	std::vector<std::string> names = list_directory(directory, &end);
	EXPECT_EQ(end, test.listingEnd);
	if (test.listsEverything) {
		EXPECT_EQ(names.size(), kEntries);
	} else {
		// a ring of leaves is followed at most once around
		EXPECT_LT(names.size(), 2 * kEntries);
	}
	node->Release();
}

INSTANTIATE_TEST_SUITE_P(Trees, YfsTreeBoundsTest, ::testing::Values(
	BoundsCase{ "sizes only", [](const std::string&, const YfsLayout&) {},
		V_OK, V_ENTRY_NOT_FOUND, true },
	BoundsCase{ "inner node and child in a cycle",
		[](const std::string& image, const YfsLayout& layout) {
			std::vector<YfsLayout::TreeNode> inner
				= layout.NodesOf("/dir", "inner");
			YfsLayout::TreeNode root = inner.back();
			YfsLayout::TreeNode child = inner.front();
			ASSERT_NE(root.streamOffset, child.streamOffset);
			link_children(image, root, child.streamOffset);
			link_children(image, child, root.streamOffset);
		},
		V_ERROR, V_ERROR, false },
	BoundsCase{ "three inner nodes in a cycle",
		[](const std::string& image, const YfsLayout& layout) {
			std::vector<YfsLayout::TreeNode> inner
				= layout.NodesOf("/dir", "inner");
			for (size_t i = 0; i < 3; i++) {
				link_children(image, inner[i],
					inner[(i + 1) % 3].streamOffset);
			}
			// the root leads into the cycle
			link_children(image, inner.back(), inner[0].streamOffset);
		},
		V_ERROR, V_ERROR, false },
	BoundsCase{ "leaves in a ring",
		[](const std::string& image, const YfsLayout& layout) {
			std::vector<YfsLayout::TreeNode> leaves
				= layout.NodesOf("/dir", "leaf");
			host_poke_value<int64_t>(image, leaves.back().imageOffset + kRight,
				leaves.front().streamOffset);
		},
		V_OK, V_ERROR, false },
	BoundsCase{ "a leaf whose right link is itself",
		[](const std::string& image, const YfsLayout& layout) {
			YfsLayout::TreeNode leaf = layout.NodesOf("/dir", "leaf").front();
			host_poke_value<int64_t>(image, leaf.imageOffset + kRight,
				leaf.streamOffset);
		},
		V_OK, V_ERROR, false }),
	[](const ::testing::TestParamInfo<BoundsCase>& info) {
		std::string name = info.param.name;
		for (char& c : name) {
			if (!boot_isalnum((unsigned char)c))
				c = '_';
		}
		return name;
	});


// A ring of two leaves, in a stream whose runs hold many more nodes: the
// listing notices that it came back to a leaf it had read, long before it
// has taken as many steps as the stream has nodes.
TEST_F(YfsImageTest, ASiblingRingEndsWhenALeafComesBack)
{
	ASSERT_TRUE(MakeImage("many dir 400 name- 1\n",
		"--block-size 1024 --node-size 256"));
	std::vector<YfsLayout::TreeNode> leaves = fLayout.NodesOf("/dir", "leaf");
	ASSERT_GE(leaves.size(), 30u);
	// leaves[1] is reached from the first leaf and links back to it
	host_poke_value<int64_t>(Image(), leaves[0].imageOffset + kRight,
		leaves[1].streamOffset);
	host_poke_value<int64_t>(Image(), leaves[1].imageOffset + kRight,
		leaves[0].streamOffset);

	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	auto* directory = static_cast<YFS::Directory*>(volume.Find("dir"));
	ASSERT_NE(directory, nullptr);
	uint16_t keyCount0, keyCount1;
	values_of(Image(), leaves[0].imageOffset, &keyCount0);
	values_of(Image(), leaves[1].imageOffset, &keyCount1);

	status_code end = V_OK;
	std::vector<std::string> names = list_directory(directory, &end);
	EXPECT_EQ(end, V_ERROR);
	// both leaves, and each again at most once
	EXPECT_LE(names.size(), 2u * (keyCount0 + keyCount1));
	directory->Release();
}

// An entry that did not fit the buffer comes again with a larger one, also
// when it is the first of a leaf: the step to that leaf is taken back, not
// taken for a second visit.
TEST_F(YfsImageTest, RetriedEntriesAtLeafBoundariesAreNoRevisit)
{
	ASSERT_TRUE(MakeImage("many dir 400 name- 1\n",
		"--block-size 1024 --node-size 256"));
	ASSERT_GE(fLayout.NodesOf("/dir", "leaf").size(), 30u);
	MountedYfs volume(Image());
	ASSERT_EQ(volume.Status(), V_OK);
	auto* directory = static_cast<YFS::Directory*>(volume.Find("dir"));
	ASSERT_NE(directory, nullptr);

	void* cookie;
	ASSERT_EQ(directory->Open(&cookie, 0), V_OK);
	std::vector<std::string> names;
	char name[257];
	status_code status;
	for (size_t i = 0; i <= kEntries; i++) {
		// room for "." only
		status = directory->GetNextEntry(cookie, name, 2);
		if (status == V_BUFFER_OVERFLOW)
			status = directory->GetNextEntry(cookie, name, sizeof(name));
		if (status != V_OK)
			break;
		names.push_back(name);
	}
	directory->Close(cookie);
	EXPECT_EQ(status, V_ENTRY_NOT_FOUND);
	EXPECT_EQ(names.size(), kEntries);
	directory->Release();
}

}	// namespace
