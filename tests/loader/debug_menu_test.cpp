/*
 * Drives the boot loader's text pager, the debug menu items that show or save logs, the ring
 * buffer readers and size_to_string() against a fake firmware. The pager tests queue keys in a
 * KeyScript first and then call pager() or a menu function, which takes the keys one by one. A
 * check given with a key sees the screen before that key acts, so it shows the result of the key
 * before it. Previous syslogs are built with Ring and reach the tested code through
 * gKernelArgs.previous_syslog, which must not outlive the Ring it points to.
 */
#include <boot/console.h>
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/menu.h>
#include <boot/pager.h>
#include <boot/partitions.h>
#include <boot/user_menu.h>
#include <boot/vfs.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <util/ring_buffer.h>

#include <sys/uio.h>

#include <string>
#include <vector>

#include "key_script.h"
#include "memory_fs.h"
#include "test_environment.h"

namespace {

// Holds its own copy of the text, so it can be built from a temporary string right in the call to
// pager().
class TextSource : public PagerTextSource {
public:
	TextSource(const std::string& text) : fText(text) {}

	size_t BytesAvailable() const override { return fText.size(); }

	size_t Read(size_t offset, void* buffer, size_t size) const override
	{
		// Checking the offset first keeps the subtraction below from wrapping around.
		if (offset >= fText.size())
			return 0;
		size = std::min(size, fText.size() - offset);
		memcpy(buffer, fText.data() + offset, size);
		return size;
	}

private:
	std::string	fText;
};


// Each line carries its own number, so the text in row 0 tells at which line the page starts.
std::string
numbered_lines(int count)
{
	std::string text;
	for (int i = 0; i < count; i++)
		text += "line " + std::to_string(i) + "\n";
	return text;
}


// a ring buffer record as the previous session leaves it
class Ring {
public:
	// The filler 0xee makes bytes that were never written stand out when a reader strays outside
	// the readable range. The text must not be longer than the capacity, or its end would
	// overwrite its start.
	Ring(int32 capacity, int32 first, const std::string& readable)
		:
		fMemory(sizeof(ring_buffer) + capacity, 0xee)
	{
		ring_buffer* ring = Get();
		ring->first = first;
		ring->in = readable.size();
		ring->size = capacity;
		// The index wraps at the capacity: Ring(8, 5, "abcdef") puts abc at 5 to 7 and def at 0 to
		// 2, with first = 5 and in = 6.
		for (size_t i = 0; i < readable.size(); i++)
			ring->buffer[(first + i) % capacity] = readable[i];
	}

	// The pointer leads into fMemory, so it is good only as long as this Ring lives.
	ring_buffer* Get() { return (ring_buffer*)fMemory.data(); }

private:
	std::vector<uint8>	fMemory;
};


class PagerTest : public testing::Test {
protected:
	PagerTest() : fEnvironment(false) {}

	FakeFirmware& Firmware() { return fEnvironment.Firmware(); }

	TestEnvironment	fEnvironment;
};


// Makes a check of the first text row and the status row. The strings are captured by copy because
// the check runs later, from inside pager(). It also requires that the status row has its own
// colours, background in the upper four bits, and that drawing the page did not scroll the screen.
KeyScript::Check
shows(const std::string& first, const std::string& status)
{
	return [=](const FakeScreen& screen) {
		EXPECT_EQ(screen.TrimmedRow(0), first) << screen.Dump();
		EXPECT_EQ(screen.TrimmedRow(24), status);
		EXPECT_EQ(screen.AttributeAt(0, 24), BLACK | GRAY << 4);
		EXPECT_EQ(screen.Scrolls(), 0);
	};
}

}	// namespace


