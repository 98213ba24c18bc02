/*
 * Graphics modes. The loader starts in text mode; platform_init_video lists
 * the firmware's usable linear frame-buffer modes and picks the largest, the
 * menu or the "vesa" driver settings may pick another, and
 * platform_switch_to_logo sets it, describes it in kernel_args and draws the
 * splash.
 */
#include "video.h"

#include <boot/driver_settings.h>
#include <boot/kernel_args.h>
#include <boot/menu.h>
#include <boot/platform.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <util/DoublyLinkedList.h>

#include "efi_platform.h"

namespace {

// Keeps the drawable modes the firmware offers and carries one choice among them to the moment the
// mode is set. platform_init_video must run first: it locates the protocol, fills the sorted list
// and stores the largest mode's number in sGraphicsMode. video_mode_menu and video_mode_hook then
// offer the list and overwrite that number, or closest_mode does so for the "vesa" settings, which
// count only while the menu has chosen nothing. platform_switch_to_logo reads the result. A null
// sGraphicsOutput means there is no graphics mode to set.
struct video_mode : DoublyLinkedListLinkImpl<video_mode> {
	uint32	mode;			// the firmware's mode number
	uint32	width;
	uint32	height;
	uint32	bits_per_pixel;
	uint32	bytes_per_row;
};

typedef DoublyLinkedList<video_mode> VideoModeList;

// widest first, then highest, then deepest; no two alike
VideoModeList sModeList;
int32 sModeCount = 0;

EFI_GRAPHICS_OUTPUT_PROTOCOL* sGraphicsOutput = nullptr;
// The firmware's mode number, not an index into the list: modes the loader cannot draw into are
// left out, so the two differ.
uint32 sGraphicsMode = 0;
// Set by video_mode_hook; it keeps platform_switch_to_logo from letting the "vesa" settings
// override the user's choice.
bool sModeChosen = false;
bool sSettingsLoaded = false;


// bits per pixel of a mode the loader can draw into, else 0
uint32
depth_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info)
{
	// Formats without a linear layout the loader knows yield 0, which keeps the mode out of the
	// list and out of the choice of the largest. A bit-mask format counts only as packed 24 bit:
	// eight bits each for red, green and blue, and no reserved bits.
	switch (info->PixelFormat) {
		case PixelRedGreenBlueReserved8BitPerColor:
		case PixelBlueGreenRedReserved8BitPerColor:
			return 32;
		case PixelBitMask:
		{
			const EFI_PIXEL_BITMASK& masks = info->PixelInformation;
			if (masks.RedMask == 0xff0000 && masks.GreenMask == 0xff00
				&& masks.BlueMask == 0xff && masks.ReservedMask == 0)
				return 24;
			return 0;
		}
		default:
			return 0;
	}
}


// before the first record that is smaller; false for a duplicate
bool
insert_mode(video_mode* mode)
{
	// Because the list is sorted, an equal record stands before the first smaller one, so the
	// duplicate test is reached before any insertion. With 1920x1080 and 1024x768 listed,
	// 1280x1024 goes before the second. On false the caller still owns the record.
	for (video_mode* other = sModeList.First(); other != nullptr;
			other = sModeList.GetNext(other)) {
		if (other->width == mode->width && other->height == mode->height
			&& other->bits_per_pixel == mode->bits_per_pixel)
			return false;
		if (other->width < mode->width
			|| (other->width == mode->width && other->height < mode->height)
			|| (other->width == mode->width && other->height == mode->height
				&& other->bits_per_pixel < mode->bits_per_pixel)) {
			sModeList.InsertBefore(other, mode);
			return true;
		}
	}
	sModeList.Add(mode);
	return true;
}


void
add_mode(uint32 number, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info,
	uint32 depth)
{
	video_mode* mode = new(std::nothrow) video_mode;
	if (mode == nullptr)
		return;

	mode->mode = number;
	mode->width = info->HorizontalResolution;
	mode->height = info->VerticalResolution;
	mode->bits_per_pixel = depth;
	// Taken from the scan line length, not the width, since rows may be padded: 1376 pixels per
	// scan line at 32 bits give 5504 bytes even if only 1366 are visible.
	mode->bytes_per_row = info->PixelsPerScanLine * depth / 8;
	if (insert_mode(mode))
		sModeCount++;
	else
		delete mode;
}


