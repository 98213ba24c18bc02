// Damaged FAT volumes: boot sectors the module must refuse, FAT12 and FAT16,
// cluster chains that loop or leave the volume, directories without an end.
// Each ends with a status; every read stays inside the partition.
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fat_fixture.h"

using fixture::quote;

namespace {

const uint64 kMiB = 1024 * 1024;
// the volume lies between two guard areas of the disk image
const uint64 kVolumeOffset = kMiB;
// At one 512-byte sector per cluster, 40 MiB is 81920 sectors, which leaves room after the FATs
// for more than the 65525 clusters a regular FAT32 volume needs.
const uint32 kVolumeMiB = 40;

// SetUp builds one intact disk image per test. A case then calls Reset for a fresh copy, patches
// bytes of that copy and mounts it as a partition at kVolumeOffset. Patch offsets count from the
// start of the volume, while the disk's read marks count from the start of the image.
class FatDamageTest : public FatTest {
protected:
	void SetUp() override
	{
		std::string volume = Path("volume.img");
		std::string output;
		ASSERT_EQ(make_fat32_image(volume, kVolumeMiB, "-s 1", &output), 0)
			<< output;
		std::string source = Path("source");
		ASSERT_TRUE(fixture::put_file(source, fixture::pattern(7,
			10 * 512)));
		// The order of the copies matters: CHAIN.BIN takes the first root entry and DIR the
		// second, and the tests compute the byte offsets of both entries from that.
		ASSERT_EQ(mtools("mcopy -i " + quote(volume) + " " + quote(source)
			+ " ::/CHAIN.BIN && mmd -i " + quote(volume) + " ::/DIR && mcopy -i "
			+ quote(volume) + " " + quote(source) + " ::/DIR/INNER.BIN",
			&output), 0) << output;
		fGeometry = read_geometry(volume);

		std::vector<std::pair<uint32, uint32>> runs;
		ASSERT_TRUE(mtools_clusters(volume, "/CHAIN.BIN", &runs));
		ASSERT_EQ(runs.size(), 1u);
		// Runs are inclusive, so a difference of 9 means ten clusters in one piece. The chain
		// cases depend on this: cluster n of the file is fChain + n, and its FAT entry can be
		// patched without walking the chain.
		ASSERT_EQ(runs[0].second - runs[0].first, 9u);
		fChain = runs[0].first;
		ASSERT_TRUE(mtools_clusters(volume, "/DIR", &runs));
		ASSERT_EQ(runs.size(), 1u);
		fDirectoryCluster = runs[0].first;

		// guard areas before and after the volume
		ASSERT_EQ(fixture::shell("truncate -s " + std::to_string(kMiB) + " "
			+ quote(Base()) + " && cat " + quote(volume) + " >> "
			+ quote(Base()) + " && truncate -s "
			+ std::to_string(kVolumeOffset + (kVolumeMiB + 1) * kMiB) + " "
			+ quote(Base()), &output), 0) << output;
	}

	// 42 MiB in all: 1 MiB of guard, the 40 MiB volume and 1 MiB of guard. It stays unpatched, so
	// that Reset can copy from it.
	std::string Base() const { return Path("base.img"); }
	std::string Disk() const { return Path("disk.img"); }

	// a fresh copy of the intact disk
	void Reset()
	{
		// Patches stay in the file, so a case that skipped this would also carry the damage of the
		// case before it.
		std::filesystem::copy_file(Base(), Disk(),
			std::filesystem::copy_options::overwrite_existing);
	}

	// a patch at a byte offset of the volume
	template<typename Value>
	void Patch(uint64 offset, Value value)
	{
		// A fatal assertion needs a function that returns void, and it leaves only this helper:
		// after a failure the calling test is marked as failed but runs on.
		ASSERT_TRUE(fixture::poke_value<Value>(Disk(), kVolumeOffset + offset,
			value));
	}

	void PatchBytes(uint64 offset, const std::string& bytes)
	{
		// Writes exactly the bytes of the string, without a terminating NUL, so a fixed-width
		// field must be passed at its full width.
		ASSERT_TRUE(fixture::poke(Disk(), kVolumeOffset + offset,
			bytes.data(), bytes.size()));
	}

	// the FAT entry of cluster, in the first FAT only (the one the loader
	// reads)
	void PatchFat(uint32 cluster, uint32 value)
		{ Patch<uint32>(fGeometry.EntryOffset(cluster), value); }

