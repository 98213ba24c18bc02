/*
 * Drives video start-up against a fake graphics output. A test builds a FakeGraphicsOutput from a
 * list of modes, installs it in the fake firmware and calls platform_init_video(), which must come
 * before the mode menu is asked for or platform_switch_to_logo() is called. What was chosen and
 * drawn is then read back from gKernelArgs.frame_buffer and from the pixels of the fake.
 * gKernelArgs is global, so tests that loop over cases restart the environment before each one.
 * Blitting and inflating are also tested directly, on plain memory without a mode.
 */
#include <boot/console.h>
#include <boot/kernel_args.h>
#include <boot/menu.h>
#include <boot/platform.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fake_graphics.h>
#include <splash_images.h>
#include <video.h>

#include "key_script.h"
#include "test_environment.h"

namespace {

typedef FakeGraphicsOutput::Mode Mode;

const EFI_GRAPHICS_PIXEL_FORMAT kBGR = PixelBlueGreenRedReserved8BitPerColor;
const EFI_GRAPHICS_PIXEL_FORMAT kRGB = PixelRedGreenBlueReserved8BitPerColor;


// A pixelsPerScanLine above the width gives rows with unused pixels at their end: 1040 for a width
// of 1024 leaves 16 per row.
Mode
bit_mask_mode(uint32 width, uint32 height, uint32 red, uint32 green,
	uint32 blue, uint32 reserved, uint32 pixelsPerScanLine = 0)
{
	Mode mode = { width, height, PixelBitMask, pixelsPerScanLine };
	mode.masks = { red, green, blue, reserved };
	return mode;
}


// An item without a label becomes an empty string, so it keeps its place in the comparison with an
// expected list.
std::vector<std::string>
labels(Menu* menu)
{
	std::vector<std::string> result;
	MenuItemList::Iterator iterator = menu->ItemIterator();
	while (MenuItem* item = iterator.Next())
		result.push_back(item->Label() != nullptr ? item->Label() : "");
	return result;
}


// a settings text in kernel_args, as a file of the boot volume would be
void
add_settings(const char* name, const char* text)
{
	size_t length = strlen(text);
	// One byte more than the length keeps the terminator in the buffer, while file->size below
	// counts the text without it.
	char* buffer = (char*)kernel_args_malloc(length + 1);
	driver_settings_file* file = (driver_settings_file*)kernel_args_malloc(
		sizeof(driver_settings_file));
	// A failed ASSERT returns from this helper but not from the test that called it.
	ASSERT_NE(buffer, nullptr);
	ASSERT_NE(file, nullptr);
	memcpy(buffer, text, length + 1);
	memset(file, 0, sizeof(*file));
	boot_strlcpy(file->name, name, sizeof(file->name));
	file->buffer = buffer;
	file->size = length;
	// The file goes to the head of the list, so a later call puts its settings in front of earlier
	// ones.
	file->next = gKernelArgs.driver_settings;
	gKernelArgs.driver_settings = file;
}


// Calls zlib's own uncompress(), which takes the destination first, and not the overload taking
// the source first that UncompressTest checks. The expected pixels therefore do not depend on the
// code under test.
std::vector<uint8>
inflated(const uint8* data, size_t size, size_t length)
{
	std::vector<uint8> pixels(length);
	// In and out: zlib reads the room available from it and stores the number of bytes written.
	uLongf produced = length;
	EXPECT_EQ(::uncompress(pixels.data(), &produced, data, size), Z_OK);
	EXPECT_EQ(produced, length);
	return pixels;
}


// Rows are packed with three bytes per pixel and no padding. The first byte lands in the lowest
// bits: the bytes 0x10, 0x20, 0xf0 give 0xf02010.
uint32
image_pixel(const std::vector<uint8>& image, uint32 imageWidth, uint32 x,
	uint32 y)
{
	const uint8* pixel = &image[((size_t)y * imageWidth + x) * 3];
	return pixel[0] | pixel[1] << 8 | pixel[2] << 16;
}


class VideoTest : public testing::Test {
protected:
	VideoTest() : fEnvironment(false) {}

