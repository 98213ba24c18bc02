/*
 * YFS over a disk that fails: the volume lies on a firmware block device
 * (the firmware substitute, read through the loader's EfiDevice), and
 * chosen reads of it fail. A walk mounts the volume, lists every directory,
 * opens every entry and reads every file and link. Whatever block fails,
 * each step either fails with a status or gives exactly what mkyfs wrote;
 * steps that do not need the block are not disturbed.
 *
 * Firmware that answers success with missing bytes (short reads) or with
 * the bytes of other blocks (stale reads) cannot be detected where the
 * on-disk structures carry no check of their own: file data has none, so
 * such a read of file data is returned as data. Those sweeps only show that
 * every step ends, without a crash or a sanitizer report.
 */
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <devices.h>
#include <fake_block_io.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pattern.h"
#include "yfs_test_support.h"

namespace {

// What the volume holds, for writing it and for checking what is read.
struct Entry {
	enum Kind { kDirectory, kFile, kLink };
	std::string	path;		// from the root, no leading '/'
	Kind		kind;
	uint64_t	size = 0;
	uint64_t	seed = 0;
	std::string	target;
};

struct Tree {
	std::vector<Entry>	entries;
	std::string			description;

	void AddDirectory(const std::string& path)
	{
		entries.push_back({ path, Entry::kDirectory });
		description += "dir " + path + "\n";
	}
	void AddFile(const std::string& path, uint64_t size, uint64_t seed)
	{
		entries.push_back({ path, Entry::kFile, size, seed });
		description += "file " + path + " " + std::to_string(size) + " "
			+ std::to_string(seed) + "\n";
	}
	void AddLink(const std::string& path, const std::string& target)
	{
		entries.push_back({ path, Entry::kLink, 0, 0, target });
		description += "link " + path + " " + target + "\n";
	}
	// as the "many" line makes them: PREFIX00000 ..., seed = number
	void AddMany(const std::string& directory, int count,
		const std::string& prefix, uint64_t size)
	{
		AddDirectory(directory);
		for (int i = 0; i < count; i++) {
			char name[16];
			boot_snprintf(name, sizeof(name), "%05d", i);
			entries.push_back({ directory + "/" + prefix + name, Entry::kFile,
				size, (uint64_t)i });
		}
		description += "many " + directory + " " + std::to_string(count) + " "
			+ prefix + " " + std::to_string(size) + "\n";
	}

	std::vector<std::string> Listing(const std::string& directory) const
	{
		std::vector<std::string> names;
		std::string prefix = directory.empty() ? "" : directory + "/";
		for (const Entry& entry : entries) {
			if (entry.path.compare(0, prefix.size(), prefix) == 0
				&& entry.path.size() > prefix.size()
				&& entry.path.find('/', prefix.size()) == std::string::npos)
				names.push_back(entry.path.substr(prefix.size()));
		}
		std::sort(names.begin(), names.end());
		names.insert(names.begin(), { ".", ".." });
		return names;
	}
};

// 1024-byte blocks, one-block runs: files need indirect and double-indirect
// arrays; a directory of 150 entries needs a tree of two levels.
Tree walk_tree(int modules)
{
	Tree tree;
	tree.AddDirectory("system");
	tree.AddFile("system/kernel", 160000, 3);
	tree.AddFile("system/settings", 300, 4);
	tree.AddLink("system/short", "../small");
	std::string longTarget;
	for (int i = 0; i < 150; i++)
		longTarget += "t/";
	tree.AddLink("system/long", longTarget);
	tree.AddMany("system/modules", modules, "module", 200);
	tree.AddFile("small", 100, 1);
	return tree;
}

const char* const kImageOptions = "--block-size 1024 --fragment 1"
	" --indirect-blocks 1 --double-indirect-blocks 1";


// How one step of a walk ended.
enum Result { kCorrect, kFailed, kWrong };

struct Step {
	std::string	what;		// mount, open, list, read, read part, readlink
	std::string	path;
	Result		result;
	std::string	detail;
};


// The volume as the loader reaches it on a firmware disk: an EfiDevice
// over the substitute's block I/O, a partition over all of it, the module's
// mount hook.
class FirmwareVolume {
public:
	explicit FirmwareVolume(FakeBlockDevice& disk)
	{
		fDevice = new EfiDevice(disk.BlockIO(), disk.DevicePath());
		fDeviceFD = open_node(fDevice, BOOT_O_RDONLY);
		fPartition = new boot::Partition(fDeviceFD);
		fPartition->offset = 0;
		fPartition->size = fDevice->Size();
		fPartition->block_size = 512;
		::Directory* root = nullptr;
		fStatus = gYFSFileSystemModule.get_file_system(fPartition, &root);
		if (fStatus == V_OK)
			fRoot = root;
	}

