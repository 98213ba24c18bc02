/*
 * Graphics modes through the firmware's graphics output protocol, the
 * video mode menu, and the boot splash drawn into the frame buffer that
 * kernel_args::frame_buffer describes.
 */
#ifndef KAVRO_UEFI_VIDEO_H
#define KAVRO_UEFI_VIDEO_H

#include <support/status.h>

class Menu;
class MenuItem;

// "Select Video Mode": one item per usable mode, the one in use marked
Menu* video_mode_menu();
// target of the main menu's "Select video mode": takes the marked mode
bool video_mode_hook(Menu* menu, MenuItem* item);

// draws the logo and the bright icon strip, after clearing the frame buffer
// unless it is known to be black already (cleared)
status_code video_display_splash(addr_t frameBuffer, bool cleared = false);
// Inflates the splash images while nothing else is to be done (the
// boot-key window), onto the loader heap, so that drawing the splash only
// copies them into the kernel-arguments memory it takes as before.
// video_forget_splash gives them up (a text boot).
void video_prepare_splash();
void video_forget_splash();
// copies width x height pixels of an image whose rows are imageWidth pixels
// long to (left, top), in the frame buffer's depth; what lies outside the
// frame is left out
void video_blit_image(addr_t frameBuffer, const uint8* data, uint16 width,
	uint16 height, uint16 imageWidth, uint16 left, uint16 top);

// empties the mode list (its records are on the loader heap) and forgets
// the graphics output protocol: as a new run of the loader finds them
void video_reset();

// inflates a whole zlib stream into exactly destinationLength bytes
status_code uncompress(const uint8* source, size_t sourceLength,
	uint8* destination, size_t destinationLength);

#endif