	FakeFirmware& Firmware() { return fEnvironment.Firmware(); }

	TestEnvironment	fEnvironment;
};

}	// namespace


TEST_F(VideoTest, ListsUsableModesAndPicksTheLargest)
{
	// Mode numbers are positions in this list. Numbers 0, 1, 3 and 6 end up in the menu; 2 repeats
	// 0, and 4, 5 and 7 have formats that are not accepted, number 5 because of its 5-6-5 masks.
	FakeGraphicsOutput graphics({
		{ 1024, 768, kBGR },
		{ 800, 600, kRGB },
		{ 1024, 768, kBGR },			// the same again: listed once
		bit_mask_mode(640, 480, 0xff0000, 0xff00, 0xff, 0),
		{ 1280, 1024, PixelBltOnly },	// no frame buffer
		bit_mask_mode(1600, 1200, 0xf800, 0x7e0, 0x1f, 0),
		{ 1024, 600, kBGR },
		{ 1024, 768, PixelFormatMax },
	});
	graphics.Install(Firmware());
	// Counted after Install(), so the comparison below covers nothing but what
	// platform_init_video() itself leaves allocated.
	uint64 pages = Firmware().PagesInUse();

	EXPECT_EQ(platform_init_video(), V_OK);
	EXPECT_EQ(Firmware().PagesInUse(), pages) << "mode information is freed";
	EXPECT_EQ(graphics.QueryModeCalls(), 8);
	EXPECT_EQ(graphics.SetModeCalls(), 0) << "text mode until the splash";
	// Enabled with a width of 0 is the state between finding a mode and switching to it.
	EXPECT_EQ(gKernelArgs.frame_buffer.enabled, 1);
	EXPECT_EQ(gKernelArgs.frame_buffer.width, 0);
	EXPECT_EQ(gKernelArgs.video_mode_list, nullptr);

	std::unique_ptr<Menu> menu(video_mode_menu());
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(menu->Type(), MENU_CHOICE);
	EXPECT_STREQ(menu->Title(), "Select Video Mode");
	// Wider modes come first and, at equal width, higher ones: 1024x768, 1024x600, 800x600. The
	// mode with a reserved mask of 0 counts as 24 bit.
	EXPECT_EQ(labels(menu.get()), std::vector<std::string>({ "1024x768 32 bit",
		"1024x600 32 bit", "800x600 32 bit", "640x480 24 bit", "",
		"Return to main menu" }));
	EXPECT_EQ(menu->ItemAt(5)->Type(), MENU_ITEM_ACTION);
	// Equal sizes: the later mode number is the default, and its record was
	// the one left out, so no item stands for it. Switching uses it.
	EXPECT_EQ(menu->FindMarked(), nullptr);
	platform_switch_to_logo();
	EXPECT_EQ(graphics.CurrentMode(), 2);
	EXPECT_EQ(gKernelArgs.frame_buffer.width, 1024);
	EXPECT_EQ(gKernelArgs.frame_buffer.height, 768);
}


TEST_F(VideoTest, TheLargestModeIsTheDefault)
{
	FakeGraphicsOutput graphics({ { 800, 600, kBGR }, { 1024, 768, kBGR },
		{ 640, 480, kBGR } });
	graphics.Install(Firmware());
	ASSERT_EQ(platform_init_video(), V_OK);
	std::unique_ptr<Menu> menu(video_mode_menu());
	ASSERT_NE(menu, nullptr);
	MenuItem* marked = menu->FindMarked();
	ASSERT_NE(marked, nullptr);
	// The item's data pointer carries the mode number itself, here 1 for the second entry of the
	// list.
	EXPECT_EQ((addr_t)marked->Data(), 1u);
	EXPECT_TRUE(marked->IsSelected());
	EXPECT_STREQ(menu->ChoiceText(), "1024x768 32 bit");

	// a text boot never switches
	EXPECT_EQ(graphics.SetModeCalls(), 0);
	EXPECT_EQ(gKernelArgs.frame_buffer.enabled, 1);
	EXPECT_EQ(gKernelArgs.frame_buffer.buffer.size, 0u);
}


