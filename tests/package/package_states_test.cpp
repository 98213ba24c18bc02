/*
 * Packaged YFS volumes written by mkyfs into GPT disks made by sgdisk, found
 * by the boot volume search: the activation states, the state chosen, the
 * system package mounted as the system directory, the boot volume message
 * and the fall-back to the next boot partition.
 */
#include <boot/BootVolume.h>
#include <boot/PackageVolumeInfo.h>
#include <boot/PathBlacklist.h>
#include <boot/packagefs.h>
#include <boot/platform.h>
#include <support/KMessage.h>

#include <map>

#include "devices_fixture.h"
#include "kpar_builder.h"
#include "node_path.h"
#include "package_tree.h"
#include "yfs_fixture.h"

using namespace kpar_test;

namespace {

// a system package whose "marker" file names it
Bytes
system_package(const std::string& name, int level = 9)
{
	return assemble(make_package({
		Entry::Directory("kernel", {
			Entry::File("kernel_x86_64", std::string(100000, 'K') + name),
		}),
		Entry::Directory("add-ons", {
			Entry::Directory("kernel", {
				Entry::File("driver", "driver"),
			}),
		}),
		Entry::File("marker", name),
	}), level);
}

// One directory below system/packages/administrative. If its own packages map is empty, a package
// its list names has to come from system/packages, as kavro-1.kpar does for the 2019 state of the
// first test.
struct OlderState {
	std::string							name;
	// null: no activation list
	const char*							activated;
	std::map<std::string, Bytes>		packages;
};

// The tests fill this in braces by position, so a new field belongs at the end and needs a
// default. An untouched layout still gives an empty packages/administrative directory.
struct VolumeLayout {
	// the content of system/packages/administrative/activated-packages;
	// null: none
	const char*							activated = nullptr;
	std::map<std::string, Bytes>		packages;
	std::vector<OlderState>				states;
	// the on-disk system/settings/packages
	const char*							settings = nullptr;
	// Overrides the other fields: WriteVolume then writes "system" as a plain file and nothing
	// else.
	bool								systemIsAFile = false;
};


// The counters run on over a whole test. Some tests call TearDown between their cases; it is
// inherited and leaves fTrees and fPorts as they are, so later cases get fresh file names and
// ports.
class PackageStatesTest : public DevicesTest {
protected:
	// The volume a VolumeLayout describes, as a host tree, then mkyfs into a
	// partition of a disk.
	void WriteVolume(const std::string& image, int partition,
		const VolumeLayout& layout)
	{
		std::string tree = fScratch.Join("tree" + std::to_string(fTrees++));
		ASSERT_TRUE(host_put_directory(tree));
		if (layout.systemIsAFile) {
			ASSERT_TRUE(host_put_file(tree + "/system", "not a directory"));
		} else {
			std::string packages = tree + "/system/packages";
			ASSERT_TRUE(host_put_directory(tree + "/system"));
			ASSERT_TRUE(host_put_directory(packages));
			ASSERT_TRUE(host_put_directory(packages + "/administrative"));
			if (layout.activated != nullptr) {
				ASSERT_TRUE(host_put_file(packages
					+ "/administrative/activated-packages", layout.activated));
			}
			for (const auto& package : layout.packages) {
				ASSERT_TRUE(host_put_file(packages + "/" + package.first,
					package.second));
			}
			for (const OlderState& state : layout.states) {
				std::string directory = packages + "/administrative/"
					+ state.name;
				ASSERT_TRUE(host_put_directory(directory));
				if (state.activated != nullptr) {
					ASSERT_TRUE(host_put_file(directory
						+ "/activated-packages", state.activated));
				}
				for (const auto& package : state.packages) {
					ASSERT_TRUE(host_put_file(directory + "/" + package.first,
						package.second));
				}
			}
			if (layout.settings != nullptr) {
				ASSERT_TRUE(host_put_directory(tree + "/system/settings"));
				ASSERT_TRUE(host_put_file(tree + "/system/settings/packages",
					layout.settings));
			}
		}
		std::string output;
		ASSERT_EQ(0, host_mkyfs("--force --partition "
			+ std::to_string(partition) + " " + image + " " + tree, &output))
			<< output;
	}

