// A mount, a walk of every file, directory and link, and the unmount give
// the loader heap back everything they took from it. (Objects made with new
// are the host's in host builds: the leak checker watches those.)
#include <gtest/gtest.h>

#include <boot/heap.h>
#include <loader_libc.h>

#include <string>

#include "yfs_test_support.h"

namespace {

struct HeapBalance {
	uint64	outstanding;
	uint64	available;
};


HeapBalance
heap_balance()
{
	heap_statistics statistics;
	heap_get_statistics(&statistics);
	return { statistics.allocations - statistics.frees, statistics.available };
}


// Reads every file to its end, every link's target, and descends into every
// directory but "." and ".."; counts what it visited.
void
walk(Node* node, int depth, int* visited)
{
	ASSERT_LT(depth, 16);
	(*visited)++;
	if (BOOT_S_ISLNK(node->Type())) {
		char target[1024];
		EXPECT_EQ(node->ReadLink(target, sizeof(target)), V_OK);
		return;
	}
	if (BOOT_S_ISREG(node->Type())) {
		int fd = open_node(node, BOOT_O_RDONLY);
		ASSERT_GE(fd, 0);
		char buffer[4096];
		off_t total = 0;
		ssize_t bytesRead;
		while ((bytesRead = boot_read(fd, buffer, sizeof(buffer))) > 0)
			total += bytesRead;
		EXPECT_EQ(bytesRead, 0);
		EXPECT_EQ(total, node->Size());
		boot_close(fd);
		return;
	}

	Directory* directory = static_cast<Directory*>(node);
	void* cookie = nullptr;
	ASSERT_EQ(directory->Open(&cookie, BOOT_O_RDONLY), V_OK);
	char name[257];
	while (directory->GetNextEntry(cookie, name, sizeof(name)) == V_OK) {
		std::string entry = name;
		if (entry == "." || entry == "..")
			continue;
		Node* child = directory->LookupDontTraverse(name);
		ASSERT_NE(child, nullptr) << entry;
		walk(child, depth + 1, visited);
		child->Release();
	}
	directory->Close(cookie);
}


class YfsHeapBalanceTest : public YfsImageTest {};


TEST_F(YfsHeapBalanceTest, MountWalkAndUnmountGiveTheHeapBack)
{
	// a directory tree of several levels, files in many runs (also through
	// the indirect arrays), short and long links
	std::string description = "many many 300 entry 100\n"
		"file system/kernel 300000\n"
		"text system/readme hello\n"
		"link system/short readme\n"
		"link long system/" + std::string(600, 'l') + "\n";
	ASSERT_TRUE(MakeImage(description, "--block-size 1024 --fragment 3"));

	HeapBalance before = heap_balance();
	int visited = 0;
	{
		MountedYfs volume(Image());
		ASSERT_EQ(volume.Status(), V_OK);
		walk(volume.Root(), 0, &visited);
	}
	// the root, "many" and its 300 files, "system" and its three, "long"
	EXPECT_EQ(visited, 1 + 301 + 4 + 1);

	HeapBalance after = heap_balance();
	EXPECT_EQ(after.outstanding, before.outstanding);
	EXPECT_EQ(after.available, before.available);
}

}	// namespace