TEST_F(VideoTest, WithoutAUsableModeTheBootStaysInTextMode)
{
	struct Case {
		const char*			name;
		std::vector<Mode>	modes;
		bool				installed;
	};
	const Case cases[] = {
		{ "no graphics output", {}, false },
		{ "no modes", {}, true },
		{ "no frame buffer", { { 800, 600, PixelBltOnly } }, true },
		{ "other masks", { bit_mask_mode(800, 600, 0xff, 0xff00, 0xff0000,
			0) }, true },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		fEnvironment.Restart();
		// Set beforehand, so that the 0 expected below proves that the failed initialisation
		// cleared it.
		gKernelArgs.frame_buffer.enabled = 1;
		FakeGraphicsOutput graphics(c.modes);
		if (c.installed)
			graphics.Install(Firmware());
		EXPECT_EQ(platform_init_video(), V_ERROR);
		EXPECT_EQ(gKernelArgs.frame_buffer.enabled, 0);
		// Switching after a failed initialisation must leave both the mode and the splash data
		// alone.
		platform_switch_to_logo();
		EXPECT_EQ(graphics.SetModeCalls(), 0);
		EXPECT_EQ(gKernelArgs.splash_icons, nullptr);
	}
}


TEST_F(VideoTest, VesaSettingsPickTheClosestModeNotWiderThanAsked)
{
	struct Case {
		const char*	settings;
		uint32		width;
		uint32		height;
	};
	// For "mode 1000 700" both modes of width 1024 are too wide, which leaves 800x600. In the case
	// with three lines the last one lacks a depth and is ignored, so "mode 900 700 32" decides and
	// again gives 800x600.
	const Case cases[] = {
		{ "mode 1000 700 32\n", 800, 600 },
		{ "mode 1024 768 32\n", 1024, 768 },
		{ "mode 2000 2000 32\n", 1024, 768 },
		{ "mode 1024 600 32\n", 1024, 600 },
		// a wider mode never: nothing fits
		{ "mode 320 200 32\n", 1024, 768 },
		// the last complete "mode" counts
		{ "mode 1024 768 32\nmode 900 700 32\nmode 640 480\n", 800, 600 },
		{ "other 800 600 32\n", 1024, 768 },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.settings);
		fEnvironment.Restart();
		FakeGraphicsOutput graphics({ { 1024, 768, kBGR },
			{ 800, 600, kBGR }, { 1024, 600, kBGR } });
		graphics.Install(Firmware());
		ASSERT_EQ(platform_init_video(), V_OK);
		// Added after platform_init_video() and still obeyed, so the settings have to be looked up
		// no earlier than the switch.
		add_settings("vesa", c.settings);

		platform_switch_to_logo();
		// the firmware starts in its first mode, 1024x768, which is kept
		// as it is; the splash clears what the firmware drew there itself
		bool kept = c.width == 1024 && c.height == 768;
		EXPECT_EQ(graphics.SetModeCalls(), kept ? 0 : 1);
		EXPECT_EQ(gKernelArgs.frame_buffer.width, c.width);
		EXPECT_EQ(gKernelArgs.frame_buffer.height, c.height);
		EXPECT_EQ(graphics.PixelAt(0, 0), 0u);
		EXPECT_EQ(graphics.PixelAt(c.width - 1, c.height - 1), 0u);
	}
}


