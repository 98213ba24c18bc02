// The scan itself, with partition-map and file-system modules of the test's
// own: priorities, ties, which partitions stay, mounting, reads at the
// partition bounds.
#include <boot/BootVolume.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <fcntl.h>
#include <unistd.h>

#include "memory_fs.h"
#include "scan_fixture.h"

namespace {

// map_identify() tells the whole disk from its children by this size, so no child may start at
// offset 0 with the same size.
const int64 kTestDiskSize = 64 * 1024;

// what the test modules do
struct MapBehaviour {
	// Negative means the module does not claim the partition; 0.0 is already a claim.
	float					priority = -1.0f;
	std::vector<std::pair<int64, int64>> children;	// offset, size
	bool					failScan = false;
};

struct FileSystemBehaviour {
	float					priority = -1.0f;	// < 0: no identify hook
	// mounts partitions with these offsets
	std::vector<int64>		mounts;
	// Counts attempts, including those that fail.
	int						mountCalls = 0;
};

// Element i drives the module built with kIndex i. The hooks get no pointer of the test's own, so
// their settings have to be global.
MapBehaviour sMaps[2];
FileSystemBehaviour sFileSystems[2];
int sCookiesMade = 0;
int sCookiesFreed = 0;


// One instance per module: the template argument is how a hook knows which entry of sMaps to
// follow.
template<int kIndex>
float
map_identify(int fd, partition_data* partition, void** cookie)
{
	// only whole disks hold the test's maps
	if (partition->offset != 0 || partition->size != kTestDiskSize)
		return -1.0f;
	// A cookie is made for each claim, also for one that loses later, so the tests can check that
	// losers get theirs back too.
	if (sMaps[kIndex].priority >= 0) {
		*cookie = new int(kIndex);
		sCookiesMade++;
	}
	return sMaps[kIndex].priority;
}


template<int kIndex>
status_code
map_scan(int fd, partition_data* partition, void* cookie)
{
	// The cookie holds the index of the module that made it, so a scan handed another module's
	// cookie fails here.
	EXPECT_EQ(*(int*)cookie, kIndex);
	if (sMaps[kIndex].failScan)
		return V_IO_ERROR;
	// Set only once the scan is sure to go on. With failScan the partition stays unmarked, which
	// AMapThatCannotScanLeavesThePartitionAlone checks.
	partition->flags |= B_PARTITION_PARTITIONING_SYSTEM;
	int32 index = 0;
	// The offsets in the settings count from the parent, but a child is created with its offset on
	// the disk.
	for (auto [offset, size] : sMaps[kIndex].children) {
		partition_data* child = create_child_partition(partition->id, index++,
			partition->offset + offset, size, -1);
		if (child == nullptr)
			return V_ERROR;
		child->block_size = partition->block_size;
		// The strings of a partition live in the loader's heap, so the literal is duplicated
		// there. The type also shows which module made the child.
		child->type = boot_strdup(kIndex == 0 ? "type A" : "type B");
	}
	return V_OK;
}


// Shared by both modules. Equal counts of cookies made and freed mean that none was lost or freed
// twice.
void
map_free_cookie(partition_data* partition, void* cookie)
{
	delete (int*)cookie;
	sCookiesFreed++;
}


// Gives the same answer for every partition; whether a mount works is decided separately in
// fs_mount().
template<int kIndex>
float
fs_identify(boot::Partition* partition)
{
	return sFileSystems[kIndex].priority;
}


template<int kIndex>
status_code
fs_mount(boot::Partition* partition, Directory** _root)
{
	FileSystemBehaviour& behaviour = sFileSystems[kIndex];
	// Counted before the offset is compared, so a refused partition shows up as well.
	behaviour.mountCalls++;
	for (int64 offset : behaviour.mounts) {
		// The offset is the one on the disk, so 0 stands for the whole disk and 4096 for a child
		// that starts there.
		if (offset == partition->offset) {
			// The new root goes to the caller, which has to release it.
			MemoryDirectory* root = new MemoryDirectory("root", 1);
			root->AddDirectory("system", 2);
			*_root = root;
			return V_OK;
		}
	}
	return V_ERROR;
}


partition_module_info sMapModules[2] = {
	{ "test/map/a", 0, nullptr, "a", "map A", 0, map_identify<0>, map_scan<0>,
		map_free_cookie, nullptr, nullptr },
	{ "test/map/b", 0, nullptr, "b", "map B", 0, map_identify<1>, map_scan<1>,
		map_free_cookie, nullptr, nullptr },
};
// The order of this table settles ties between equal priorities. The null entry ends it.
const partition_module_info* const kMapTable[] = {
	&sMapModules[0], &sMapModules[1], nullptr };

// The second module carries the name of the archive file system, because a boot from an image
// picks its module by that name.
file_system_module_info sFileSystemModules[2] = {
	{ "test/fs/a", "fs A", fs_identify<0>, fs_mount<0> },
	{ "file_systems/tarfs/v1", "fs B", fs_identify<1>, fs_mount<1> },
};
const file_system_module_info* const kFileSystemTable[] = {
	&sFileSystemModules[0], &sFileSystemModules[1], nullptr };


// Each test sets the behaviour of the modules, scans fDisk and looks at gPartitions. The disk
// lives in memory, so no image file is needed.
class ScanTest : public PartitionScanTest {
protected:
	void SetUp() override
	{
		// The settings are globals and would otherwise carry over from the test before.
		for (MapBehaviour& map : sMaps)
			map = MapBehaviour();
		for (FileSystemBehaviour& fileSystem : sFileSystems)
			fileSystem = FileSystemBehaviour();
		sCookiesMade = sCookiesFreed = 0;
		host_set_partition_modules(kMapTable);
		host_set_file_system_modules(kFileSystemTable);

		fData.resize(kDiskSize);
		// 13 * i alone repeats every 256 bytes, so i / 256 is added to make each run of 256
		// different: byte 0 is 0, byte 256 is 1. A read from a wrong offset then gives other data.
		for (size_t i = 0; i < fData.size(); i++)
			fData[i] = (uint8)(i * 13 + i / 256);
		fDisk = new MemoryDisk(fData.data(), fData.size(), "disk");
		// fDisk is only a shortcut; the reference is released through fDevices.
		fDevices.push_back(fDisk);
	}

