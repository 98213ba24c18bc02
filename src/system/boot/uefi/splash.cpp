/*
 * The boot splash: the logo centered a little above the middle of the
 * screen, the bright strip of boot progress icons right below it. The
 * decompressed icon image stays in kernel-arguments memory for the kernel
 * (kernel_args::splash_icons), which lights the icons up as it boots.
 */
#include "video.h"

#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "splash_images.h"

namespace {

// The exact decompressed sizes, 10 * 10 * 3 = 300 bytes for the logo and 308 * 80 * 3 = 73920 for
// the icons. uncompress() accepts a stream only when it fills its buffer to the last byte, so a
// change of an image's dimensions has to reach both.
const size_t kLogoSize = SPLASH_LOGO_WIDTH * SPLASH_LOGO_HEIGHT * 3;
const size_t kIconsSize = SPLASH_ICONS_WIDTH * SPLASH_ICONS_HEIGHT * 3;


// Compares in 32 bits, before anything is narrowed. The result fits in 16 bits because the callers
// pass an image dimension of at most 308 as one side.
uint16
min16(uint32 a, uint32 b)
{
	return a < b ? a : b;
}


// The images inflated ahead of time (video_prepare_splash), on the loader
// heap in pieces below its large-allocation size: a large allocation would
// be a region of the firmware's, which moves the physical place of all
// the kernel receives after it.
const size_t kPieceSize = 12 * 1024;
const int kMaxPieces = (kIconsSize + kPieceSize - 1) / kPieceSize;

struct PreparedImage {
	uint8*	pieces[kMaxPieces];
	bool	ready;
};

PreparedImage sPreparedLogo;
PreparedImage sPreparedIcons;


void
forget_image(PreparedImage& image)
{
	for (int i = 0; i < kMaxPieces; i++) {
		free(image.pieces[i]);
		image.pieces[i] = nullptr;
	}
	image.ready = false;
}


// the whole zlib stream into exactly size bytes, as uncompress takes it
void
prepare_image(PreparedImage& image, const uint8* source, size_t sourceLength,
	size_t size)
{
	forget_image(image);
	z_stream stream = {};
	stream.next_in = (Bytef*)source;
	stream.avail_in = sourceLength;
	if (inflateInit(&stream) != Z_OK)
		return;

	int result = Z_OK;
	size_t done = 0;
	for (int i = 0; done < size && result == Z_OK; i++) {
		size_t length = size - done < kPieceSize ? size - done : kPieceSize;
		image.pieces[i] = (uint8*)malloc(length);
		if (image.pieces[i] == nullptr)
			break;
		stream.next_out = image.pieces[i];
		stream.avail_out = length;
		result = inflate(&stream, Z_FINISH);
		if (result == Z_BUF_ERROR && stream.avail_out == 0)
			result = Z_OK;
		if (stream.avail_out != 0)
			break;
		done += length;
	}
	if (result == Z_OK && done == size) {
		// the stream's end, with no room for more
		stream.avail_out = 0;
		result = inflate(&stream, Z_FINISH);
	}
	bool complete = result == Z_STREAM_END && done == size
		&& stream.total_out == size;
	inflateEnd(&stream);
	if (complete)
		image.ready = true;
	else
		forget_image(image);
}


// the image inflated before, which is then given up, or inflated now
status_code
inflate_image(PreparedImage& image, const uint8* source, size_t sourceLength,
	uint8* destination, size_t size)
{
	if (!image.ready)
		return uncompress(source, sourceLength, destination, size);
	for (size_t done = 0, i = 0; done < size; done += kPieceSize, i++) {
		memcpy(destination + done, image.pieces[i],
			size - done < kPieceSize ? size - done : kPieceSize);
	}
	forget_image(image);
	return V_OK;
}

}	// namespace