	~FirmwareVolume()
	{
		if (fRoot != nullptr)
			fRoot->Release();
		fPartition->Release();
		if (fDeviceFD >= 0)
			boot_close(fDeviceFD);
		fDevice->Release();
	}

	status_code Status() const { return fStatus; }

	// Walks the names without following links; the node carries a
	// reference, null when a name is not found.
	Node* Find(const std::string& path)
	{
		if (fRoot == nullptr)
			return nullptr;
		Node* current = fRoot;
		current->Acquire();
		size_t position = 0;
		while (current != nullptr && position < path.size()) {
			size_t end = std::min(path.find('/', position), path.size());
			std::string name = path.substr(position, end - position);
			position = end + 1;
			Node* next = nullptr;
			if ((current->Type() & BOOT_S_IFMT) == BOOT_S_IFDIR) {
				next = static_cast<::Directory*>(current)->LookupDontTraverse(
					name.c_str());
			}
			current->Release();
			current = next;
		}
		return current;
	}

private:
	EfiDevice*			fDevice;
	int					fDeviceFD = -1;
	boot::Partition*	fPartition;
	::Directory*		fRoot = nullptr;
	status_code			fStatus;
};


class YfsFaultsTest : public YfsImageTest {
protected:
	::testing::AssertionResult MakeVolume(const Tree& tree)
	{
		fTree = tree;
		::testing::AssertionResult made = MakeImage(tree.description,
			kImageOptions);
		if (!made)
			return made;
		FakeDevicePath path;
		path.PciRoot().Pci(0x1F, 2).Sata(0);
		fDisk = std::make_unique<FakeBlockDevice>(fEnvironment.Firmware(),
			Image(), path);
		if (!fDisk->IsOpen())
			return ::testing::AssertionFailure() << "cannot open the image";
		return ::testing::AssertionSuccess();
	}

	// Mounts, lists every directory, opens every entry, reads every file
	// (whole and from inside its first block) and every link.
	std::vector<Step> Walk()
	{
		std::vector<Step> steps;
		FirmwareVolume volume(*fDisk);
		if (volume.Status() != V_OK) {
			steps.push_back({ "mount", "", kFailed,
				boot_strerror(volume.Status()) });
			return steps;
		}
		steps.push_back({ "mount", "", kCorrect });

		std::vector<Entry> entries = fTree.entries;
		entries.insert(entries.begin(), Entry{ "", Entry::kDirectory });
		for (const Entry& entry : entries) {
			Node* node = volume.Find(entry.path);
			steps.push_back(Opened(entry, node));
			if (steps.back().result != kCorrect) {
				if (node != nullptr)
					node->Release();
				continue;
			}
			switch (entry.kind) {
				case Entry::kDirectory:
					steps.push_back(Listed(entry,
						static_cast<::Directory*>(node)));
					break;
				case Entry::kFile:
					steps.push_back(Read("read", entry, node, 0, entry.size));
					if (entry.size > 1000) {
						steps.push_back(Read("read part", entry, node, 1000,
							2500));
					}
					break;
				case Entry::kLink:
					steps.push_back(ReadLink(entry, node));
					break;
			}
			node->Release();
		}
		return steps;
	}

	Step Opened(const Entry& entry, Node* node)
	{
		Step step = { "open", entry.path, kFailed };
		if (node == nullptr)
			return step;
		const int32 kModes[] = { BOOT_S_IFDIR, BOOT_S_IFREG, BOOT_S_IFLNK };
		int64_t id = fLayout.entries["/" + entry.path].id;
		if (node->Type() != kModes[entry.kind] || (int64_t)node->Inode() != id) {
			step.result = kWrong;
			step.detail = "inode " + std::to_string(node->Inode());
		} else
			step.result = kCorrect;
		return step;
	}

	Step Listed(const Entry& entry, ::Directory* directory)
	{
		Step step = { "list", entry.path, kFailed };
		// stays when the directory does not open
		status_code end = V_NO_INIT;
		std::vector<std::string> names = list_directory(directory, &end);
		if (end == V_ENTRY_NOT_FOUND) {
			// the normal end: the listing must be complete
			step.result = names == fTree.Listing(entry.path) ? kCorrect
				: kWrong;
			step.detail = std::to_string(names.size()) + " names";
		} else if (end >= V_OK) {
			step.result = kWrong;
			step.detail = "ends with " + std::to_string(end);
		}
		return step;
	}