	void TearDown() override
	{
		// Clears what a test put into the boot volume message, such as the image flag, before the
		// base class restarts the environment.
		gBootVolume.Unset();
		PartitionScanTest::TearDown();
	}

	static constexpr int64 kDiskSize = kTestDiskSize;

	std::vector<uint8>	fData;
	MemoryDisk*			fDisk;
};


TEST_F(ScanTest, TiesGoToTheEarlierMapModule)
{
	sMaps[0].priority = sMaps[1].priority = 0.5f;
	// The children differ in offset and type, so the list shows which module won.
	sMaps[0].children = { { 1024, 1024 } };
	sMaps[1].children = { { 4096, 1024 } };

	ASSERT_EQ(add_partitions_for(fDisk, false, true), V_OK);
	EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 1024, 1024, "type A", "-", "-" } }));
	// every cookie is given back: the loser's and the winner's after the scan
	EXPECT_EQ(sCookiesFreed, sCookiesMade);
	// The log gives priorities in thousandths: 0.5 appears as 500.
	EXPECT_NE(Log().find("  priority: 500\n"), std::string::npos);
}


TEST_F(ScanTest, PrioritiesDecideBetweenMapsAndFileSystems)
{
	const struct {
		const char*	what;
		float		map;
		float		fileSystem;
		bool		mapWins;
	} kCases[] = {
		{ "a map at 0.0 against no answer", 0.0f, -1.0f, true },
		{ "a file system at 0.0 is no answer", 0.0f, 0.0f, true },
		{ "equal priorities go to the map", 0.5f, 0.5f, true },
		{ "a better file system", 0.5f, 0.8f, false },
		{ "no map at all", -1.0f, 0.1f, false },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		sMaps[0].priority = testCase.map;
		sMaps[0].children = { { 1024, 1024 } };
		// Module A bids for the disk but mounts nothing, and module B mounts the disk without
		// having bid. The bid only decides whether a map is used; after that each file system is
		// tried, so the content type becomes "fs B".
		sFileSystems[0].priority = testCase.fileSystem;
		sFileSystems[1].mounts = { 0 };
		sFileSystems[1].mountCalls = 0;

		// the whole disk is mounted when no map claims it
		ASSERT_EQ(add_partitions_for(fDisk, true, false), V_OK);
		// When the map wins, its child at 1024 is offered to the file systems. None of them mounts
		// that offset, so nothing stays in the list.
		if (testCase.mapWins) {
			EXPECT_TRUE(gPartitions.IsEmpty());
		} else {
			EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
				{ 0, kDiskSize, "-", "-", "fs B" } }));
			EXPECT_EQ(sFileSystems[1].mountCalls, 1);
		}
		// The list has to be empty before the next case, which compares it as a whole.
		while (boot::Partition* partition = gPartitions.RemoveHead())
			delete partition;
	}
}


