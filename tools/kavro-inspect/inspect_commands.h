/* The commands of kavro-inspect; each returns V_OK or the failing status. */
#ifndef KAVRO_INSPECT_COMMANDS_H
#define KAVRO_INSPECT_COMMANDS_H

#include <support/status.h>

#include <string>

struct InspectOptions {
	bool	json = false;
	bool	longList = false;	// ls -l
	bool	recursive = false;	// ls -R
};

// partitions left after the boot-device pass
status_code inspect_scan();
// mounted partitions, in the order /@N counts them
status_code inspect_partitions(const InspectOptions& options);

status_code inspect_ls(const std::string& path, const InspectOptions& options);
status_code inspect_cat(const std::string& path);
// the bytes of a file in the layout of hexdump -C
status_code inspect_hex(const std::string& path);
// Compares a file with the host file localFile: V_OK when they are equal;
// else one line on standard output and V_ERROR with *_reported set. A host
// file that cannot be read is reported (*_reported) too.
status_code inspect_cmp(const std::string& path, const std::string& localFile,
	bool* _reported);
status_code inspect_stat(const std::string& path, const InspectOptions& options);
status_code inspect_readlink(const std::string& path);
status_code inspect_tree(const std::string& path);

// Creates the file path (/<volume>/.../NAME) with the bytes of the host
// file localFile, written by the loader's FAT code into the image. A failure
// leaves the image as it was; with *_reported set, it was reported already
// (naming the local file, or saying why the name cannot be created).
status_code inspect_put(const std::string& image, const std::string& path,
	const std::string& localFile, bool* _reported);

class BootVolume;

// volume=<name> offset=<bytes> packaged=<yes|no> state=<name|->, then
// state=<name|-> package=<system package> for each state, newest first
status_code inspect_boot(BootVolume* volume);

// the text written to standard output
void inspect_print(const std::string& text);

#endif