	std::string Image() const
	{
		// Takes in the guard areas too, so comparing two images also shows a write outside the
		// volume.
		std::string bytes;
		fixture::get_file(Disk(), &bytes);
		return bytes;
	}

	void ExpectReadsInsideThePartition(MountedFat& mount)
	{
		HostImageDisk& disk = mount.Disk();
		// A negative mark means that no read was recorded. It has to be sorted out before the cast
		// below, which would turn it into a huge offset.
		if (disk.LowestByte() < 0)
			return;
		EXPECT_GE((uint64)disk.LowestByte(), kVolumeOffset);
		// The highest byte is itself one that was read, hence the strict comparison: the allowed
		// range is from 1 MiB up to, but not including, 41 MiB.
		EXPECT_LT((uint64)disk.HighestByte(), kVolumeOffset
			+ kVolumeMiB * kMiB);
	}

	// Read from the intact volume in SetUp; it keeps those values whatever a case patches on the
	// disk.
	FatGeometry	fGeometry;
	uint32		fChain = 0;
	uint32		fDirectoryCluster = 0;
};

}	// namespace


// Each table row damages a fresh copy and states whether the volume may still mount. Identify and
// the mount status are checked separately, since both have to come to the same verdict.
TEST_F(FatDamageTest, BootSectorRules)
{
	const uint32 total = fGeometry.totalSectors;
	// The first data sector, counted from the volume's start: the reserved sectors and all FATs
	// lie before it. A total below this value leaves no room for data.
	const uint32 dataStart = fGeometry.reservedSectors
		+ fGeometry.fatCount * fGeometry.sectorsPerFat;
	// One field is changed per row, so a refusal can be traced to that field. Cluster numbers
	// start at 2, which makes TotalClusters() + 1 the last valid root cluster and TotalClusters()
	// + 2 the first invalid one.
	const struct {
		const char*	what;
		uint32		offset;
		// Bytes to patch: 1, 2 or 4. With 0 nothing is written, which is how the intact row mounts
		// the plain copy.
		uint32		width;
		uint32		value;
		bool		mounts;
	} kCases[] = {
		{ "intact", 0, 0, 0, true },
		{ "256 bytes per sector", 11, 2, 256, false },
		{ "4096 bytes per sector", 11, 2, 4096, false },
		{ "0 bytes per sector", 11, 2, 0, false },
		{ "0 sectors per cluster", 13, 1, 0, false },
		{ "3 sectors per cluster", 13, 1, 3, false },
		{ "255 sectors per cluster", 13, 1, 255, false },
		{ "no FAT", 16, 1, 0, false },
		{ "9 FATs", 16, 1, 9, false },
		{ "media descriptor 0xF7", 21, 1, 0xF7, false },
		{ "media descriptor 0xF0", 21, 1, 0xF0, true },
		{ "no signature, media descriptor 0xF8", 510, 2, 0, false },
		{ "sectors per FAT in the FAT16 field", 22, 2, 1, false },
		{ "root cluster past the last one", 44, 4,
			fGeometry.TotalClusters() + 2, false },
		{ "root cluster 0", 44, 4, 0, false },
		{ "root cluster 1", 44, 4, 1, false },
		{ "root cluster at the last one", 44, 4,
			fGeometry.TotalClusters() + 1, true },
		{ "FSInfo sector 0", 48, 2, 0, false },
		{ "FSInfo sector past the volume", 48, 2, total + 1, false },
		{ "FSInfo sector inside the FAT", 48, 2, fGeometry.reservedSectors,
			false },
		{ "more sectors than the partition holds", 32, 4,
			total + 2 * 2048, false },
		{ "fewer sectors than the FATs take", 32, 4, dataStart - 1, false },
		{ "no sectors per FAT", 36, 4, 0, false },
		{ "a FAT too small for the clusters", 36, 4,
			fGeometry.sectorsPerFat / 2, false },
		{ "no reserved sectors", 14, 2, 0, false },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		Reset();
		if (testCase.width == 1)
			Patch<uint8>(testCase.offset, testCase.value);
		else if (testCase.width == 2)
			Patch<uint16>(testCase.offset, testCase.value);
		else if (testCase.width == 4)
			Patch<uint32>(testCase.offset, testCase.value);

		MountedFat mount(Disk(), false, kVolumeOffset, kVolumeMiB * kMiB);
		EXPECT_EQ(mount.Identify(), testCase.mounts ? 0.8f : 0.0f);
		EXPECT_EQ(mount.Status(), testCase.mounts ? V_OK : V_ERROR);
		ExpectReadsInsideThePartition(mount);
	}

	// the 16-bit total at 19 counts when the 32-bit one is 0
	const struct {
		const char*	what;
		uint32		total32;
		uint16		total16;
		bool		mounts;
	} kTotals[] = {
		{ "both totals 0", 0, 0, false },
		{ "the 16-bit total alone", 0, 65535, true },
		{ "a 16-bit total below the FATs' end", 0, (uint16)(dataStart - 1),
			false },
		{ "a 16-bit total beside the 32-bit one", total, 1, true },
	};
	for (const auto& testCase : kTotals) {
		SCOPED_TRACE(testCase.what);
		Reset();
		Patch<uint32>(32, testCase.total32);
		Patch<uint16>(19, testCase.total16);
		MountedFat mount(Disk(), false, kVolumeOffset, kVolumeMiB * kMiB);
		EXPECT_EQ(mount.Status(), testCase.mounts ? V_OK : V_ERROR);
		if (mount.Status() == V_OK) {
			// In the row with both totals the 16-bit field holds 1, so a module that preferred it
			// would fail to mount or report the wrong cluster count.
			uint32 sectors = testCase.total32 != 0 ? total : testCase.total16;
			EXPECT_EQ(mount.Volume()->TotalClusters(),
				(sectors - dataStart) / fGeometry.sectorsPerCluster);
		}
		ExpectReadsInsideThePartition(mount);
	}

	const struct {
		const char*	what;
		// Exactly eight characters, padded with spaces, to fill the OEM name field at offset 3.
		const char*	oem;
		uint8		media;
		// When false, the two bytes at 510 are cleared. That is accepted with media descriptor
		// 0xF0, whereas the table above expects a refusal for the same change with 0xF8.
		bool		signature;
		bool		mounts;
	} kNames[] = {
		{ "NTFS", "NTFS    ", 0xF8, true, false },
		{ "HPFS", "HPFS    ", 0xF8, true, false },
		{ "another OEM name", "MSWIN4.1", 0xF8, true, true },
		{ "no signature, media descriptor 0xF0", "mkfs.fat", 0xF0, false,
			true },
	};
	for (const auto& testCase : kNames) {
		SCOPED_TRACE(testCase.what);
		Reset();
		PatchBytes(3, testCase.oem);
		Patch<uint8>(21, testCase.media);
		if (!testCase.signature)
			Patch<uint16>(510, 0);
		MountedFat mount(Disk(), false, kVolumeOffset, kVolumeMiB * kMiB);
		EXPECT_EQ(mount.Identify(), testCase.mounts ? 0.8f : 0.0f);
		EXPECT_EQ(mount.Status(), testCase.mounts ? V_OK : V_ERROR);
	}

	const struct {
		uint32	blockSize;
		bool	mounts;
	} kBlockSizes[] = {
		{ 256, false }, { 1024, true }, { 2048, true }, { 4096, false },
	};
	// One copy serves all block sizes, because only the device's block size varies and nothing on
	// the disk is patched.
	Reset();
	for (const auto& testCase : kBlockSizes) {
		SCOPED_TRACE("device blocks of " + std::to_string(testCase.blockSize));
		MountedFat mount(Disk(), false, kVolumeOffset, kVolumeMiB * kMiB,
			testCase.blockSize);
		EXPECT_EQ(mount.Status(), testCase.mounts ? V_OK : V_ERROR);
	}
}