TEST_F(ScanTest, FileSystemsAreTriedInTableOrder)
{
	// Module B has the better priority, yet A is still tried first: both end up with one mount
	// call.
	sFileSystems[1].priority = 0.8f;
	sFileSystems[0].mounts = {};
	sFileSystems[1].mounts = { 0 };

	ASSERT_EQ(add_partitions_for(fDisk, true, false), V_OK);
	ASSERT_EQ(gPartitions.Count(), 1);
	boot::Partition* partition = gPartitions.First();
	EXPECT_TRUE(partition->IsFileSystem());
	EXPECT_STREQ(partition->ModuleName(), "file_systems/tarfs/v1");
	EXPECT_STREQ(partition->content_type, "fs B");
	EXPECT_EQ(sFileSystems[0].mountCalls, 1);
	EXPECT_EQ(sFileSystems[1].mountCalls, 1);
}


TEST_F(ScanTest, MountingKeepsOnlyFileSystems)
{
	sMaps[0].priority = 0.9f;
	sMaps[0].children = { { 1024, 1024 }, { 4096, 8192 }, { 16384, 1024 } };
	sFileSystems[0].mounts = { 4096 };

	ASSERT_EQ(add_partitions_for(fDisk, true, false), V_OK);
	EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 4096, 8192, "type A", "-", "fs A" } }));

	boot::Partition* partition = gPartitions.First();
	EXPECT_TRUE(partition->IsFileSystem());
	// The disk's own partition does not stay, so the volume that does must not point back to it.
	EXPECT_EQ(partition->Parent(), nullptr);

	// the volume's root is in gRoot, recorded with its partition
	boot_DIR* root = boot_opendir("/");
	ASSERT_NE(root, nullptr);
	int volumes = 0;
	// Counts the entries of the root directory besides "." and "..". The one left is the mounted
	// volume.
	while (boot_dirent* entry = boot_readdir(root)) {
		if (boot_strcmp(entry->d_name, ".") != 0 && boot_strcmp(entry->d_name, "..") != 0)
			volumes++;
	}
	boot_closedir(root);
	EXPECT_EQ(volumes, 1);
}


TEST_F(ScanTest, BootDevicePassKeepsEveryChildUnmounted)
{
	sMaps[0].priority = 0.9f;
	sMaps[0].children = { { 1024, 1024 }, { 4096, 8192 } };
	sFileSystems[0].mounts = { 4096 };

	ASSERT_EQ(add_partitions_for(fDisk, false, true), V_OK);
	EXPECT_EQ(partition_list(), (std::vector<PartitionInfo>{
		{ 1024, 1024, "type A", "-", "-" },
		{ 4096, 8192, "type A", "-", "-" } }));
	// Module A would have mounted the child at 4096, so a count of 0 shows that this pass does not
	// even try.
	EXPECT_EQ(sFileSystems[0].mountCalls, 0);

	// an unknown device stays whole
	sMaps[0].priority = -1.0f;
	ASSERT_EQ(add_partitions_for(fDisk, false, true), V_OK);
	// The two children of the first pass are still listed, and the whole disk is added behind
	// them.
	EXPECT_EQ(gPartitions.Count(), 3);
	EXPECT_EQ(partition_info(gPartitions.Last()),
		(PartitionInfo{ 0, kDiskSize, "-", "-", "-" }));
}


TEST_F(ScanTest, AMapThatCannotScanLeavesThePartitionAlone)
{
	sMaps[0].priority = 0.9f;
	sMaps[0].failScan = true;

	ASSERT_EQ(add_partitions_for(fDisk, false, true), V_OK);
	ASSERT_EQ(gPartitions.Count(), 1);
	EXPECT_FALSE(gPartitions.First()->IsPartitioningSystem());
	EXPECT_TRUE(gPartitions.First()->Children().IsEmpty());
	EXPECT_NE(Log().find("Partitioning module `map A' recognized the partition,"
		" but failed to scan it\n"), std::string::npos);
	// The cookie is given back after a failed scan too.
	EXPECT_EQ(sCookiesFreed, sCookiesMade);
}


