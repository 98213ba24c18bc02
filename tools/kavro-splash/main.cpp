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


int
main(int argc, char** argv)
{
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