TEST_F(FatDamageTest, FAT12AndFAT16AreRefused)
{
	const struct {
		const char*	what;
		uint32		sizeMiB;
		const char*	options;
	} kCases[] = {
		{ "FAT12", 4, "-F 12" },
		{ "FAT16", 40, "-F 16" },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		std::string image = Path("small.img");
		std::string output;
		// The old image is removed first so that truncate creates a file of zeros; otherwise the
		// second pass would format over the FAT12 volume of the first.
		ASSERT_EQ(fixture::shell("rm -f " + quote(image) + " && truncate -s "
			+ std::to_string(testCase.sizeMiB) + "M " + quote(image)
			+ " && mkfs.fat " + testCase.options + " " + quote(image), &output),
			0) << output;
		MountedFat mount(image);
		EXPECT_EQ(mount.Identify(), 0.0f);
		EXPECT_EQ(mount.Status(), V_ERROR);
	}
}


// Damages one link of CHAIN.BIN, or its first cluster, and checks what reads return, that the rest
// of the volume stays usable and that a looping chain refuses writes.
TEST_F(FatDamageTest, ClusterChainsThatLoopOrLeaveTheVolume)
{
	const uint32 c = fChain;
	const uint32 size = 10 * 512;
	const uint32 beyond = fGeometry.TotalClusters() + 2;
	const struct {
		const char*	what;
		uint32		cluster;	// 0: patch the entry's first cluster
		uint32		value;
		// Either the byte count or the error. A chain that breaks off before the file's size is an
		// error for the whole read, not a short count.
		ssize_t		read;		// of the whole file
		// The first four blocks are clusters c to c + 3, so damage to the link in c + 4, or an end
		// mark in c + 3, does not touch them. A loop fails this read as well, even when it closes
		// behind the last cluster.
		ssize_t		readFirstFour;
	} kCases[] = {
		{ "intact", c, c + 1, size, 4 * 512 },
		{ "a loop back into the file", c + 5, c + 2, V_BAD_DATA, V_BAD_DATA },
		{ "a cluster that links to itself", c + 3, c + 3, V_BAD_DATA,
			V_BAD_DATA },
		{ "a loop behind the file's end", c + 9, c, V_BAD_DATA, V_BAD_DATA },
		{ "a link past the volume", c + 4, beyond, V_BAD_VALUE, 4 * 512 },
		{ "a bad-cluster mark", c + 4, 0x0FFFFFF7, V_BAD_VALUE, 4 * 512 },
		{ "a free cluster in the chain", c + 4, 0, V_BAD_VALUE, 4 * 512 },
		{ "an early end", c + 3, 0x0FFFFFFF, V_BAD_VALUE, 4 * 512 },
		{ "reserved top bits", c + 4, 0xF0000000 | (c + 5), size, 4 * 512 },
		{ "a first cluster past the volume", 0, beyond, V_BAD_VALUE,
			V_BAD_VALUE },
		{ "a first cluster of 1", 0, 1, V_BAD_VALUE, V_BAD_VALUE },
	};
	// the entry of CHAIN.BIN is the first in the root (no long name)
	const uint64 entry = fGeometry.ClusterOffset(fGeometry.rootCluster);
	// Makes sure that the entry patched below really is CHAIN.BIN's, by comparing the first four
	// name bytes as one integer.
	ASSERT_EQ(fixture::peek_value<uint32>(Base(), kVolumeOffset + entry),
		*(const uint32*)"CHAI");

	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		Reset();
		if (testCase.cluster != 0) {
			PatchFat(testCase.cluster, testCase.value);
		} else {
			// A directory entry splits the first cluster: the high 16 bits are at offset 20, the
			// low 16 at 26. For a first cluster of 1 this writes 0 and then 1.
			Patch<uint16>(entry + 20, testCase.value >> 16);
			Patch<uint16>(entry + 26, testCase.value & 0xFFFF);
		}
		// Taken after the patch and before the mount, so that a later difference can only come
		// from the mounted module.
		std::string before = Image();

		{
			MountedFat mount(Disk(), true, kVolumeOffset, kVolumeMiB * kMiB);
			ASSERT_EQ(mount.Status(), V_OK);
			Node* file = mount.Find("/CHAIN.BIN");
			ASSERT_NE(file, nullptr);
			// The size comes from the directory entry, so it stays 5120 however the chain is
			// damaged.
			EXPECT_EQ(file->Size(), (off_t)size);

			std::string buffer(size, '\0');
			EXPECT_EQ(file->ReadAt(nullptr, 0, buffer.data(), size),
				testCase.read);
			EXPECT_EQ(file->ReadAt(nullptr, 0, buffer.data(), 4 * 512),
				testCase.readFirstFour);

			// the rest of the volume is still there
			EXPECT_EQ(list_directory(mount.Root()),
				(std::vector<std::string>{ "CHAIN.BIN", "DIR" }));
			Node* inner = mount.Find("/DIR/INNER.BIN");
			ASSERT_NE(inner, nullptr);
			std::string content;
			EXPECT_TRUE(read_whole(inner, &content));
			inner->Release();

			// a looping chain is never written to
			if (testCase.read == V_BAD_DATA) {
				// Appending would have to extend the chain, while the write at offset 0 fits into
				// the existing first cluster; both have to be refused.
				EXPECT_EQ(file->WriteAt(nullptr, size, "x", 1), V_BAD_DATA);
				EXPECT_EQ(file->WriteAt(nullptr, 0, "x", 1), V_BAD_DATA);
			}
			file->Release();
			ExpectReadsInsideThePartition(mount);
		}
		if (testCase.read == V_BAD_DATA) {
			// Compared only after the mount's scope has ended, so writes made at unmount count
			// too. EXPECT_TRUE keeps a failure from printing two images of 42 MiB.
			EXPECT_TRUE(Image() == before) << "the volume was changed";
		}
	}
}