TEST_F(ScanTest, ReadsStayInsideThePartition)
{
	sMaps[0].priority = 0.9f;
	// 1000 is no multiple of 512, so the end of the partition falls inside a block and has to be
	// kept to the byte.
	sMaps[0].children = { { 1024, 1000 } };
	ASSERT_EQ(add_partitions_for(fDisk, false, true), V_OK);
	boot::Partition* partition = gPartitions.First();
	ASSERT_NE(partition, nullptr);
	EXPECT_EQ(partition->Size(), 1000);

	uint8 buffer[64];
	// A read at or behind the end gives 0 bytes and no error; a negative position is an error.
	EXPECT_EQ(partition->ReadAt(nullptr, 1000, buffer, sizeof(buffer)), 0);
	EXPECT_EQ(partition->ReadAt(nullptr, 5000, buffer, sizeof(buffer)), 0);
	EXPECT_EQ(partition->ReadAt(nullptr, -1, buffer, sizeof(buffer)),
		V_BAD_VALUE);
	// Cut at the end: 1000 - 990 leaves 10 of the 64 bytes. They come from 1024 + 990 on the disk.
	ASSERT_EQ(partition->ReadAt(nullptr, 990, buffer, sizeof(buffer)), 10);
	EXPECT_EQ(boot_memcmp(buffer, fData.data() + 1024 + 990, 10), 0);
	ASSERT_EQ(partition->ReadAt(nullptr, 0, buffer, sizeof(buffer)), 64);
	EXPECT_EQ(boot_memcmp(buffer, fData.data() + 1024, 64), 0);

	// through a descriptor too
	int fd = open_node(partition, BOOT_O_RDONLY);
	ASSERT_GE(fd, 0);
	// 999 is the last byte, so one byte is read.
	EXPECT_EQ(boot_read_pos(fd, 999, buffer, sizeof(buffer)), 1);
	EXPECT_EQ(buffer[0], fData[1024 + 999]);
	boot_close(fd);
}


TEST_F(ScanTest, ModulesFindPartitionsById)
{
	int fd = open_node(fDisk, BOOT_O_RDONLY);
	ASSERT_GE(fd, 0);
	boot::Partition* device = new boot::Partition(fd);
	boot_close(fd);
	// The device has to be in gPartitions before children are made, as create_child_partition()
	// finds the parent by its ID.
	gPartitions.Add(device);

	partition_data* child = create_child_partition(device->id, 0, 10, 20, -1);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->offset, 10);
	EXPECT_EQ(child->size, 20);
	EXPECT_EQ(device->child_count, 1);
	partition_data* grandChild = create_child_partition(child->id, 0, 10, 5,
		-1);
	ASSERT_NE(grandChild, nullptr);
	EXPECT_GT(grandChild->id, child->id);

	// The grandchild is not in gPartitions itself, so the lookup has to go down through the
	// children.
	EXPECT_EQ(boot::Partition::Lookup(grandChild->id),
		boot::Partition::FromData(grandChild));
	EXPECT_EQ(get_parent_partition(grandChild->id), child);
	EXPECT_EQ(get_parent_partition(device->id), nullptr);
	EXPECT_EQ(get_child_partition(device->id, 0), nullptr);

	// No partition has this ID. Both calls return null and leave a message in the log.
	EXPECT_EQ(create_child_partition(12345678, 0, 0, 1, -1), nullptr);
	EXPECT_EQ(get_parent_partition(12345678), nullptr);
	std::string log = Log();
	EXPECT_NE(log.find("creating partition failed: could not find partition.\n"),
		std::string::npos);
	EXPECT_NE(log.find("could not find parent partition.\n"), std::string::npos);

	// children die with the scan that left them; here by hand
	boot::Partition* childPartition = boot::Partition::FromData(child);
	// The device stays in gPartitions, so the child leaves its list before it is deleted.
	device->Children().Remove(childPartition);
	delete boot::Partition::FromData(grandChild);
	delete childPartition;
}


TEST_F(ScanTest, AnImageBootIsNotScannedAndMountsOnlyTheArchive)
{
	ASSERT_EQ(gBootVolume.SetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, true), V_OK);
	// The map would claim the disk in a normal scan. That the partition stays whole shows the
	// image flag keeps the maps from being used.
	sMaps[0].priority = 0.9f;
	sMaps[0].children = { { 1024, 1024 } };
	sFileSystems[0].mounts = { 0 };
	sFileSystems[1].mounts = { 0 };

	ASSERT_EQ(add_partitions_for(fDisk, false, true), V_OK);
	ASSERT_EQ(gPartitions.Count(), 1);
	boot::Partition* partition = gPartitions.First();
	EXPECT_FALSE(partition->IsPartitioningSystem());

	Directory* root = nullptr;
	// Both file systems would accept offset 0 and A comes first in the table, so its count of 0
	// shows that it was passed over.
	ASSERT_EQ(partition->Mount(&root, true), V_OK);
	EXPECT_STREQ(partition->ModuleName(), "file_systems/tarfs/v1");
	EXPECT_EQ(sFileSystems[0].mountCalls, 0);
	// Mount() handed this root to the test, which gives up the reference.
	root->Release();
}

}	// namespace