void
video_prepare_splash()
{
	if (gKernelArgs.frame_buffer.enabled == 0)
		return;
	prepare_image(sPreparedLogo, kSplashLogo24BitCompressedImage,
		kSplashLogo24BitCompressedImageSize, kLogoSize);
	prepare_image(sPreparedIcons, kSplashIcons24BitCompressedImage,
		kSplashIcons24BitCompressedImageSize, kIconsSize);
}


void
video_forget_splash()
{
	forget_image(sPreparedLogo);
	forget_image(sPreparedIcons);
}


extern "C" void
platform_blit4(addr_t frameBuffer, const uint8* data, uint16 width,
	uint16 height, uint16 imageWidth, uint16 left, uint16 top)
{
	panic("platform_blit4 unsupported");
}


extern "C" void
platform_set_palette(const uint8* palette)
{
	panic("platform_set_palette unsupported");
}


// Inflates a complete zlib stream in one go. Success means that the stream ended and gave exactly
// destinationLength bytes; a shorter result is an error too, so the caller never draws a partly
// filled image.
status_code
uncompress(const uint8* source, size_t sourceLength, uint8* destination,
	size_t destinationLength)
{
	if (sourceLength == 0 || destinationLength == 0)
		return V_BAD_VALUE;

	// The zeroed record leaves the allocator fields null, which makes zlib use its default
	// allocation functions.
	z_stream stream = {};
	stream.next_in = (Bytef*)source;
	stream.avail_in = sourceLength;
	stream.next_out = destination;
	stream.avail_out = destinationLength;
	if (inflateInit(&stream) != Z_OK)
		return V_ERROR;

	// All input and all output room are given at once, so a single call with Z_FINISH is enough
	// and anything but Z_STREAM_END is a failure.
	int result = inflate(&stream, Z_FINISH);
	size_t produced = stream.total_out;
	inflateEnd(&stream);

	if (result == Z_STREAM_END)
		return produced == destinationLength ? V_OK : V_ERROR;
	// No output room left means the image is larger than the destination. With room left the input
	// ended early, which falls through to the general error.
	if (result == Z_BUF_ERROR && stream.avail_out == 0)
		return V_BUFFER_OVERFLOW;
	return V_ERROR;
}


// Copies a width x height cut of an image, converting each pixel to the frame's depth. imageWidth
// is the length of a source row in pixels and may exceed width, so an image wider than the screen
// is cut at the right without skewing its rows.
void
video_blit_image(addr_t frameBuffer, const uint8* data, uint16 width,
	uint16 height, uint16 imageWidth, uint16 left, uint16 top)
{
	const kernel_args_frame_buffer& frame = gKernelArgs.frame_buffer;
	if (frame.depth == 4) {
		platform_blit4(frameBuffer, data, width, height, imageWidth, left,
			top);
		return;
	}

	uint32 bytesPerPixel;
	switch (frame.depth) {
		case 32:
			bytesPerPixel = 4;
			break;
		case 24:
			bytesPerPixel = 3;
			break;
		case 16:
		case 15:
			bytesPerPixel = 2;
			break;
		case 8:
			bytesPerPixel = 1;
			break;
		default:
			return;
	}
	// image pixels are three bytes, or one palette index in 8 bit modes
	uint32 imageBytesPerPixel = frame.depth == 8 ? 1 : 3;

	// nothing is drawn beyond the frame, or beyond the buffer it lies in
	if (left >= frame.width || top >= frame.height)
		return;
	// The check above guarantees left < frame.width, so the subtraction cannot wrap. A 308 pixel
	// strip at left 1000 of a 1024 pixel frame is cut to 24.
	if (width > frame.width - left)
		width = frame.width - left;
	if (height > frame.height - top)
		height = frame.height - top;

	for (uint32 y = 0; y < height; y++) {
		// Computed in 64 bits so that large frames do not overflow. Offsets grow with y, so the
		// first row that would end beyond the buffer also ends the drawing.
		uint64 rowOffset = (uint64)(top + y) * frame.bytes_per_row
			+ (uint64)left * bytesPerPixel;
		if (rowOffset + (uint64)width * bytesPerPixel > frame.buffer.size)
			return;

		uint8* target = (uint8*)(frameBuffer + rowOffset);
		const uint8* source = data + (uint64)y * imageWidth
			* imageBytesPerPixel;
		for (uint32 x = 0; x < width; x++) {
			const uint8* pixel = source + x * imageBytesPerPixel;
			switch (frame.depth) {
				case 32:
				{
					// Blue lands in the lowest byte: the bytes 0x10, 0x20, 0x30 become 0x00302010.
					// memcpy stores the value without needing an aligned target.
					uint32 value = pixel[0] | pixel[1] << 8 | pixel[2] << 16;
					memcpy(target + x * 4, &value, 4);
					break;
				}
				case 24:
					memcpy(target + x * 3, pixel, 3);
					break;
				case 16:
				{
					// Five bits of red, six of green, five of blue; the low bits are dropped. The
					// bytes 0x10, 0x20, 0x30 give 0x3000 | 0x0100 | 0x0002 = 0x3102.
					uint16 value = (pixel[2] >> 3) << 11 | (pixel[1] >> 2) << 5
						| pixel[0] >> 3;
					memcpy(target + x * 2, &value, 2);
					break;
				}
				case 15:
				{
					// Green has only five bits here, so red moves down by one: the same pixel
					// gives 0x1800 | 0x0080 | 0x0002 = 0x1882.
					uint16 value = (pixel[2] >> 3) << 10 | (pixel[1] >> 3) << 5
						| pixel[0] >> 3;
					memcpy(target + x * 2, &value, 2);
					break;
				}
				case 8:
					target[x] = pixel[0];
					break;
			}
		}
	}
}


