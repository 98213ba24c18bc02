/*
 * kavro-splash WIDTHxHEIGHT OUTPUT.png
 *
 * Runs the loader's video and splash code against the firmware substitute
 * with one graphics mode of that size and writes what it drew into the frame
 * buffer as a PNG file: how the boot splash looks on such a screen.
 */
#include <boot/heap.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <boot/stage2_args.h>
#include <fake_firmware.h>
#include <fake_graphics.h>
#include <host_reset.h>
#include <png_file.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>


static const char* const kUsage =
	"usage: kavro-splash WIDTHxHEIGHT OUTPUT.png\n"
	"\n"
	"Draws the boot splash with the loader's own code, through the firmware\n"
	"substitute, for a screen of WIDTH by HEIGHT pixels (1 to 8192 each) and\n"
	"writes it as a PNG file.\n"
	"\n"
	"  --help, --version\n"
	"\n"
	"exit status: 0 on success, 1 when drawing or writing fails, 2 for wrong\n"
	"usage.\n";


int
main(int argc, char** argv)
{
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		std::cout << kUsage;
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "--version") == 0) {
		std::cout << "kavro-splash " KAVRO_VERSION "\n";
		return 0;
	}

	unsigned width = 0, height = 0;
	char rest;
	if (argc != 3 || sscanf(argv[1], "%ux%u%c", &width, &height, &rest) != 2
		|| width == 0 || height == 0 || width > 8192 || height > 8192) {
		std::cerr << "usage: kavro-splash WIDTHxHEIGHT OUTPUT.png\n";
		return 2;
	}

	int result = 0;
	{
		FakeFirmware firmware;
		host_reset_loader();
		stage2_args args = {};
		if (heap_init(&args) < V_OK) {
			std::cerr << "kavro-splash: no loader heap\n";
			return 1;
		}

		FakeGraphicsOutput graphics({ { width, height,
			PixelBlueGreenRedReserved8BitPerColor } });
		graphics.Install(firmware);
		if (platform_init_video() != V_OK) {
			std::cerr << "kavro-splash: the mode was not accepted\n";
			result = 1;
		} else {
			platform_switch_to_logo();

			if (!write_png(argv[2], width, height,
					graphics.RgbRows(width, height))) {
				std::cerr << "kavro-splash: could not write " << argv[2]
					<< "\n";
				result = 1;
			}
		}
		host_reset_loader();
	}
	return result;
}