	Step Read(const char* what, const Entry& entry, Node* node, uint64_t pos,
		uint64_t length)
	{
		Step step = { what, entry.path, kFailed };
		uint64_t expectedLength = std::min(length, entry.size - pos);
		std::string bytes(length, '\x5a');
		ssize_t bytesRead = node->ReadAt(nullptr, pos, bytes.data(), length);
		if (bytesRead < 0) {
			step.detail = boot_strerror(bytesRead);
			return step;
		}
		std::string expected(expectedLength, '\0');
		mkyfs_pattern_fill(entry.seed, pos, (uint8_t*)expected.data(),
			expected.size());
		// a read that stops early is no success either
		bytes.resize(bytesRead);
		step.result = bytes == expected ? kCorrect : kWrong;
		step.detail = std::to_string(bytesRead) + " bytes at "
			+ std::to_string(pos);
		return step;
	}

	Step ReadLink(const Entry& entry, Node* node)
	{
		Step step = { "readlink", entry.path, kFailed };
		char target[1024];
		status_code status = node->ReadLink(target, sizeof(target));
		if (status < V_OK) {
			step.detail = boot_strerror(status);
			return step;
		}
		step.result = entry.target == target ? kCorrect : kWrong;
		step.detail = target;
		return step;
	}

	// the firmware blocks of a volume block
	std::pair<uint64, uint64> FirmwareBlocks(int64_t block, uint32 count = 1)
	{
		uint64 ratio = fLayout.blockSize / 512;
		uint64 first = (fLayout.imageOffset / 512) + (uint64)block * ratio;
		return { first, first + count * ratio - 1 };
	}

	Tree								fTree;
	std::unique_ptr<FakeBlockDevice>	fDisk;
};


bool is_within(const std::string& path, const std::string& owner)
{
	return owner.empty() || path == owner
		|| path.compare(0, owner.size() + 1, owner + "/") == 0;
}


// One unreadable region of the volume: whose it is, and which steps may
// fail because of it.
struct Region {
	std::string	name;
	int64_t		block;
	uint32		blocks;
	// the entry it belongs to; "" for the whole volume
	std::string	owner;
	// only the owner's own steps may fail (file data), else those of
	// everything below it too
	bool		ownerOnly;
	// the step that must fail
	std::string	mustFail;
};


std::string describe(const Step& step)
{
	const char* const kResults[] = { "correct", "failed", "WRONG" };
	return step.what + " /" + step.path + ": " + kResults[step.result]
		+ (step.detail.empty() ? "" : " (" + step.detail + ")");
}

}	// namespace


TEST_F(YfsFaultsTest, EveryUnreadableBlockFailsTheStepsThatNeedIt)
{
	ASSERT_TRUE(MakeVolume(walk_tree(150)));
	ASSERT_EQ(fLayout.NodesOf("/system/modules", "inner").size(), 1u);
	ASSERT_EQ(fLayout.ArraysOf("/system/kernel", "double2").size(), 1u);

	std::vector<Step> clean = Walk();
	for (const Step& step : clean)
		ASSERT_EQ(step.result, kCorrect) << describe(step);

	std::vector<Region> regions;
	// the super block shares block 0 with the boot block
	regions.push_back({ "super block", 0, 1, "", false, "mount" });
	for (const auto& [path, entry] : fLayout.entries) {
		std::string owner = path.substr(1);
		regions.push_back({ "inode", entry.id, 1, owner, false,
			owner.empty() ? "mount" : "open" });
	}
	for (const YfsLayout::Run& run : fLayout.runs) {
		std::string owner = run.path.substr(1);
		const std::string& kind = fLayout.entries[run.path].kind;
		// a directory's runs hold its tree
		bool directory = kind == "dir";
		regions.push_back({ directory ? "tree node" : "data", run.block,
			run.blocks, owner, !directory, directory ? "list"
				: kind == "link" ? "readlink" : "read" });
	}
	for (const YfsLayout::Array& array : fLayout.arrays) {
		regions.push_back({ array.kind + " array", array.block, 1,
			array.path.substr(1), true, "read" });
	}

	std::map<std::string, int> tested;
	for (const Region& region : regions) {
		SCOPED_TRACE(region.name + " of /" + region.owner + " at block "
			+ std::to_string(region.block));
		auto [first, last] = FirmwareBlocks(region.block, region.blocks);
		fDisk->SetFaults(FakeDiskFaults::FailBlocks(first, last));
		std::vector<Step> steps = Walk();
		EXPECT_GT(fDisk->FaultsInjected(), 0u);
		fDisk->SetFaults(FakeDiskFaults());

		bool failedAsItMust = false;
		for (const Step& step : steps) {
			EXPECT_NE(step.result, kWrong) << describe(step);
			bool mayFail = region.ownerOnly ? step.path == region.owner
				: is_within(step.path, region.owner);
			if (step.result == kFailed) {
				EXPECT_TRUE(mayFail) << describe(step);
				failedAsItMust |= step.path == region.owner
					&& step.what == region.mustFail;
			}
		}
		EXPECT_TRUE(failedAsItMust) << region.mustFail << " /" << region.owner
			<< " did not fail";
		tested[region.name]++;
	}
	for (const auto& [name, count] : tested)
		RecordProperty(name, count);
	// the walk is as before once the disk reads again
	EXPECT_EQ(Walk().size(), clean.size());
}