TEST_F(FatDamageTest, DirectoriesThatLoopOrHaveNoEnd)
{
	// DIR has the second root entry, 32 bytes behind that of CHAIN.BIN.
	const uint64 dirEntry = fGeometry.ClusterOffset(fGeometry.rootCluster) + 32;
	const uint64 dirCluster = fGeometry.ClusterOffset(fDirectoryCluster);
	const uint32 slots = fGeometry.ClusterSize() / 32;

	// the directory links to itself
	Reset();
	// The cluster still holds valid entries, INNER.BIN among them; only its link is bad. The
	// checks below expect none of them to be listed or found.
	PatchFat(fDirectoryCluster, fDirectoryCluster);
	{
		MountedFat mount(Disk(), true, kVolumeOffset, kVolumeMiB * kMiB);
		ASSERT_EQ(mount.Status(), V_OK);
		Node* node = mount.Find("/DIR");
		ASSERT_NE(node, nullptr);
		::Directory* directory = static_cast<::Directory*>(node);
		status_code end;
		EXPECT_EQ(list_directory(directory, &end), std::vector<std::string>());
		EXPECT_EQ(end, V_ENTRY_NOT_FOUND);
		EXPECT_EQ(directory->LookupDontTraverse("INNER.BIN"), nullptr);
		Node* created = nullptr;
		// Any error will do here; what matters is that no file is created and no node is handed
		// out.
		EXPECT_NE(directory->CreateFile("NEW.TXT", 0644, &created), V_OK);
		EXPECT_EQ(created, nullptr);
		node->Release();
		ExpectReadsInsideThePartition(mount);
	}

	// the root links to itself: an empty root, nothing else breaks
	Reset();
	PatchFat(fGeometry.rootCluster, fGeometry.rootCluster);
	{
		MountedFat mount(Disk(), false, kVolumeOffset, kVolumeMiB * kMiB);
		ASSERT_EQ(mount.Status(), V_OK);
		EXPECT_EQ(list_directory(mount.Root()), std::vector<std::string>());
		EXPECT_TRUE(mount.Root()->IsEmpty());
	}

	// the directory's entry points past the volume
	Reset();
	// The last valid cluster is TotalClusters() + 1, so this number lies 8 beyond it.
	Patch<uint16>(dirEntry + 20, (fGeometry.TotalClusters() + 9) >> 16);
	Patch<uint16>(dirEntry + 26, (fGeometry.TotalClusters() + 9) & 0xFFFF);
	{
		MountedFat mount(Disk(), false, kVolumeOffset, kVolumeMiB * kMiB);
		Node* node = mount.Find("/DIR");
		ASSERT_NE(node, nullptr);
		status_code end;
		EXPECT_EQ(list_directory(static_cast<::Directory*>(node), &end),
			std::vector<std::string>());
		EXPECT_EQ(end, V_ENTRY_NOT_FOUND);
		node->Release();
		ExpectReadsInsideThePartition(mount);
	}

	// Every slot of the directory's one cluster is in use (deleted entries
	// after INNER.BIN): the end of the chain ends the listing, also when
	// it is asked for again.
	Reset();
	// Slots 0 to 2 hold the two dot entries and INNER.BIN. Filling slots 3 to 15 with 0xE5 removes
	// the zero byte that would otherwise mark the directory's end.
	for (uint32 slot = 3; slot < slots; slot++)
		PatchBytes(dirCluster + slot * 32, std::string(32, '\xE5'));
	{
		MountedFat mount(Disk(), false, kVolumeOffset, kVolumeMiB * kMiB);
		Node* node = mount.Find("/DIR");
		ASSERT_NE(node, nullptr);
		::Directory* directory = static_cast<::Directory*>(node);
		void* cookie;
		ASSERT_EQ(directory->Open(&cookie, 0), V_OK);
		char name[64];
		std::vector<std::string> names;
		while (directory->GetNextEntry(cookie, name, sizeof(name)) == V_OK)
			names.push_back(name);
		EXPECT_EQ(names, (std::vector<std::string>{ ".", "..",
			"INNER.BIN" }));
		EXPECT_EQ(directory->GetNextEntry(cookie, name, sizeof(name)),
			V_ENTRY_NOT_FOUND);
		directory->Close(cookie);
		node->Release();
	}
}