	// a GPT disk of two partitions of the system's type
	std::string MakeDisk(const VolumeLayout& first,
		const VolumeLayout* second = nullptr)
	{
		// fTrees is read here before WriteVolume raises it, once per volume. The first image is
		// disk0.img, made from tree0; if a second layout adds tree1, the next image is disk2.img.
		std::string image = Path("disk" + std::to_string(fTrees) + ".img");
		Run("truncate -s 64M '" + image + "'");
		// Both bounds of a partition are inclusive: partition 1 has 18431 - 2048 + 1 = 16384
		// sectors, the length AddBootDiskOnPort repeats, and partition 2 has 32768. The start of
		// partition 3 comes back in the offset FallBackToTheNextBootPartition expects. Change
		// these numbers together.
		Run("sgdisk -o -n 1:2048:18431 -t 1:EF00 -n 2:18432:51199 -t 2:"
			+ std::string(kSystemType) + " -n 3:51200:100000 -t 3:"
			+ std::string(kSystemType) + " '" + image + "'");
		WriteVolume(image, 2, first);
		if (second != nullptr)
			WriteVolume(image, 3, *second);
		return image;
	}

	// a boot disk of its own for every case of a test: the boot device is
	// the disk behind the loader's image
	void AddBootDiskOnPort(const std::string& image)
	{
		uint16 port = fPorts++;
		AddDisk(image, port);
		// Start and length must match partition 1 of MakeDisk, since this handle becomes the
		// device the loader was started from.
		FakeBlockDevice& esp = AddPartitionHandle(image, port, 1, 2048,
			16384);
		fake_set_loaded_image_device(fEnvironment.Firmware(), esp.Handle());
	}

	// An unpackaged volume gives "(none)", because WriteVolume puts nothing but packages and
	// settings into the on-disk system directory. The node found carries a reference that is given
	// back here.
	std::string Marker(BootVolume& volume)
	{
		Node* marker = find_node(volume.SystemDirectory(), "marker");
		if (marker == nullptr)
			return "(none)";
		std::string content;
		read_node(marker, &content);
		marker->Release();
		return content;
	}

	// Keeps the list's order, so one comparison checks which states were found, how they are
	// sorted and which package each uses. An unpackaged volume gives an empty vector without its
	// package info being touched.
	static std::vector<std::string> States(const BootVolume& volume)
	{
		std::vector<std::string> states;
		if (!volume.IsPackaged())
			return states;
		const PackageVolumeInfo::StateList& list
			= volume.GetPackageVolumeInfo()->States();
		for (PackageVolumeState* state = list.First(); state != nullptr;
				state = list.GetNext(state)) {
			states.push_back(std::string(state->DisplayName()) + " = "
				+ state->SystemPackage());
		}
		return states;
	}

