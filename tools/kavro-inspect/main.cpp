/*
 * kavro-inspect IMAGE [--log] [--cdrom] COMMAND [PATH [LOCAL_FILE]]
 *
 * Runs the loader's own partition scan, file systems and VFS on a disk image
 * as if the loader had been started from that disk (or, with --cdrom, from
 * a CD-ROM image of that medium).
 */
#include <loader_libc.h>
#include <string.h>

#include <iostream>
#include <string>
#include <vector>

#include "inspect_commands.h"
#include "inspect_machine.h"

namespace {

const char* const kUsage =
	"usage: kavro-inspect IMAGE [--log] [--cdrom] COMMAND\n"
	"  scan           partitions found on the boot device, nothing mounted:\n"
	"                 offset=<bytes> size=<bytes> type=<type> name=<name>\n"
	"  partitions     mounted partitions: offset=<bytes> size=<bytes> "
		"content=<file system>\n"
	"  ls PATH        the names of a directory, in the loader's order\n"
	"  cat PATH       the bytes of a file\n"
	"  stat PATH      type=<file|dir|link> size=<bytes> inode=<number>\n"
	"  readlink PATH  the target of a symbolic link\n"
	"  put PATH LOCAL_FILE\n"
	"                 creates the file PATH on a FAT32 volume with the bytes\n"
	"                 of LOCAL_FILE, written into IMAGE by the loader's FAT code\n"
	"  --log          the loader's log on standard error\n"
	"  --cdrom        IMAGE is a CD-ROM medium the loader was booted from: its\n"
	"                 boot archive is mounted as \"Boot from CD-ROM\"\n"
	"PATH starts at the loader's root: /<volume name>/..., /boot/...\n";


void
print_error(const std::string& what, const std::string& text)
{
	std::cerr << "kavro-inspect: " << what << ": " << text << "\n";
}


int
usage()
{
	std::cerr << kUsage;
	return 2;
}

}	// namespace


int
main(int argc, char** argv)
{
	std::vector<std::string> arguments;
	bool showLog = false;
	bool cdrom = false;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--log") == 0)
			showLog = true;
		else if (strcmp(argv[i], "--cdrom") == 0)
			cdrom = true;
		else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
			return usage(), 0;
		else
			arguments.push_back(argv[i]);
	}
	if (arguments.size() < 2)
		return usage();

	const std::string& image = arguments[0];
	const std::string& command = arguments[1];
	bool put = command == "put";
	bool needsPath = command == "ls" || command == "cat" || command == "stat"
		|| command == "readlink" || put;
	if (command != "scan" && command != "partitions" && !needsPath)
		return usage();
	if (arguments.size() != (put ? 4u : needsPath ? 3u : 2u))
		return usage();
	const char* path = needsPath ? arguments[2].c_str() : nullptr;

	InspectMachine machine;
	status_code status = machine.Init(image, cdrom);
	if (status != V_OK) {
		print_error(image, boot_strerror(status));
		return 1;
	}

	std::string failed = image;
	if (command == "scan") {
		status = machine.ScanBootDevice();
		if (status == V_OK)
			status = inspect_scan();
	} else {
		// nothing mountable is no failure: the lists are just empty
		status = machine.MountAll();
		if (status == V_ENTRY_NOT_FOUND)
			status = V_OK;
		if (status == V_OK) {
			failed = path != nullptr ? path : image;
			if (command == "partitions")
				status = inspect_partitions();
			else if (command == "ls")
				status = inspect_ls(path);
			else if (command == "cat")
				status = inspect_cat(path);
			else if (command == "stat")
				status = inspect_stat(path);
			else if (put)
				status = inspect_put(image, path, arguments[3]);
			else
				status = inspect_readlink(path);
		}
	}

	if (showLog) {
		std::cerr << machine.Log();
	}
	if (status != V_OK) {
		print_error(failed, boot_strerror(status));
		return 1;
	}
	return 0;
}
