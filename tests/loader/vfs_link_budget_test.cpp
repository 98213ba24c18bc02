// One path resolution follows a bounded number of links in total, not only
// to a bounded depth: links whose targets name many links again would
// otherwise cost (components)^depth lookups.
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/vfs.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "memory_fs.h"
#include "test_environment.h"

namespace {

// a volume that counts the names looked up in it
class CountingDirectory : public MemoryDirectory {
public:
	CountingDirectory() : MemoryDirectory("vol", 1) {}

	Node* LookupDontTraverse(const char* name) override
	{
		fLookups++;
		return MemoryDirectory::LookupDontTraverse(name);
	}

	size_t	fLookups = 0;
};


std::string
repeat(const std::string& component, int count)
{
	std::string path;
	for (int i = 0; i < count; i++)
		path += (i > 0 ? "/" : "") + component;
	return path;
}


class VfsLinkBudgetTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fVolume = new CountingDirectory;
		fVolume->AddFile("file", "data", 2);
		// "here" names the volume itself
		fVolume->AddLink("here", ".", 3);
		// a -> b/b/... (300 times), b -> c/c/..., c -> .: resolving a
		// would take 300^2 links
		fVolume->AddLink("a", repeat("b", 300), 4);
		fVolume->AddLink("b", repeat("c", 300), 5);
		fVolume->AddLink("c", ".", 6);
		ASSERT_EQ(gRoot->AddVolume(fVolume, nullptr), V_OK);
		fVolume->Release();
	}

	void TearDown() override
	{
		for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++) {
			while (get_node_from(fd) != nullptr)
				boot_close(fd);
		}
	}

	// the status of opening path: V_OK or what errno said
	status_code Open(const std::string& path)
	{
		int fd = boot_open(path.c_str(), BOOT_O_RDONLY);
		if (fd < 0)
			return boot_errno;
		boot_close(fd);
		return V_OK;
	}

	TestEnvironment		fEnvironment;
	CountingDirectory*	fVolume;
};


TEST_F(VfsLinkBudgetTest, LinksThatFanOutEndAfterTheBudget)
{
	fVolume->fLookups = 0;
	EXPECT_EQ(Open("/vol/a/file"), V_LINK_LIMIT);
	// each link followed resolves one component of its target before the
	// next link is taken
	EXPECT_LE(fVolume->fLookups, 4u * MAX_LINK_RESOLUTIONS);

	// the budget is per resolution: the next one starts afresh
	EXPECT_EQ(Open("/vol/here/file"), V_OK);
}


TEST_F(VfsLinkBudgetTest, LinksAtAllDepthsCountTogether)
{
	const struct {
		int			links;
		status_code	status;
	} kCases[] = {
		{ 1, V_OK },
		{ MAX_LINK_RESOLUTIONS, V_OK },
		{ MAX_LINK_RESOLUTIONS + 1, V_LINK_LIMIT },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.links);
		// one link per component, side by side
		EXPECT_EQ(Open("/vol/" + repeat("here", testCase.links) + "/file"),
			testCase.status);
		// again twice as many, half of them inside the target of another
		// link: "twice" resolves to "here/here"
		std::string twice = "twice" + std::to_string(testCase.links);
		fVolume->AddLink(twice, "here/here", 10 + testCase.links);
		int nested = testCase.links / 3;
		std::string path = "/vol/" + repeat(twice, nested);
		for (int i = nested * 3; i < testCase.links; i++)
			path += "/here";
		EXPECT_EQ(Open(path + "/file"), testCase.status) << path;
	}

	// a lookup of its own also gets a budget of its own
	EXPECT_EQ(Open("/vol/" + repeat("here", MAX_LINK_RESOLUTIONS + 1)),
		V_LINK_LIMIT);
	Node* node = fVolume->Lookup("here", true);
	ASSERT_NE(node, nullptr);
	node->Release();
}

}	// namespace