	YfsScratch	fScratch;
	int			fTrees = 0;
	uint16		fPorts = 0;
};


TEST_F(PackageStatesTest, StatesFoundOrderedAndChosen)
{
	VolumeLayout layout;
	// other-none.kpar is not on the volume, yet the state is valid: what has to exist is the
	// system package. Of the two present, the list picks kavro-2.kpar.
	layout.activated = "other-none.kpar\nkavro-2.kpar\n";
	layout.packages = {
		{ "kavro-2.kpar", system_package("current") },
		{ "kavro-1.kpar", system_package("one") },
	};
	// Written oldest first, expected newest first. The first state finds its package in
	// system/packages, the second in its own directory, which then shows in the expected path. The
	// last two must vanish: one has no list, the other's name does not begin with "state_".
	layout.states = {
		{ "state_2019-12-24_08:00:00", "kavro-1.kpar\n", {} },
		{ "state_2020-01-31_13:45:10", "other.kpar\nkavro-0.kpar\n",
			{ { "kavro-0.kpar", system_package("zero", -1) } } },
		{ "state_broken", nullptr, {} },
		{ "not_a_state", "kavro-1.kpar\n", {} },
	};
	AddBootDisk(MakeDisk(layout));

	BootVolume volume;
	ASSERT_EQ(V_OK, get_boot_file_system(&fArgs, volume));
	ASSERT_TRUE(volume.IsPackaged());
	// The prefix "state_" goes and the next underscore becomes a space: state_2020-01-31_13:45:10
	// is shown as 2020-01-31 13:45:10. The current state leads the list under a fixed text.
	std::vector<std::string> expected = {
		"Latest version = kavro-2.kpar",
		"2020-01-31 13:45:10 = administrative/state_2020-01-31_13:45:10/"
			"kavro-0.kpar",
		"2019-12-24 08:00:00 = kavro-1.kpar",
	};
	EXPECT_EQ(expected, States(volume));
	EXPECT_EQ("current", Marker(volume));
	EXPECT_EQ(nullptr, volume.PackagesStateName());

	// the kernel comes out of the package
	Node* kernel = find_node(volume.SystemDirectory(), "kernel/kernel_x86_64");
	ASSERT_NE(nullptr, kernel);
	std::string content;
	EXPECT_TRUE(read_node(kernel, &content));
	EXPECT_EQ(std::string(100000, 'K') + "current", content);
	kernel->Release();

	// an older state, as the menu picks it
	PackageVolumeInfo* info = volume.GetPackageVolumeInfo();
	// SetTo is handed the very root and info this volume gave out. The test's own references keep
	// both, and the states in the info's list, alive while the volume switches from one state to
	// another.
	info->AcquireReference();
	Directory* root = volume.RootDirectory();
	root->Acquire();
	// Index 0 is the current state, so 1 steps once to the 2020 state ("zero") and 2 steps twice
	// to the 2019 one ("one"). Ending on 2 matters: the registration below reports the state set
	// last.
	for (int index : { 1, 2 }) {
		SCOPED_TRACE(index);
		PackageVolumeState* state = info->States().First();
		for (int i = 0; i < index; i++)
			state = info->States().GetNext(state);
		ASSERT_EQ(V_OK, volume.SetTo(root, info, state));
		EXPECT_EQ(index == 1 ? "zero" : "one", Marker(volume));
		EXPECT_STREQ(state->Name(), volume.PackagesStateName());
	}
	root->Release();
	info->ReleaseReference();

	ASSERT_EQ(V_OK, register_boot_file_system(volume));
	EXPECT_TRUE(gBootVolume.GetBool(BOOT_VOLUME_PACKAGED, false));
	const char* stateName;
	ASSERT_EQ(V_OK, gBootVolume.FindString(BOOT_VOLUME_PACKAGES_STATE,
		&stateName));
	EXPECT_STREQ("state_2019-12-24_08:00:00", stateName);
}


TEST_F(PackageStatesTest, WhatEachVolumeBecomes)
{
	struct Case {
		const char*					name;
		VolumeLayout					layout;
		bool						packaged;
		std::vector<std::string>	states;
		const char*					marker;
	};
	// The second and third cases turn on one line feed. Without it "kavro-9.kpar" counts as no
	// entry, so the directory is searched and kavro-1.kpar is found. With it the list names a
	// missing package, and kavro-1.kpar does not step in. The same rule drops state_1 in the
	// second case.
	Case cases[] = {
		{ "no activation list: the packages directory is searched",
			{ nullptr, { { "kavro.kpar", system_package("plain") } } },
			true, { "Latest version = kavro.kpar" }, "plain" },
		{ "a last line without its line feed is not seen",
			{ "kavro-9.kpar", { { "kavro-1.kpar", system_package("scan") } },
				{ { "state_1", "kavro-1.kpar", {} } } },
			true, { "Latest version = kavro-1.kpar" }, "scan" },
		{ "a listed package that is missing: not packaged",
			{ "kavro-9.kpar\n", { { "kavro-1.kpar", system_package("x") } } },
			false, {}, "(none)" },
		{ "an older state whose package is missing is dropped",
			{ "kavro-1.kpar\n", { { "kavro-1.kpar", system_package("x") } },
				{ { "state_1", "kavro-7.kpar\n", {} },
					{ "state_2", "kavro-1.kpar\n", {} } } },
			true, { "Latest version = kavro-1.kpar", "2 = kavro-1.kpar" },
			"x" },
		{ "no system package at all: not packaged",
			{ nullptr, { { "other.kpar", system_package("x") } } },
			false, {}, "(none)" },
	};
	for (Case& testCase : cases) {
		SCOPED_TRACE(testCase.name);
		// gtest calls TearDown again after the test, so it has to bear repeated calls, the first
		// before a disk was added. The BootVolume is local to the loop body and so already
		// destroyed when the next case gets here.
		TearDown();
		AddBootDiskOnPort(MakeDisk(testCase.layout));
		BootVolume volume;
		ASSERT_EQ(V_OK, get_boot_file_system(&fArgs, volume));
		// In the last case other.kpar holds a complete system package and is still passed over:
		// the file name decides, not the content.
		EXPECT_EQ(testCase.packaged, volume.IsPackaged());
		EXPECT_EQ(testCase.states, States(volume));
		EXPECT_EQ(testCase.marker, Marker(volume));
	}
}


TEST_F(PackageStatesTest, BlacklistsHideEntries)
{
	VolumeLayout layout;
	layout.packages = { { "kavro.kpar", system_package("x") } };
	// The block names the package "kavro", the file is kavro.kpar. Its parent directory stays
	// listed when the driver goes, though empty.
	layout.settings = "Package kavro {\n\tEntryBlacklist {\n"
		"\t\tadd-ons/kernel/driver\n\t}\n}\n";
	AddBootDisk(MakeDisk(layout));

	BootVolume volume;
	ASSERT_EQ(V_OK, get_boot_file_system(&fArgs, volume));
	ASSERT_TRUE(volume.IsPackaged());
	std::vector<std::string> expected = {
		"kernel/", "kernel/kernel_x86_64", "add-ons/", "add-ons/kernel/",
		"marker",
	};
	EXPECT_EQ(expected, list_tree(volume.SystemDirectory()));

	// This blacklist works on the tree already mounted, on top of the one from the settings. Index
	// 1 of the expected list is the kernel file just blacklisted.
	PathBlacklist blacklist;
	blacklist.Add("kernel/kernel_x86_64");
	packagefs_apply_path_blacklist(volume.SystemDirectory(), blacklist);
	expected.erase(expected.begin() + 1);
	EXPECT_EQ(expected, list_tree(volume.SystemDirectory()));
}


// A volume that cannot boot hands the search on to the next partition.
TEST_F(PackageStatesTest, FallBackToTheNextBootPartition)
{
	Bytes damaged = system_package("damaged");
	// the TOC lies in the last chunk, before the 2-byte chunk-size table
	damaged[damaged.size() - 12] ^= 0x55;
	// Both bytes lie clear of the table in the last two. XOR with 0x55 changes a byte whatever its
	// value, so the damage is certain.
	damaged[damaged.size() - 22] ^= 0x55;
	Bytes truncated = system_package("truncated");
	truncated.resize(truncated.size() - 100);

	VolumeLayout good;
	good.packages = { { "kavro.kpar", system_package("second") } };
	VolumeLayout systemFile;
	systemFile.systemIsAFile = true;

	struct Case {
		const char*	name;
		VolumeLayout	first;
	};
	Case cases[] = {
		{ "corrupt zlib data in the TOC chunk",
			{ nullptr, { { "kavro.kpar", damaged } } } },
		{ "a package shorter than its header says",
			{ nullptr, { { "kavro.kpar", truncated } } } },
		{ "\"system\" is not a directory", systemFile },
	};
	for (Case& testCase : cases) {
		SCOPED_TRACE(testCase.name);
		TearDown();
		// The case's volume goes into partition 2 and the good one into partition 3, so the marker
		// "second" proves that the search moved on.
		AddBootDiskOnPort(MakeDisk(testCase.first, &good));
		BootVolume volume;
		ASSERT_EQ(V_OK, get_boot_file_system(&fArgs, volume));
		EXPECT_TRUE(volume.IsPackaged());
		EXPECT_EQ("second", Marker(volume));
		ASSERT_EQ(V_OK, register_boot_file_system(volume));
		int64 offset = 0;
		ASSERT_EQ(V_OK, gBootVolume.FindInt64(BOOT_VOLUME_PARTITION_OFFSET,
			&offset));
		// In bytes: 51200 * 512 = 26214400. Partition 2 would give 18432 * 512 = 9437184.
		EXPECT_EQ(51200 * 512, offset);
		// the current state: no state name
		EXPECT_TRUE(gBootVolume.GetBool(BOOT_VOLUME_PACKAGED, false));
		const char* stateName;
		EXPECT_NE(V_OK, gBootVolume.FindString(BOOT_VOLUME_PACKAGES_STATE,
			&stateName));
	}
}

}	// namespace