TEST_F(PagerTest, PagesForwardsAndBackwards)
{
	KeyScript keys(Firmware());
	keys.Press(kKeyEnd, shows("line 0", "0 - 23  24%"))
		.Press(kKeyUp, [](const FakeScreen& screen) {
			shows("line 76", "76 - 99  100%")(screen);
			EXPECT_EQ(screen.TrimmedRow(23), "line 99");
		})
		.Press(kKeyPageUp, shows("line 75", "75 - 98  99%"))
		.Press(kKeyDown, shows("line 51", "51 - 74  75%"))
		.Press('\r', shows("line 52", "52 - 75  76%"))
		.Press(kKeyPageDown, shows("line 53", "53 - 76  77%"))
		.Press(kKeyHome, shows("line 76", "76 - 99  100%"))
		.Press(kKeyPageDown, shows("line 0", "0 - 23  24%"))
		.Press('q', shows("line 24", "24 - 47  48%"));
	pager(TextSource(numbered_lines(100)));
	EXPECT_EQ(keys.Remaining(), 0u);
	// The pager has to restore the normal colours after drawing the status row in others.
	EXPECT_EQ(Firmware().Attribute(), WHITE | BLACK << 4);
}


TEST_F(PagerTest, MovesOnlyWhereThereIsTextToShow)
{
	struct Case {
		const char*		name;
		std::string		text;
		std::vector<int> keys;
		std::string		first;
		std::string		status;
	};
	// The percentage is the number of lines up to the last one shown, out of all lines: 24 of 30
	// is 80%. The last page of 30 lines starts at 30 - 24 = 6, so up is refused at 0 and down at
	// 6.
	const Case cases[] = {
		{ "a text that fits never moves", numbered_lines(24),
			{ kKeyDown, kKeyPageDown, kKeyEnd, kKeyUp, '\r', 'x' },
			"line 0", "0 - 23  100%" },
		{ "up on the first page", numbered_lines(30),
			{ kKeyUp, kKeyPageUp, kKeyHome }, "line 0", "0 - 23  80%" },
		{ "down on the last page", numbered_lines(30),
			{ kKeyEnd, kKeyDown, kKeyPageDown, kKeyEnd }, "line 6",
			"6 - 29  100%" },
		{ "no lines at all", "", { kKeyDown, kKeyEnd },
			"", "0 - 0  100%" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		KeyScript keys(Firmware());
		int draws = -1;
		for (size_t i = 0; i < c.keys.size(); i++) {
			// Check i runs before key i is handled, so at i == 1 the first key has had its effect
			// and the count of screen clears becomes the reference. The index is captured by value
			// since the loop has moved on when the checks run; draws is shared by reference and
			// outlives the pager() call.
			keys.Press(c.keys[i], [&, i](const FakeScreen&) {
				// only the first key may move the text; no later redraws
				int clears = FakeFirmware::Current()->ClearScreenCalls();
				if (i == 1) {
					draws = clears;
				} else if (i > 1) {
					EXPECT_EQ(clears, draws) << "key " << i;
				}
			});
		}
		keys.Press(kKeyEscape, shows(c.first, c.status));
		pager(TextSource(c.text));
		EXPECT_EQ(keys.Remaining(), 0u);
	}
}


TEST_F(PagerTest, DisplayLines)
{
	struct Case {
		const char*		name;
		std::string		text;
		std::vector<std::string> rows;
	};
	// Lines are cut every 80 characters: 200 become 80 + 80 + 40, and 300 become three full rows
	// and one of 60. Control characters, a carriage return included, and bytes from 0x80 each show
	// as a dot and still take a column. The NUL case passes its length, since the string would
	// otherwise end at the NUL.
	const Case cases[] = {
		{ "a long line continues", std::string(200, 'a') + "\nb\n",
			{ std::string(80, 'a'), std::string(80, 'a'),
				std::string(40, 'a'), "b" } },
		{ "a line as wide as the screen", std::string(80, 'w') + "\nnext",
			{ std::string(80, 'w'), "next" } },
		{ "control characters", "a\tb\r\nc\x01\x7f\n",
			{ "a.b.", "c.." } },
		{ "high bytes", "\x80x\xff\n", { ".x." } },
		{ "a NUL is a blank", std::string("x\0y\n", 4), { "x y" } },
		{ "empty lines stay", "one\n\n\nfour", { "one", "", "", "four" } },
		{ "more than 255 bytes without a line feed", std::string(300, 'z'),
			{ std::string(80, 'z'), std::string(80, 'z'),
				std::string(80, 'z'), std::string(60, 'z') } },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		KeyScript keys(Firmware());
		keys.Press('Q', [&c](const FakeScreen& screen) {
			for (size_t row = 0; row < c.rows.size(); row++)
				EXPECT_EQ(screen.TrimmedRow(row), c.rows[row]) << row;
			// The blank row and the last line number in the status together show that neither a
			// line feed at the end of the text nor one right after 80 characters adds a row.
			EXPECT_EQ(screen.TrimmedRow(c.rows.size()), "");
			std::string status = "0 - " + std::to_string(c.rows.size() - 1)
				+ "  100%";
			EXPECT_EQ(screen.TrimmedRow(24), status);
		});
		pager(TextSource(c.text));
	}
}


TEST_F(PagerTest, AFullLastRowDoesNotScrollThePage)
{
	std::string text;
	for (int i = 0; i < 30; i++)
		text += std::string(79, 'a' + i % 26) + std::to_string(i % 10) + "\n";
	KeyScript keys(Firmware());
	keys.Press(kKeyEscape, [](const FakeScreen& screen) {
		EXPECT_EQ(screen.Scrolls(), 0);
		EXPECT_EQ(screen.Row(0), std::string(79, 'a') + "0");
		EXPECT_EQ(screen.Row(23), std::string(79, 'x') + "3");
		EXPECT_EQ(screen.TrimmedRow(24), "0 - 23  80%");
	});
	pager(TextSource(text));
}


TEST_F(PagerTest, TheLoadersOwnLog)
{
	boot_dprintf("first message of this test\n");
	size_t size;
	std::string log = platform_debug_get_log_buffer(&size);
	// The size is that of the whole log buffer, not the length of the text in it.
	EXPECT_EQ(size, (size_t)LOADER_LOG_SIZE);

	KeyScript keys(Firmware());
	// The message is the newest text in the log, so the pager has to go to the last page before it
	// can be on the screen.
	keys.Press(kKeyEnd).Press(kKeyEscape, [](const FakeScreen& screen) {
		bool found = false;
		for (int row = 0; row < 24; row++)
			found |= screen.TrimmedRow(row) == "first message of this test";
		EXPECT_TRUE(found) << screen.Dump();
	});
	EXPECT_TRUE(debug_menu_display_current_log(nullptr, nullptr));
	EXPECT_EQ(keys.Remaining(), 0u);
}


TEST_F(PagerTest, ThePreviousSyslogOldestFirst)
{
	// 15 readable bytes from index 10 of a 16-byte area: they wrap
	Ring ring(16, 10, "old\nmiddle\nnew\n");
	// Six bytes, "old\nmi", lie before the end of the area and the other nine at its start.
	gKernelArgs.previous_syslog = ring.Get();

	KeyScript keys(Firmware());
	keys.Press('q', [](const FakeScreen& screen) {
		EXPECT_EQ(screen.TrimmedRow(0), "old");
		EXPECT_EQ(screen.TrimmedRow(1), "middle");
		EXPECT_EQ(screen.TrimmedRow(2), "new");
		EXPECT_EQ(screen.TrimmedRow(24), "0 - 2  100%");
	});
	EXPECT_TRUE(debug_menu_display_previous_syslog(nullptr, nullptr));
	EXPECT_EQ(keys.Remaining(), 0u);
	// nothing was consumed
	EXPECT_EQ(ring_buffer_readable(ring.Get()), 15u);
	// Displaying must only peek, so that the log can still be saved afterwards.
	EXPECT_EQ(ring.Get()->first, 10);

	// without one, nothing is shown
	gKernelArgs.previous_syslog = nullptr;
	// Drops what the first display wrote, so that the check below sees only the second call.
	Firmware().ClearOutput();
	EXPECT_TRUE(debug_menu_display_previous_syslog(nullptr, nullptr));
	EXPECT_TRUE(Firmware().OutputPieces().empty());
}


TEST(RingBufferTest, ReadsInOrderAcrossTheEnd)
{
	Ring ring(8, 5, "abcdef");
	char buffer[16] = {};
	EXPECT_EQ(ring_buffer_readable(ring.Get()), 6u);
	EXPECT_EQ(ring_buffer_peek(ring.Get(), 0, buffer, sizeof(buffer)), 6u);
	EXPECT_EQ(std::string(buffer, 6), "abcdef");

	struct Case {
		size_t		offset;
		size_t		size;
		std::string	expected;
	};
	// The area holds abc at indices 5 to 7 and def at 0 to 2. Offset 2 with size 3 therefore takes
	// c from index 7 and de from 0 and 1. An offset at or past the six readable bytes gives zero
	// bytes, not an error.
	const Case cases[] = {
		{ 1, 2, "bc" },			// before the end of the area
		{ 2, 3, "cde" },		// across it
		{ 3, 10, "def" },		// after it, cut to what is readable
		{ 5, 1, "f" },
		{ 6, 1, "" },
		{ 100, 1, "" },
		{ 0, 0, "" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.offset);
		memset(buffer, 0, sizeof(buffer));
		size_t read = ring_buffer_peek(ring.Get(), c.offset, buffer, c.size);
		EXPECT_EQ(std::string(buffer, read), c.expected);
	}

	// Readable bytes that wrap come as two pieces, oldest first. Without a wrap there is one
	// piece, and none for an empty buffer.
	iovec vecs[2];
	ASSERT_EQ(ring_buffer_get_vecs(ring.Get(), vecs), 2);
	EXPECT_EQ(std::string((char*)vecs[0].iov_base, vecs[0].iov_len), "abc");
	EXPECT_EQ(std::string((char*)vecs[1].iov_base, vecs[1].iov_len), "def");

	Ring straight(8, 1, "abc");
	ASSERT_EQ(ring_buffer_get_vecs(straight.Get(), vecs), 1);
	EXPECT_EQ(std::string((char*)vecs[0].iov_base, vecs[0].iov_len), "abc");

	// A count equal to the size is a valid full buffer, not an overflow.
	Ring full(4, 0, "wxyz");
	ASSERT_EQ(ring_buffer_get_vecs(full.Get(), vecs), 1);
	EXPECT_EQ(vecs[0].iov_len, 4u);

	Ring empty(8, 3, "");
	EXPECT_EQ(ring_buffer_get_vecs(empty.Get(), vecs), 0);
}


TEST(RingBufferTest, NumbersThatDoNotFitMeanEmpty)
{
	struct Case {
		const char*	name;
		int32		first;
		int32		in;
		int32		size;
	};
	const Case cases[] = {
		{ "more readable than the area holds", 0, 9, 8 },
		{ "first beyond the area", 8, 1, 8 },
		{ "negative first", -1, 1, 8 },
		{ "negative count", 0, -1, 8 },
		{ "no area", 0, 0, 0 },
		{ "negative area", 0, 1, -8 },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The memory is set up for eight bytes and only then are the header fields overwritten, so
		// the bad numbers never take part in the allocation.
		Ring ring(8, 0, "");
		ring.Get()->first = c.first;
		ring.Get()->in = c.in;
		ring.Get()->size = c.size;
		char buffer[16];
		iovec vecs[2];
		EXPECT_EQ(ring_buffer_readable(ring.Get()), 0u);
		EXPECT_EQ(ring_buffer_peek(ring.Get(), 0, buffer, sizeof(buffer)), 0u);
		EXPECT_EQ(ring_buffer_get_vecs(ring.Get(), vecs), 0);
	}
	EXPECT_EQ(ring_buffer_readable(nullptr), 0u);
}


TEST(SizeToStringTest, Examples)
{
	struct Case {
		int64		size;
		const char*	text;
	};
	// Up to three digits are kept and the rest is cut off, not rounded: 1075 / 1024 is 1.0498 and
	// shows as 1.04. A whole count loses its decimals, so 1024 is "1 KB".
	const Case cases[] = {
		{ 0, "0 B" }, { 512, "512 B" }, { 1023, "1023 B" },
		{ 1024, "1 KB" }, { 1075, "1.04 KB" }, { 1536, "1.50 KB" },
		{ 10752, "10.5 KB" }, { 102400, "100 KB" }, { 1048575, "1023 KB" },
		{ 1048576, "1 MB" }, { 1572864, "1.50 MB" }, { 268435456, "256 MB" },
		{ 1073741823, "1 GB" }, { 3344682261LL, "3.11 GB" },
		{ 1099511627776LL, "1 TB" }, { 1125899906842624LL, "1 PB" },
		// past the table: the count grows in its largest unit
		{ 2305843009213693952LL, "2048 PB" },
	};
	for (const Case& c : cases) {
		char buffer[32];
		EXPECT_STREQ(size_to_string(c.size, buffer, sizeof(buffer)), c.text)
			<< c.size;
	}

	// Five bytes hold four characters and the NUL, so "3.11 GB" loses its unit but stays
	// terminated.
	char small[5];
	EXPECT_STREQ(size_to_string(3344682261LL, small, sizeof(small)), "3.11");
}


namespace {

// a volume whose name cannot be read
class NamelessVolume : public MemoryDirectory {
public:
	NamelessVolume(ino_t inode) : MemoryDirectory("", inode, true) {}

	// The save menu has to fall back to the label "unnamed" when this fails.
	status_code GetName(char*, size_t) const override { return V_ERROR; }
};


class SaveSyslogTest : public testing::Test {
protected:
	// The 23 bytes start at index 60 of 64, so four lie before the end and 19 at the start. A
	// saved file therefore has the right text only if both pieces are written in order.
	SaveSyslogTest()
		:
		fRing(64, 60, "first line\nsecond line\n")
	{
		gKernelArgs.previous_syslog = fRing.Get();
	}

	// Clears the global before fRing, which it points into, is destroyed with the other members.
	~SaveSyslogTest()
	{
		gKernelArgs.previous_syslog = nullptr;
	}

	// Takes over the caller's reference to the volume: it is released once gRoot has the volume,
	// and the returned pointer is only borrowed. The defaults give "offset 1 MB, size 256 MB" in
	// the label.
	MemoryDirectory* AddVolume(MemoryDirectory* volume,
		const char* contentType, off_t offset = 1048576,
		off_t size = 268435456)
	{
		boot::Partition* partition = new boot::Partition(-1);
		partition->content_type = contentType;
		partition->offset = offset;
		partition->size = size;
		gPartitions.Add(partition);
		gRoot->AddVolume(volume, partition);
		volume->Release();
		return volume;
	}

	// A null label is turned into an empty string, as std::string must not be built from a null
	// pointer.
	std::vector<std::string> Labels(Menu* menu)
	{
		std::vector<std::string> labels;
		MenuItemList::Iterator iterator = menu->ItemIterator();
		while (MenuItem* item = iterator.Next())
			labels.push_back(item->Label() != nullptr ? item->Label() : "");
		return labels;
	}

	// saves through the menu item of the volume; the screen afterwards
	std::string Save(MenuItem* item)
		{ return run_item_screen(fEnvironment.Firmware(), item); }

	// Gives the content of a file the test expects in the directory. The text is copied before the
	// reference from Lookup() is released. The cast is valid only for names that belong to files,
	// not to directories.
	std::string FileText(MemoryDirectory* directory, const char* name)
	{
		Node* node = directory->Lookup(name, false);
		if (node == nullptr)
			return "(missing)";
		std::string text = static_cast<MemoryFile*>(node)->fContent;
		node->Release();
		return text;
	}

	TestEnvironment	fEnvironment;
	Ring			fRing;
};

}	// namespace


TEST_F(SaveSyslogTest, OffersEveryFatVolume)
{
	AddVolume(new MemoryDirectory("Kavro", 1, true), "YFS Filesystem");
	AddVolume(new MemoryDirectory("LOGS", 2, true), "FAT32 Filesystem");
	AddVolume(new NamelessVolume(3), "FAT32 Filesystem", 2048, 1536);
	AddVolume(new MemoryDirectory("Raw", 4, true), nullptr);

	Menu* menu = add_save_debug_syslog_menu();
	ASSERT_NE(menu, nullptr);
	EXPECT_STREQ(menu->Title(), "Save syslog to volume ...");
	// Only the two FAT32 volumes are offered, in the order they were added; the other file system
	// and the partition without a content type are left out.
	EXPECT_EQ(Labels(menu), std::vector<std::string>({
		"LOGS (FAT32 Filesystem, offset 1 MB, size 256 MB)",
		"unnamed (FAT32 Filesystem, offset 2 KB, size 1.50 KB)",
		"", "Return to debug menu" }));
	MenuItem* item = menu->ItemAt(0);
	EXPECT_EQ(item->Type(), MENU_ITEM_ACTION);
	EXPECT_TRUE(item->IsEnabled());
	EXPECT_EQ(item->Target(), debug_menu_save_previous_syslog);
	// Item 2 is the blank entry, so the return item is at index 3.
	EXPECT_STREQ(item->HelpText(), menu->ItemAt(3)->HelpText());
	EXPECT_EQ(menu->ItemAt(3)->Target(), nullptr);
	EXPECT_EQ(menu->ItemAt(3)->Type(), MENU_ITEM_PLAIN);
	delete menu;
}


TEST_F(SaveSyslogTest, WithoutAFatVolume)
{
	AddVolume(new MemoryDirectory("Kavro", 1, true), "YFS Filesystem");
	Menu* menu = add_save_debug_syslog_menu();
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(Labels(menu), std::vector<std::string>({
		"No supported volumes found", "", "Return to debug menu" }));
	EXPECT_FALSE(menu->ItemAt(0)->IsEnabled());
	// The placeholder has the type of a volume item, so being disabled is what keeps it from being
	// chosen.
	EXPECT_EQ(menu->ItemAt(0)->Type(), MENU_ITEM_ACTION);
	delete menu;
}


TEST_F(SaveSyslogTest, WritesTheNextFreeNameOldestFirst)
{
	MemoryDirectory* volume = AddVolume(new MemoryDirectory("LOGS", 2, true),
		"FAT32 Filesystem");
	volume->AddFile("SYSLOG00.TXT", "earlier", 20);
	volume->AddFile("SYSLOG01.TXT", "earlier", 21);
	Menu* menu = add_save_debug_syslog_menu();
	ASSERT_NE(menu, nullptr);

	// Each line of the screen text starts with its row number and a bar, so these searches check
	// the row as well as the message.
	std::string screen = Save(menu->ItemAt(0));
	EXPECT_NE(screen.find(" 0|Writing syslog to file \"SYSLOG02.TXT\" ..."),
		std::string::npos) << screen;
	EXPECT_NE(screen.find(" 1|Successfully wrote syslog file."),
		std::string::npos) << screen;
	EXPECT_NE(screen.find(" 3|Press any key to continue"), std::string::npos)
		<< screen;
	EXPECT_EQ(FileText(volume, "SYSLOG02.TXT"), "first line\nsecond line\n");

	// the ring buffer is left as it was: a second save writes it again
	Save(menu->ItemAt(0));
	EXPECT_EQ(FileText(volume, "SYSLOG03.TXT"), "first line\nsecond line\n");
	EXPECT_EQ(FileText(volume, "SYSLOG00.TXT"), "earlier");
	delete menu;
}


TEST_F(SaveSyslogTest, Failures)
{
	struct Case {
		const char*	name;
		bool		writable;
		int			existing;
		std::string	message;
	};
	const Case cases[] = {
		{ "read-only volume", false, 0, " 1|Failed to create syslog file!" },
		{ "every name taken", true, 99,
			" 0|Failed to find an unused name for the syslog file!" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Every case starts from a fresh environment. The syslog pointer and the volume are set up
		// again after the restart, as the menu needs both.
		fEnvironment.Restart();
		gKernelArgs.previous_syslog = fRing.Get();
		MemoryDirectory* volume = AddVolume(new MemoryDirectory("LOGS", 2,
			c.writable), "FAT32 Filesystem");
		// For a count of 99 this creates SYSLOG00.TXT to SYSLOG98.TXT, after which the save is
		// expected to give up.
		for (int i = 0; i < c.existing; i++) {
			char name[32];
			snprintf(name, sizeof(name), "SYSLOG%02d.TXT", i);
			volume->AddFile(name, "", 100 + i);
		}
		Menu* menu = add_save_debug_syslog_menu();
		ASSERT_NE(menu, nullptr);
		std::string screen = Save(menu->ItemAt(0));
		EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
		EXPECT_NE(screen.find("Press any key to continue"), std::string::npos);
		EXPECT_EQ(screen.find("Successfully"), std::string::npos);
		delete menu;
	}
}
