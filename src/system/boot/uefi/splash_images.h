/*
 * The boot splash's images: zlib streams of 24-bit pixels (three bytes per
 * pixel, blue, green, red, row by row), made by the build from the drawings
 * in images/ (tools/images/splash_images.py).
 */
#ifndef KAVRO_UEFI_SPLASH_IMAGES_H
#define KAVRO_UEFI_SPLASH_IMAGES_H

#include <support/types.h>

// the logo: 10 x 10 pixels
#define SPLASH_LOGO_WIDTH		10
#define SPLASH_LOGO_HEIGHT		10
// the icons: 308 x 80 pixels, two strips of 40 rows (dimmed, then bright)
#define SPLASH_ICONS_WIDTH		308
#define SPLASH_ICONS_HEIGHT		80
#define SPLASH_ICON_STRIP_ROWS	40

extern const uint8 kSplashLogo24BitCompressedImage[];
extern const size_t kSplashLogo24BitCompressedImageSize;
extern const uint8 kSplashIcons24BitCompressedImage[];
extern const size_t kSplashIcons24BitCompressedImageSize;

#endif