// Whatever error the firmware answers, the read that needs the block fails
// and nothing else.
TEST_F(YfsFaultsTest, AnyFirmwareErrorFailsTheRead)
{
	ASSERT_TRUE(MakeVolume(walk_tree(10)));
	const YfsLayout::Run run = fLayout.RunsOf("/system/kernel")[20];
	auto [first, last] = FirmwareBlocks(run.block, run.blocks);
	const EFI_STATUS kStatuses[] = { EFI_DEVICE_ERROR, EFI_NO_MEDIA,
		EFI_MEDIA_CHANGED, EFI_TIMEOUT, EFI_NOT_READY, EFI_INVALID_PARAMETER };
	for (EFI_STATUS status : kStatuses) {
		SCOPED_TRACE(status & ~EFI_ERROR_MASK);
		fDisk->SetFaults(FakeDiskFaults::FailBlocks(first, last, status));
		for (const Step& step : Walk()) {
			EXPECT_NE(step.result, kWrong) << describe(step);
			EXPECT_EQ(step.result == kFailed, step.what == "read"
				&& step.path == "system/kernel") << describe(step);
		}
	}
}


// Short and stale reads, each read of a walk in turn. Only the end is
// checked; the counts say how many the module noticed (a step failed)
// and how many gave wrong bytes as success.
TEST_F(YfsFaultsTest, ShortAndStaleReadsEndEveryStep)
{
	ASSERT_TRUE(MakeVolume(walk_tree(20)));
	fDisk->ResetCounters();
	Walk();
	const uint64 reads = fDisk->ReadCalls();
	// the block cache answers most of the walk's reads from a few device
	// reads of whole lines; each of those is faulted in turn
	ASSERT_GE(reads, 5u);

	struct Variant {
		const char*				name;
		FakeDiskFaults::Kind	kind;
		uint64					validBytes;
		int64					staleDistance;
	};
	const Variant kVariants[] = {
		{ "short, nothing arrives", FakeDiskFaults::kShort, 0, 0 },
		{ "short, 600 bytes arrive", FakeDiskFaults::kShort, 600, 0 },
		{ "stale, next block", FakeDiskFaults::kStale, 0, 1 },
		{ "stale, 8 KiB before", FakeDiskFaults::kStale, 0, -16 },
	};
	for (const Variant& variant : kVariants) {
		int noticed = 0;
		int unnoticed = 0;
		for (uint64 call = 1; call <= reads; call++) {
			SCOPED_TRACE(std::string(variant.name) + ", read "
				+ std::to_string(call));
			FakeDiskFaults faults;
			faults.kind = variant.kind;
			faults.call = call;
			faults.validBytes = variant.validBytes;
			faults.staleDistance = variant.staleDistance;
			fDisk->SetFaults(faults);
			std::vector<Step> steps = Walk();
			ASSERT_FALSE(steps.empty());
			bool failed = false;
			bool wrong = false;
			for (const Step& step : steps) {
				failed |= step.result == kFailed;
				wrong |= step.result == kWrong;
			}
			noticed += failed && !wrong;
			unnoticed += wrong;
		}
		RecordProperty(variant.name, "of " + std::to_string(reads)
			+ " reads, " + std::to_string(noticed) + " noticed, "
			+ std::to_string(unnoticed) + " returned wrong bytes");
	}
	fDisk->SetFaults(FakeDiskFaults());
}