TEST_F(VideoTest, TheModeChosenInTheMenuWins)
{
	FakeGraphicsOutput graphics({ { 1024, 768, kBGR }, { 800, 600, kBGR } });
	graphics.Install(Firmware());
	ASSERT_EQ(platform_init_video(), V_OK);
	// Asks for the mode that the menu choice below has to override.
	add_settings("vesa", "mode 1024 768 32\n");

	Menu main(MENU_MAIN);
	platform_add_menus(&main);
	ASSERT_EQ(main.CountItems(), 1);
	MenuItem* item = main.ItemAt(0);
	EXPECT_STREQ(item->Label(), "Select video mode");
	EXPECT_EQ(item->Shortcut(), 'v');
	// Gives the key script a way out: Enter on this item ends main.Run().
	MenuItem* leave = new MenuItem("Leave");
	main.AddItem(leave);

	// the video mode entry is for the main menu only
	Menu other(MENU_SAFE_MODE, "Safe Mode Options");
	platform_add_menus(&other);
	EXPECT_EQ(other.FindItem("Select video mode"), nullptr);

	// A check attached to a key sees the screen as it is before that key acts. So the check on 'v'
	// still sees the main menu, the one on the first Down sees the mode menu, and the one on the
	// second Down sees the main menu again with the new mode in its label.
	KeyScript keys(Firmware());
	keys.Press('v', [](const FakeScreen& screen) {
		EXPECT_EQ(screen.Text(11, 8, 44),
			"Select video mode (Current: 1024x768 32 bit)");
	})
		.Press(kKeyDown, [](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(11, 6, 17), "Select Video Mode");
		})
		.Press('\r')
		.Press(kKeyDown, [](const FakeScreen& screen) {
			EXPECT_EQ(screen.Text(11, 8, 43),
				"Select video mode (Current: 800x600 32 bit)");
		})
		.Press('\r');
	main.Run();
	EXPECT_EQ(keys.Remaining(), 0u);

	platform_switch_to_logo();
	EXPECT_EQ(graphics.CurrentMode(), 1);
	EXPECT_EQ(gKernelArgs.frame_buffer.width, 800);
	EXPECT_EQ(gKernelArgs.frame_buffer.height, 600);
	EXPECT_EQ(gKernelArgs.frame_buffer.depth, 32);
	// 800 pixels of 4 bytes each, without padding at the end of a row.
	EXPECT_EQ(gKernelArgs.frame_buffer.bytes_per_row, 3200u);
	EXPECT_EQ(gKernelArgs.frame_buffer.buffer.start,
		(addr_t)graphics.FrameBuffer());
	EXPECT_EQ(gKernelArgs.frame_buffer.buffer.size, 800u * 600 * 4);
}