TEST_F(FatDamageTest, DirectoriesReachTheEndOfTheirChain)
{
	// 200 short names and the two dot entries: 13 clusters of 16 entries
	std::string volume = Path("volume.img");
	std::string output;
	// Replaces the volume SetUp made. This test mounts the image directly, without guard areas.
	ASSERT_EQ(make_fat32_image(volume, kVolumeMiB, "-s 1", &output), 0)
		<< output;
	std::string list;
	for (int i = 0; i < 200; i++) {
		std::string name = Path("F" + std::to_string(i));
		ASSERT_TRUE(fixture::put_file(name, std::to_string(i)));
		list += " " + quote(name);
	}
	ASSERT_EQ(mtools("mmd -i " + quote(volume) + " ::/BIG && mcopy -i "
		+ quote(volume) + list + " ::/BIG", &output), 0) << output;

	{
		MountedFat mount(volume, true);
		Node* node = mount.Find("/BIG");
		ASSERT_NE(node, nullptr);
		::Directory* big = static_cast<::Directory*>(node);
		status_code end;
		std::vector<std::string> names = list_directory(big, &end);
		EXPECT_EQ(end, V_ENTRY_NOT_FOUND);
		ASSERT_EQ(names.size(), 202u);
		EXPECT_EQ(names[2], "F0");
		EXPECT_EQ(names[201], "F199");
		// These sit at the edges of clusters: F157 is entry 159, the last of the tenth cluster,
		// F158 is entry 160, the first of the eleventh, and F199 is the last entry of all.
		for (const char* name : { "F157", "F158", "F199" }) {
			SCOPED_TRACE(name);
			Node* file = big->LookupDontTraverse(name);
			ASSERT_NE(file, nullptr);
			std::string content;
			EXPECT_TRUE(read_whole(file, &content));
			// Each file holds its own number, so skipping the F gives the expected text: 157 for
			// F157. A lookup that returned a neighbour would show here.
			EXPECT_EQ(content, name + 1);
			file->Release();
		}

		// new entries go behind the last one: into the thirteenth cluster,
		// then into a fourteenth
		for (int i = 0; i < 10; i++) {
			std::string name = "NEW" + std::to_string(i) + ".TXT";
			Node* file = nullptr;
			ASSERT_EQ(big->CreateFile(name.c_str(), 0644, &file), V_OK) << name;
			file->Release();
		}
		node->Release();
	}

	// The mount's scope has ended, so mtools now reads the finished image and checks the module's
	// work independently.
	std::vector<MtoolsEntry> entries;
	ASSERT_TRUE(mtools_list(volume, "/BIG", &entries));
	ASSERT_EQ(entries.size(), 212u);
	// The newest file comes last, which shows that the entries were appended in order.
	EXPECT_EQ(entries.back().LoaderName(), "NEW9.TXT");
	std::vector<std::pair<uint32, uint32>> runs;
	ASSERT_TRUE(mtools_clusters(volume, "/BIG", &runs));
	uint32 clusters = 0;
	// Both ends of a run belong to it, hence the + 1. The 212 entries exceed the 13 * 16 = 208
	// slots there were, so a fourteenth cluster must have been linked in.
	for (const auto& run : runs)
		clusters += run.second - run.first + 1;
	EXPECT_EQ(clusters, 14u);
	EXPECT_TRUE(fsck_clean(volume));
}