namespace {

// A tree of a few thousand entries on the host: text and binary files,
// empty ones, files of many chunks, links, a deep directory chain.
void
make_host_tree(const std::string& root)
{
	ASSERT_TRUE(host_put_directory(root));
	// The fixed seed makes the same tree on every run. The first draw is (7 * 1103515245 + 12345)
	// mod 2^32 = 3429651764, shifted to 13397077; the shift drops the low bits, which repeat
	// soonest in such a generator.
	uint32_t state = 7;
	auto next = [&state]() {
		state = state * 1103515245 + 12345;
		return state >> 8;
	};
	for (int d = 0; d < 40; d++) {
		std::string directory = root + "/dir" + std::to_string(d);
		ASSERT_TRUE(host_put_directory(directory));
		for (int f = 0; f < 75; f++) {
			std::string name = directory + "/f" + std::to_string(f);
			// A file draws once to decide whether it is empty and, if not, again for a size below
			// 5000. 13397077 % 3 is 1, so dir0/f0 takes its size from the second draw.
			size_t size = next() % 3 == 0 ? 0 : next() % 5000;
			std::string content;
			if (f % 2 == 0) {
				while (content.size() < size)
					content += "line " + std::to_string(next() % 1000) + "\n";
				content.resize(size);
			} else {
				for (size_t i = 0; i < size; i++)
					content += (char)next();
			}
			ASSERT_TRUE(host_put_file(name + (f % 2 == 0 ? ".txt" : ".bin"),
				content));
		}
		ASSERT_TRUE(host_put_symlink("f1.bin", directory + "/link"));
	}
	std::string big;
	for (size_t i = 0; i < 1300000; i++)
		big += (i / 4096) % 3 == 0 ? (char)next() : "kavro"[i % 5];
	ASSERT_TRUE(host_put_file(root + "/big", big));
	std::string deep = root;
	for (int level = 0; level < 24; level++) {
		deep += "/d" + std::to_string(level);
		ASSERT_TRUE(host_put_directory(deep));
	}
	ASSERT_TRUE(host_put_file(deep + "/bottom", "the bottom\n"));
	ASSERT_TRUE(host_put_symlink("../../../big", deep + "/up"));
}

// The host tree listed as the package holds it (names sorted bytewise at
// every level), in list_tree's form, with the files' paths.
void
list_host_tree(const std::string& root, const std::string& prefix,
	std::vector<std::string>& names, std::vector<std::string>& files)
{
	std::string output;
	// LC_ALL=C sorts by byte value whatever the host's locale: dir1, dir10, dir11, then dir2. -A
	// leaves out "." and "..", which the recursion below would follow without end.
	ASSERT_EQ(0, host_shell("cd '" + root + "' && LC_ALL=C ls -A1", &output));
	std::vector<std::string> entries;
	size_t start = 0;
	while (start < output.size()) {
		size_t end = output.find('\n', start);
		entries.push_back(output.substr(start, end - start));
		start = end + 1;
	}
	for (const std::string& entry : entries) {
		std::string path = root + "/" + entry;
		std::string target;
		// Links are tested first because test -d follows them: a link would otherwise be listed as
		// whatever it points to.
		if (host_shell("test -L '" + path + "'") == 0) {
			ASSERT_EQ(0, host_shell("readlink '" + path + "'", &target));
			target.erase(target.find_last_not_of('\n') + 1);
			names.push_back(prefix + entry + " -> " + target);
		} else if (host_shell("test -d '" + path + "'") == 0) {
			names.push_back(prefix + entry + "/");
			list_host_tree(path, prefix + entry + "/", names, files);
		} else {
			names.push_back(prefix + entry);
			files.push_back(prefix + entry);
		}
	}
}

}	// namespace


