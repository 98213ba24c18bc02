/*
 * A PNG file of 8-bit RGB pixels, for the tools that show what the loader
 * drew into a frame buffer.
 */
#ifndef KAVRO_FAKEFW_PNG_FILE_H
#define KAVRO_FAKEFW_PNG_FILE_H

#include <stdint.h>

#include <string>

// rgbRows: height rows of width pixels, 3 bytes (red, green, blue) each
bool write_png(const std::string& path, uint32_t width, uint32_t height,
	const std::string& rgbRows);

#endif