status_code
video_display_splash(addr_t frameBuffer, bool cleared)
{
	kernel_args_frame_buffer& frame = gKernelArgs.frame_buffer;
	if (frame.enabled == 0)
		return V_NO_INIT;

	if (!cleared)
		memset((void*)frameBuffer, 0, frame.buffer.size);

	uint8* logo = (uint8*)kernel_args_malloc(kLogoSize);
	if (logo == nullptr)
		return V_NO_MEMORY;
	status_code status = inflate_image(sPreparedLogo,
		kSplashLogo24BitCompressedImage, kSplashLogo24BitCompressedImageSize,
		logo, kLogoSize);
	uint16 width = min16(frame.width, SPLASH_LOGO_WIDTH);
	uint16 height = min16(frame.height, SPLASH_LOGO_HEIGHT);
	uint16 left = (uint16)((frame.width - width) * 50 / 100);
	uint16 top = frame.height > 49
		? (uint16)((frame.height - 50) * 50 / 100) : 0;
	if (status == V_OK)
		video_blit_image(frameBuffer, logo, width, height, SPLASH_LOGO_WIDTH,
			left, top);
	kernel_args_free(logo);
	if (status != V_OK)
		return status;

	uint8* icons = (uint8*)kernel_args_malloc(kIconsSize);
	gKernelArgs.splash_icons = icons;
	if (icons == nullptr)
		return V_NO_MEMORY;
	status = inflate_image(sPreparedIcons, kSplashIcons24BitCompressedImage,
		kSplashIcons24BitCompressedImageSize, icons, kIconsSize);
	if (status != V_OK)
		return status;

	width = min16(frame.width, SPLASH_ICONS_WIDTH);
	height = min16(frame.height, SPLASH_ICON_STRIP_ROWS);
	left = (uint16)((frame.width - width) * 50 / 100);
	top = (uint16)(top + SPLASH_LOGO_HEIGHT);
	video_blit_image(frameBuffer,
		icons + SPLASH_ICONS_WIDTH * SPLASH_ICON_STRIP_ROWS * 3, width, height,
		SPLASH_ICONS_WIDTH, left, top);
	return V_OK;
}