TEST_F(VideoTest, SplashLayout)
{
	std::vector<uint8> logo = inflated(kSplashLogo24BitCompressedImage,
		kSplashLogo24BitCompressedImageSize,
		SPLASH_LOGO_WIDTH * SPLASH_LOGO_HEIGHT * 3);
	std::vector<uint8> icons = inflated(kSplashIcons24BitCompressedImage,
		kSplashIcons24BitCompressedImageSize,
		SPLASH_ICONS_WIDTH * SPLASH_ICONS_HEIGHT * 3);

	struct Case {
		const char*	name;
		Mode		mode;
		uint32		logoLeft;
		uint32		logoTop;
		uint32		iconsLeft;
		uint32		iconsTop;
		uint32		iconsWidth;
		uint32		iconRows;
	};
	// Positions come from centring: the icons start at (640 - 308) / 2 = 166 and (1024 - 308) / 2
	// = 358, ten rows below the top of the logo. In the 300x45 frame the left edge stops at 0, the
	// width is cut to 300, and 45 - 10 = 35 icon rows remain. In the 8x8 frame the icons would
	// begin below the last row, so none is drawn.
	const Case cases[] = {
		{ "640x480", { 640, 480, kBGR }, 315, 215, 166, 225, 308, 40 },
		{ "1024x768 24 bit, long rows",
			bit_mask_mode(1024, 768, 0xff0000, 0xff00, 0xff, 0, 1040),
			507, 359, 358, 369, 308, 40 },
		// small frames: the icons are cut where the frame ends
		{ "300x45", { 300, 45, kRGB }, 145, 0, 0, 10, 300, 35 },
		{ "8x8", { 8, 8, kBGR }, 0, 0, 0, 10, 8, 0 },
	};
	// the images inflated while the boot-key window is open, or when drawn:
	// the same splash, the same icon image for the kernel, and no firmware
	// memory for the early ones
	for (bool prepared : { false, true })
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SCOPED_TRACE(prepared ? "inflated before" : "inflated when drawn");
		fEnvironment.Restart();
		FakeGraphicsOutput graphics({ c.mode });
		graphics.Install(Firmware());
		ASSERT_EQ(platform_init_video(), V_OK);
		if (prepared) {
			uint64 pages = Firmware().PagesInUse();
			video_prepare_splash();
			EXPECT_EQ(Firmware().PagesInUse(), pages);
		}
		platform_switch_to_logo();

		const kernel_args_frame_buffer& frame = gKernelArgs.frame_buffer;
		ASSERT_EQ(frame.width, c.mode.width);
		ASSERT_EQ(frame.height, c.mode.height);
		ASSERT_NE(gKernelArgs.splash_icons, nullptr);
		EXPECT_EQ(memcmp((void*)gKernelArgs.splash_icons, icons.data(),
			icons.size()), 0) << "the kernel gets the whole icon image";

		size_t wrong = 0;
		for (uint32 y = 0; y < frame.height; y++) {
			for (uint32 x = 0; x < frame.width; x++) {
				// Whatever neither image covers has to be black.
				uint32 expected = 0;
				if (x >= c.logoLeft && x < c.logoLeft + SPLASH_LOGO_WIDTH
					&& y >= c.logoTop && y < c.logoTop + SPLASH_LOGO_HEIGHT) {
					expected = image_pixel(logo, SPLASH_LOGO_WIDTH,
						x - c.logoLeft, y - c.logoTop);
				} else if (x >= c.iconsLeft
					&& x < c.iconsLeft + c.iconsWidth && y >= c.iconsTop
					&& y < c.iconsTop + c.iconRows) {
					// The icons on screen start SPLASH_ICON_STRIP_ROWS rows into the image; the
					// rows above that are not drawn here, though the kernel receives them.
					expected = image_pixel(icons, SPLASH_ICONS_WIDTH,
						x - c.iconsLeft,
						y - c.iconsTop + SPLASH_ICON_STRIP_ROWS);
				}
				// The counter moves on a mismatch alone, so at most five pixels are reported by
				// position while all wrong ones are counted.
				if (graphics.PixelAt(x, y) != expected && wrong++ < 5)
					ADD_FAILURE() << "pixel " << x << "," << y;
			}
		}
		EXPECT_EQ(wrong, 0u);
	}
}


TEST_F(VideoTest, BlitInEveryDepth)
{
	// two pixels: blue-green-red bytes
	const uint8 image[] = { 0x10, 0x20, 0xf0, 0xff, 0x80, 0x08 };
	struct Case {
		uint8				depth;
		uint32				bytesPerPixel;
		std::vector<uint8>	expected;
	};
	// At depth 16 the first pixel is 0x1e << 11 | 0x08 << 5 | 0x02 = 0xf102, stored low byte first
	// as 02 f1. At depth 15 green keeps five bits, giving 0x1e << 10 | 0x04 << 5 | 0x02 = 0x7882.
	// Depth 12 has no blitter and must leave the frame untouched.
	const Case cases[] = {
		{ 32, 4, { 0x10, 0x20, 0xf0, 0x00, 0xff, 0x80, 0x08, 0x00 } },
		{ 24, 3, { 0x10, 0x20, 0xf0, 0xff, 0x80, 0x08 } },
		// 5-6-5: red 0x1e, green 0x08, blue 0x02 / red 1, green 0x20, blue 0x1f
		{ 16, 2, { 0x02, 0xf1, 0x1f, 0x0c } },
		// 5-5-5
		{ 15, 2, { 0x82, 0x78, 0x1f, 0x06 } },
		// palette indices, one byte per image pixel
		{ 8, 1, { 0x10, 0x20 } },
		{ 12, 2, { 0, 0, 0, 0 } },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE((int)c.depth);
		// Three rows of 32 bytes, enough for eight pixels at the largest depth; smaller depths
		// leave the row ends unused.
		std::vector<uint8> frame(4 * 8 * 3, 0);
		kernel_args_frame_buffer& info = gKernelArgs.frame_buffer;
		info.depth = c.depth;
		info.width = 8;
		info.height = 3;
		info.bytes_per_row = 8 * 4;
		info.buffer.size = frame.size();
		video_blit_image((addr_t)frame.data(), image, 2, 1, 2, 1, 2);
		// The image lands at column 1 of row 2, so at depth 32 the two pixels take bytes 68 to 75.
		std::vector<uint8> drawn(frame.begin() + 2 * 32 + c.bytesPerPixel,
			frame.begin() + 2 * 32 + 3 * c.bytesPerPixel);
		EXPECT_EQ(drawn, c.expected);
		// nothing else
		size_t changed = 0;
		// The drawn bytes already matched, so an equal number of non-zero bytes means that none
		// was written elsewhere.
		for (uint8 byte : frame)
			changed += byte != 0;
		size_t expectedChanged = 0;
		for (uint8 byte : c.expected)
			expectedChanged += byte != 0;
		EXPECT_EQ(changed, expectedChanged);
	}
}


