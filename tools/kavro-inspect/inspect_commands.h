/* The commands of kavro-inspect; each returns V_OK or the failing status. */
#ifndef KAVRO_INSPECT_COMMANDS_H
#define KAVRO_INSPECT_COMMANDS_H

#include <support/status.h>

#include <string>

// partitions left after the boot-device pass
status_code inspect_scan();
// mounted partitions
status_code inspect_partitions();

// path commands; _failedPath names what failed
status_code inspect_ls(const char* path);
status_code inspect_cat(const char* path);
status_code inspect_stat(const char* path);
status_code inspect_readlink(const char* path);

// Creates the file path (/<volume>/.../NAME) with the bytes of the host
// file localFile, written by the loader's FAT code into the image.
status_code inspect_put(const std::string& image, const char* path,
	const std::string& localFile);

// the text written to standard output
void inspect_print(const std::string& text);

#endif
