// The previous session's syslog saved from the debug menu to a FAT32 volume
// made by mkfs.fat, read back by mtools and checked by fsck.fat.
#include <boot/kernel_args.h>
#include <boot/menu.h>
#include <boot/user_menu.h>
#include <gtest/gtest.h>
#include <util/ring_buffer.h>

#include <string>
#include <vector>

#include "fat_fixture.h"
#include "key_script.h"

using fixture::quote;

namespace {

// a ring buffer whose readable bytes start at first and wrap at capacity
std::vector<uint8>
make_ring(int32 capacity, int32 first, const std::string& readable)
{
	std::vector<uint8> memory(sizeof(ring_buffer) + capacity, 0xee);
	ring_buffer* ring = (ring_buffer*)memory.data();
	ring->first = first;
	ring->in = readable.size();
	ring->size = capacity;
	for (size_t i = 0; i < readable.size(); i++)
		ring->buffer[(first + i) % capacity] = readable[i];
	return memory;
}


class SyslogToFatTest : public FatTest {
protected:
	~SyslogToFatTest() override
	{
		gKernelArgs.previous_syslog = nullptr;
	}

	std::string Image() const { return Path("logs.img"); }

	void Mtools(const std::string& command, std::string* output = nullptr)
	{
		std::string text;
		ASSERT_EQ(mtools(command, &text), 0) << command << ": " << text;
		if (output != nullptr)
			*output = text;
	}

	std::string MtoolsContent(const std::string& name)
	{
		std::string copy = Path("copy-" + name);
		std::string output;
		if (mtools("mcopy -n -o -i " + quote(Image()) + " " + quote("::/" + name)
				+ " " + quote(copy), &output) != 0)
			return "(mcopy failed: " + output + ")";
		std::string content;
		if (!fixture::get_file(copy, &content))
			return "(unreadable copy)";
		return content;
	}

	// chooses the volume's item of the save menu; the screen afterwards
	std::string Save(MenuItem* item)
		{ return run_item_screen(fEnvironment.Firmware(), item); }
};

}	// namespace


TEST_F(SyslogToFatTest, SavedFilesReadBackByMtools)
{
	std::string output;
	ASSERT_EQ(make_fat32_image(Image(), 40, "-s 1 -n LOGS", &output), 0)
		<< output;
	ASSERT_TRUE(fixture::put_file(Path("earlier"), "an earlier session\n"));
	Mtools("mcopy -i " + quote(Image()) + " " + quote(Path("earlier"))
		+ " ::/SYSLOG00.TXT");

	// more than a cluster, wrapping around the end of the ring's data
	std::string syslog;
	for (int line = 0; line < 40; line++)
		syslog += "syslog line " + std::to_string(line) + ": kernel says hi\n";
	const int32 capacity = syslog.size() + 100;
	std::vector<uint8> ring = make_ring(capacity, capacity - 333, syslog);
	gKernelArgs.previous_syslog = (ring_buffer*)ring.data();

	{
		MountedFat mount(Image(), true);
		ASSERT_EQ(mount.Status(), V_OK);
		mount.Partition().content_type = gFATFileSystemModule.pretty_name;
		ASSERT_EQ(gRoot->AddVolume(mount.Root(), &mount.Partition()), V_OK);

		Menu* menu = add_save_debug_syslog_menu();
		ASSERT_NE(menu, nullptr);
		MenuItem* item = menu->ItemAt(0);
		ASSERT_NE(item->Label(), nullptr);
		// the FAT module names every volume "UNKNOWN"
		EXPECT_STREQ(item->Label(),
			"UNKNOWN (FAT32 Filesystem, offset 0 B, size 40 MB)");

		std::string screen = Save(item);
		EXPECT_NE(screen.find("Writing syslog to file \"SYSLOG01.TXT\" ..."),
			std::string::npos) << screen;
		EXPECT_NE(screen.find("Successfully wrote syslog file."),
			std::string::npos) << screen;
		// the ring buffer is not consumed
		Save(item);
		delete menu;
	}

	EXPECT_TRUE(fsck_clean(Image()));
	EXPECT_EQ(MtoolsContent("SYSLOG00.TXT"), "an earlier session\n");
	EXPECT_TRUE(MtoolsContent("SYSLOG01.TXT") == syslog)
		<< MtoolsContent("SYSLOG01.TXT");
	EXPECT_TRUE(MtoolsContent("SYSLOG02.TXT") == syslog);

	std::vector<MtoolsEntry> entries;
	ASSERT_TRUE(mtools_list(Image(), "/", &entries));
	std::vector<std::string> names;
	for (const MtoolsEntry& entry : entries) {
		names.push_back(entry.shortName + "." + entry.shortExtension);
		if (entry.shortName == "SYSLOG01") {
			EXPECT_EQ(entry.size, syslog.size());
		}
	}
	EXPECT_EQ(names, std::vector<std::string>({ "SYSLOG00.TXT",
		"SYSLOG01.TXT", "SYSLOG02.TXT" }));
}