uint32
difference(uint32 a, uint32 b)
{
	// The larger minus the smaller, as an unsigned difference would otherwise wrap around.
	return a > b ? a - b : b - a;
}


// the closest listed mode that is not wider than asked for
video_mode*
closest_mode(uint32 width, uint32 height, uint32 depth)
{
	video_mode* best = nullptr;
	uint64 bestDistance = 0;
	for (video_mode* mode = sModeList.First(); mode != nullptr;
			mode = sModeList.GetNext(mode)) {
		if (mode->width > width)
			continue;
		// Width counts double. Asked for 1024x768x32, a listed 1024x768x24 is 8 away and
		// 800x600x32 is 2 * 224 + 168 = 616 away. The sum is 64 bits wide because the settings may
		// hold any 32-bit numbers. On a tie the earlier, larger record stays.
		uint64 distance = 2 * (uint64)difference(width, mode->width)
			+ difference(height, mode->height)
			+ difference(depth, mode->bits_per_pixel);
		if (best == nullptr || distance < bestDistance) {
			best = mode;
			bestDistance = distance;
		}
	}
	return best;
}


// "mode WIDTH HEIGHT DEPTH" in the "vesa" driver settings; the last wins
void
apply_vesa_settings()
{
	void* handle = load_driver_settings("vesa");
	if (handle == nullptr)
		return;

	const driver_settings* settings = get_driver_settings(handle);
	if (settings != nullptr) {
		sSettingsLoaded = true;
		for (int32 i = 0; i < settings->parameter_count; i++) {
			const driver_parameter& parameter = settings->parameters[i];
			if (strcmp(parameter.name, "mode") != 0
				|| parameter.value_count < 3)
				continue;
			uint32 width = strtoul(parameter.values[0], nullptr, 10);
			uint32 height = strtoul(parameter.values[1], nullptr, 10);
			uint32 depth = strtoul(parameter.values[2], nullptr, 10);
			// Null means that every listed mode is wider than asked for; the number chosen before
			// then stays. Text that is no number reads as width 0 and ends here too.
			if (video_mode* mode = closest_mode(width, height, depth))
				sGraphicsMode = mode->mode;
		}
	}
	unload_driver_settings(handle);
}


// Call this after SetMode: the protocol's Mode record describes the current mode. Two depths
// suffice because depth_of admits bit-mask formats only as 24 bit and the others as 32.
void
describe_frame_buffer()
{
	EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = sGraphicsOutput->Mode;
	const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
	uint32 depth = info->PixelFormat == PixelBitMask ? 24 : 32;

	kernel_args_frame_buffer& frameBuffer = gKernelArgs.frame_buffer;
	frameBuffer.buffer.start = mode->FrameBufferBase;
	frameBuffer.buffer.size = mode->FrameBufferSize;
	frameBuffer.width = info->HorizontalResolution;
	frameBuffer.height = info->VerticalResolution;
	frameBuffer.depth = depth;
	frameBuffer.bytes_per_row = info->PixelsPerScanLine * depth / 8;
}

}	// namespace


void
video_reset()
{
	video_forget_splash();
	while (video_mode* mode = sModeList.RemoveHead())
		delete mode;
	sModeCount = 0;
	sGraphicsOutput = nullptr;
	sGraphicsMode = 0;
	sModeChosen = false;
	sSettingsLoaded = false;
}