TEST_F(PackageStatesTest, RoundTripsThroughMkkparAndMkyfs)
{
	std::string source = fScratch.Join("source");
	make_host_tree(source);
	std::vector<std::string> names;
	std::vector<std::string> files;
	list_host_tree(source, "", names, files);
	// The tree has 40 * 75 + 2 = 3002 files. An assertion that fails in a helper ends just that
	// helper, so this check stops the test when the tree or its listing is far too short.
	ASSERT_GT(files.size(), 2500u);

	for (const char* level : { "--level 9", "--uncompressed" }) {
		SCOPED_TRACE(level);
		TearDown();
		std::string tree = fScratch.Join("volume" + std::to_string(fTrees++));
		ASSERT_TRUE(host_put_directory(tree));
		ASSERT_TRUE(host_put_directory(tree + "/system"));
		ASSERT_TRUE(host_put_directory(tree + "/system/packages"));
		std::string output;
		ASSERT_EQ(0, host_shell(std::string(KAVRO_MKKPAR_PATH) + " --quiet "
			+ level + " " + tree + "/system/packages/kavro.kpar " + source
			+ " 2>&1", &output)) << output;

		std::string image = Path("roundtrip" + std::to_string(fTrees)
			+ ".img");
		Run("truncate -s 128M '" + image + "'");
		Run("sgdisk -o -n 1:2048:18431 -t 1:EF00 -n 2:18432:0 -t 2:"
			+ std::string(kSystemType) + " '" + image + "'");
		ASSERT_EQ(0, host_mkyfs("--force --partition 2 " + image + " " + tree,
			&output)) << output;
		AddBootDiskOnPort(image);

		BootVolume volume;
		ASSERT_EQ(V_OK, get_boot_file_system(&fArgs, volume));
		ASSERT_TRUE(volume.IsPackaged());
		EXPECT_EQ(names, list_tree(volume.SystemDirectory()));

		size_t mismatches = 0;
		for (const std::string& file : files) {
			std::string expected;
			ASSERT_TRUE(host_get_file(source + "/" + file, &expected));
			Node* node = find_node(volume.SystemDirectory(), file);
			std::string content;
			// 70000 is no multiple of 65536, so successive reads of "big" start at shifting places
			// within 64 KiB blocks. A missing node counts as a mismatch without being read.
			if (node == nullptr || !read_node(node, &content, 70000)
				|| content != expected) {
				if (mismatches++ < 5)
					ADD_FAILURE() << file << " differs";
			}
			if (node != nullptr)
				node->Release();
		}
		EXPECT_EQ(0u, mismatches);
	}
}
