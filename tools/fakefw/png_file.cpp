/*
 * Builds a whole PNG in memory and writes it in one go: signature, then header, a single
 * compressed data chunk and the end chunk, each framed by chunk().
 */
#include "png_file.h"

#include <zlib.h>

#include <fstream>

namespace {

void
put32(std::string& out, uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out += (char)(value >> shift);
}


void
chunk(std::string& out, const char* kind, const std::string& payload)
{
	put32(out, payload.size());
	// The checksum covers the kind and the payload, but not the length before them.
	std::string data = std::string(kind, 4) + payload;
	out += data;
	put32(out, crc32(0, (const Bytef*)data.data(), data.size()));
}

}	// namespace


// no filters
bool
write_png(const std::string& path, uint32_t width, uint32_t height,
	const std::string& rgbRows)
{
	std::string raw;
	for (uint32_t y = 0; y < height; y++) {
		// Each row starts with its filter type, 0 for none: two pixels take 7 bytes.
		raw += '\0';
		raw.append(rgbRows, (size_t)y * width * 3, (size_t)width * 3);
	}
	uLongf size = compressBound(raw.size());
	std::string compressed(size, '\0');
	if (compress2((Bytef*)&compressed[0], &size, (const Bytef*)raw.data(),
			raw.size(), 9) != Z_OK)
		return false;
	compressed.resize(size);

	std::string header;
	put32(header, width);
	put32(header, height);
	// The explicit length keeps the zero bytes.
	header += std::string("\x08\x02\x00\x00\x00", 5);

	std::string png = "\x89PNG\r\n\x1a\n";
	chunk(png, "IHDR", header);
	chunk(png, "IDAT", compressed);
	chunk(png, "IEND", "");

	std::ofstream out(path, std::ios::binary);
	out.write(png.data(), png.size());
	return (bool)out;
}