extern "C" status_code
platform_init_video(void)
{
	video_reset();
	gKernelArgs.video_mode_list = nullptr;
	gKernelArgs.video_mode_list_size = 0;
	gKernelArgs.monitor_info = nullptr;

	EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
	if (kBootServices->LocateProtocol(&guid, nullptr,
			(void**)&sGraphicsOutput) != EFI_SUCCESS
		|| sGraphicsOutput == nullptr) {
		sGraphicsOutput = nullptr;
		gKernelArgs.frame_buffer.enabled = 0;
		return V_ERROR;
	}

	bool found = false;
	uint64 bestValue = 0;
	for (uint32 number = 0; number < sGraphicsOutput->Mode->MaxMode;
			number++) {
		EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info;
		UINTN size;
		if (sGraphicsOutput->QueryMode(sGraphicsOutput, number, &size, &info)
				!= EFI_SUCCESS)
			continue;

		uint32 depth = depth_of(info);
		if (depth != 0) {
			add_mode(number, info, depth);
			// among equals the later mode wins
			uint64 value = (uint64)info->HorizontalResolution
				* info->VerticalResolution * depth;
			if (value >= bestValue) {
				bestValue = value;
				sGraphicsMode = number;
				found = true;
			}
		}
		// the firmware allocated the information for the caller
		kBootServices->FreePool(info);
	}

	if (!found) {
		sGraphicsOutput = nullptr;
		gKernelArgs.frame_buffer.enabled = 0;
		return V_ERROR;
	}

	sModeChosen = false;
	sSettingsLoaded = false;
	gKernelArgs.frame_buffer.enabled = 1;
	return V_OK;
}


Menu*
video_mode_menu()
{
	Menu* menu = new(std::nothrow) Menu(MENU_CHOICE, "Select Video Mode");
	if (menu == nullptr)
		return nullptr;

	for (video_mode* mode = sModeList.First(); mode != nullptr;
			mode = sModeList.GetNext(mode)) {
		char label[64];
		snprintf(label, sizeof(label), "%lux%lu %lu bit",
			(unsigned long)mode->width, (unsigned long)mode->height,
			(unsigned long)mode->bits_per_pixel);

		MenuItem* item = new(std::nothrow) MenuItem(label);
		if (item == nullptr)
			continue;
		// The item carries the mode number itself in its data pointer, not the address of the
		// record, so it does not depend on the record staying in the list.
		item->SetData((const void*)(addr_t)mode->mode);
		menu->AddItem(item);
		if (mode->mode == sGraphicsMode) {
			item->SetMarked(true);
			item->Select(true);
		}
	}

	menu->AddSeparatorItem();
	if (MenuItem* item = new(std::nothrow) MenuItem("Return to main menu")) {
		item->SetType(MENU_ITEM_ACTION);
		menu->AddItem(item);
	}
	return menu;
}


bool
video_mode_hook(Menu* menu, MenuItem* item)
{
	// The item is the main menu's entry and its submenu the mode menu. With nothing marked, the
	// earlier choice and the precedence of the settings stay as they were.
	Menu* modes = item->Submenu();
	MenuItem* marked = modes != nullptr ? modes->FindMarked() : nullptr;
	if (marked != nullptr) {
		sGraphicsMode = (addr_t)marked->Data();
		sModeChosen = true;
	}
	return true;
}


extern "C" void
platform_switch_to_logo(void)
{
	if (sGraphicsOutput == nullptr || gKernelArgs.frame_buffer.enabled == 0)
		return;

	if (!sModeChosen && !sSettingsLoaded)
		apply_vesa_settings();

	// Setting a mode clears the screen to black: clearing all of a large
	// frame buffer once more took as long as the rest of the splash. A mode
	// the firmware already shows (often the panel's own) is kept as it is:
	// setting it again would only make the screen flash, and cost a clear
	// as large as the one the splash then does itself.
	bool cleared = false;
	if (sGraphicsOutput->Mode == nullptr
		|| sGraphicsOutput->Mode->Mode != sGraphicsMode) {
		cleared = sGraphicsOutput->SetMode(sGraphicsOutput, sGraphicsMode)
			== EFI_SUCCESS;
	}
	describe_frame_buffer();
	const kernel_args_frame_buffer& frame = gKernelArgs.frame_buffer;
	status_code status = video_display_splash(
		sGraphicsOutput->Mode->FrameBufferBase, cleared);
	dprintf("video: %ux%u %u bit, splash %s\n", (unsigned)frame.width,
		(unsigned)frame.height, (unsigned)frame.depth,
		status == V_OK ? "drawn" : strerror(status));
}