TEST(VideoDeathTest, FourBitModesAreNotSupported)
{
	// The statement runs in a child process, so the environment is created inside it and the
	// changes to gKernelArgs do not reach later tests.
	EXPECT_DEATH({
		TestEnvironment environment(false);
		uint8 frame[64] = {};
		const uint8 image[3] = {};
		gKernelArgs.frame_buffer.depth = 4;
		gKernelArgs.frame_buffer.width = 8;
		gKernelArgs.frame_buffer.height = 8;
		gKernelArgs.frame_buffer.bytes_per_row = 4;
		gKernelArgs.frame_buffer.buffer.size = sizeof(frame);
		video_blit_image((addr_t)frame, image, 1, 1, 1, 0, 0);
	}, "platform_blit4 unsupported");
}


TEST(UncompressTest, Results)
{
	std::vector<uint8> text(1000);
	for (size_t i = 0; i < text.size(); i++)
		text[i] = "splash"[i % 6];
	uLongf size = compressBound(text.size());
	std::vector<uint8> stream(size);
	ASSERT_EQ(compress(stream.data(), &size, text.data(), text.size()), Z_OK);
	stream.resize(size);
	std::vector<uint8> broken = stream;
	// A zlib stream starts with a two-byte header, so this byte belongs to the compressed data.
	broken[4] ^= 0xff;

	struct Case {
		const char*		name;
		std::vector<uint8> source;
		size_t			length;
		status_code		result;
	};
	// The length must match the inflated size exactly: 999 overflows, and 1001 is an error
	// although all the data fits.
	const Case cases[] = {
		{ "exactly the size", stream, 1000, V_OK },
		{ "no room for the end", stream, 999, V_BUFFER_OVERFLOW },
		{ "room left over", stream, 1001, V_ERROR },
		{ "cut short", std::vector<uint8>(stream.begin(),
			stream.begin() + stream.size() / 2), 1000, V_ERROR },
		{ "damaged", broken, 1000, V_ERROR },
		{ "no output", stream, 0, V_BAD_VALUE },
		{ "no input", {}, 1000, V_BAD_VALUE },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TestEnvironment environment(false);
		// One byte more than the length handed over; it keeps 0xee unless the function writes too
		// far.
		std::vector<uint8> output(c.length + 1, 0xee);
		EXPECT_EQ(uncompress(c.source.data(), c.source.size(), output.data(),
			c.length), c.result);
		EXPECT_EQ(output[c.length], 0xee) << "nothing beyond the space given";
		if (c.result == V_OK) {
			EXPECT_EQ(memcmp(output.data(), text.data(), text.size()), 0);
		}
	}
}
