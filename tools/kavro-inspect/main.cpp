/*
 * kavro-inspect [options] IMAGE COMMAND [ARGUMENTS]
 *
 * Runs the loader's own partition scan, file systems and VFS on a disk image
 * as if the loader had been started from that disk (or, with --cdrom, from
 * a CD-ROM image of that medium).
 */
#include <loader_libc.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boot/partitions.h>

#include "inspect_commands.h"
#include "inspect_extract.h"
#include "inspect_machine.h"
#include "inspect_paths.h"
#include "inspect_text.h"

namespace {

const char* const kUsage =
"usage: kavro-inspect [options] IMAGE COMMAND [ARGUMENTS]\n"
"Shows a disk image as the Kavro boot loader sees it, with the loader's own\n"
"partition, file-system and path code (nothing of the host's).\n"
"\n"
"Commands:\n"
"  scan           partitions found on the boot device, nothing mounted:\n"
"                   offset=<bytes> size=<bytes> type=<type> name=<name>\n"
"  partitions     mounted partitions, one a line, in the order /@N counts\n"
"                 them: offset=<bytes> size=<bytes> content=<file system>\n"
"  ls [-l] [-R] PATH\n"
"                 the names of a directory, in the loader's order; -l adds\n"
"                 mode, inode, size and modification time (\"?\" and \"-\"\n"
"                 where the file system keeps none), -R lists the\n"
"                 directories below too (links are not followed)\n"
"  tree PATH      the tree below a directory, with link targets\n"
"  cat PATH       the bytes of a file\n"
"  stat PATH      type=<file|dir|link> size=<bytes> inode=<number>\n"
"                 mode=<octal|-> modified=<UTC time|-> created=<UTC time|->\n"
"                 [target=<link target>]; a link itself, not its target\n"
"  readlink PATH  the target of a symbolic link\n"
"  extract PATH DEST\n"
"                 copies a file, link or whole directory tree out of the\n"
"                 image: DEST becomes the copy (an existing directory DEST\n"
"                 receives a file under its own name, or is filled with a\n"
"                 directory's entries). Links stay links; permissions (never\n"
"                 set-ID bits) and modification times are kept where the\n"
"                 file system has them. Nothing is written outside DEST, no\n"
"                 link is followed and nothing there is overwritten; entries\n"
"                 that cannot be read are reported and left out.\n"
"  boot           the boot volume as the loader chooses it:\n"
"                   volume=<name> offset=<partition byte offset>\n"
"                   packaged=<yes|no> state=<state name, - for the current>\n"
"                 then, on a packaged volume, one line per state found,\n"
"                 newest first: state=<name|-> package=<system package file>\n"
"  cmp PATH LOCAL_FILE\n"
"                 compares a file with a host file: nothing when they are the\n"
"                 same; else one line, <PATH> <LOCAL_FILE> differ: byte <N>\n"
"                 (the first that differs, from 1), or ... differ: <file>\n"
"                 ends after <N> bytes, and exit status 1\n"
"  hex PATH       the bytes of a file as hexdump -C shows them: offset, 16\n"
"                 bytes in hex, the printable ones as text; a run of equal\n"
"                 lines is one *\n"
"  put PATH LOCAL_FILE\n"
"                 creates the file PATH on a FAT32 volume with the bytes of\n"
"                 LOCAL_FILE, written into IMAGE by the loader's FAT code;\n"
"                 the name must be 8.3 (upper case), the time stamp is the\n"
"                 loader's (2107-12-31 23:59:58), and a failed put leaves\n"
"                 IMAGE as it was\n"
"\n"
"Paths start at the loader's root: /<volume name>/..., /boot/... (the boot\n"
"volume), or /@N/..., the volume of the N-th line of `partitions` (from 1),\n"
"which reaches volumes whose names are taken twice. On a packaged boot volume\n"
"/boot/system/... is what the loader reads there: the tree of the mounted\n"
"system package of the chosen state; the volume's own system directory (with\n"
"its packages) stays reachable as /<volume name>/system or /@N/system.\n"
"\n"
"Options:\n"
"  --json         partitions, ls and stat answer JSON: partitions a list of\n"
"                 {index, path, volume, offset, size, content,\n"
"                 partition_name}, ls a list of {name, type, size, inode,\n"
"                 mode, modified, created[, target]} (with -R a list of\n"
"                 {path, entries}), stat one such object with \"path\".\n"
"                 Missing values are null; bytes that are not UTF-8 are\n"
"                 \\udcXX (Python's surrogateescape)\n"
"  --state NAME   on a packaged boot volume, the older activation state NAME\n"
"                 (a directory name in system/packages/administrative) as\n"
"                 the boot menu would choose it, instead of the current one\n"
"  --log          the loader's log on standard error\n"
"  --cdrom        IMAGE is a CD-ROM medium the loader was booted from: its\n"
"                 boot archive is mounted as \"Boot from CD-ROM\"\n"
"  -h, --help     this text\n"
"  -V, --version  the version of kavro-inspect\n"
"\n"
"IMAGE is a regular file or a block device, or a package file (kpar):\n"
"then / is the package's tree as the loader mounts it, for ls, tree, cat,\n"
"stat, readlink, extract, cmp and hex.\n"
"\n"
"A disk image is a regular file or a block device. A disk that reaches past the\n"
"end of IMAGE (by its partition table or file system) is read as a\n"
"truncated disk: reads of the missing part fail and are reported.\n"
"\n"
"Names from the image have their control characters escaped (\\x0a,\n"
"\\u009b, \\\\) on every output but --json; tree, ls -R and extract walk any\n"
"depth.\n"
"\n"
"Exit status: 0 on success; 1 when the image or a path fails (one line on\n"
"standard error: kavro-inspect: <what>: <why>); 2 for wrong usage.\n";


// Only what is escaped, since it may hold a path or a state name; text is printed as it is, so it
// must not carry names from the image.
void
print_error(const std::string& what, const std::string& text)
{
	std::cerr << "kavro-inspect: " << printable(what) << ": " << text << "\n";
}


// Returns the exit status for wrong usage, so that main can report and leave in one return
// statement.
int
usage_error(const std::string& text)
{
	std::cerr << "kavro-inspect: " << text
		<< " (kavro-inspect --help shows the usage)\n";
	return 2;
}


struct Command {
	const char*	name;
	// Words wanted after IMAGE and COMMAND. When it is not 0, the first of them is a PATH that
	// main checks for its leading '/'. The number also indexes kWanted in main, so a value above 2
	// needs a new text there.
	int			arguments;
	bool		json;		// --json means something for it
};

// A command added here also needs a branch in main or in run_path_command, because the latter runs
// extract for any name it does not test for.
const Command kCommands[] = {
	{ "scan", 0, false },
	{ "partitions", 0, true },
	{ "ls", 1, true },
	{ "tree", 1, false },
	{ "cat", 1, false },
	{ "stat", 1, true },
	{ "readlink", 1, false },
	{ "extract", 2, false },
	{ "put", 2, false },
	{ "cmp", 2, false },
	{ "hex", 1, false },
	{ "boot", 0, false },
};


// Looks at the global list gPartitions, so the answer holds for whatever was mounted last and is
// of use only after MountAll.
bool
any_file_system()
{
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		if (partition->IsFileSystem())
			return true;
	}
	return false;
}


// What the image holds when nothing usable was found: an image without a
// partition map or file system is an error, not an empty listing.
bool
image_recognised(const std::string& image, bool mounted)
{
	// A machine of its own, so the second look starts from a fresh scan and not from what the
	// command left behind.
	InspectMachine machine;
	if (machine.Init(image) != V_OK)
		return false;
	// Each kind of command is checked with the method it did not use itself. After mounting, a
	// recognised partition table is enough; after scan, a file system that mounts is enough, even
	// if the scan recognised nothing.
	if (mounted) {
		return machine.ScanBootDevice() == V_OK && machine.Recognised();
	}
	// The status is not needed here: whether a file system was mounted decides.
	machine.MountAll();
	return any_file_system();
}


// the image itself: a regular file or block device with something in it
bool
check_image(const std::string& image)
{
	// stat follows symbolic links, so a link to an image is accepted and its target is what gets
	// checked.
	struct stat status;
	if (stat(image.c_str(), &status) != 0) {
		print_error(image, strerror(errno));
		return false;
	}
	if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
		print_error(image, S_ISDIR(status.st_mode) ? "is a directory, not a "
			"disk image" : "not a regular file or block device");
		return false;
	}
	// Only regular files are tested for size, as st_size says nothing useful about a block device.
	if (S_ISREG(status.st_mode) && status.st_size == 0) {
		print_error(image, "empty file, not a disk image");
		return false;
	}
	return true;
}


// partitions, and the walks and listings of the root: their answer is
// what mounting found
bool
lists_mounted_volumes(const std::string& command, const std::string& path)
{
	// Any run of slashes is the root: "/" and "//" match, "/boot" does not. The test for an empty
	// path comes first because find_first_not_of returns npos for an empty string too, which would
	// make it look like the root.
	return command == "partitions" || (!path.empty()
		&& path.find_first_not_of('/') == std::string::npos
		&& (command == "ls" || command == "tree" || command == "extract"));
}


// a package file (kpar) rather than a disk image: its magic at the start
bool
is_package_file(const std::string& image)
{
	// A file that cannot be opened counts as no package; main then goes on to treat it as a disk
	// image, and opening it there gives the error.
	FILE* file = fopen(image.c_str(), "rb");
	if (file == nullptr)
		return false;
	char magic[4];
	// The count is compared first, so memcmp runs only when all four bytes were read; a shorter
	// file is no package.
	bool package = fread(magic, 1, sizeof(magic), file) == sizeof(magic)
		&& memcmp(magic, "kpar", sizeof(magic)) == 0;
	fclose(file);
	return package;
}


// the commands on a PATH of the tree, for disks and package files alike
status_code
run_path_command(const std::string& name, const std::string& path,
	const std::vector<std::string>& arguments, const InspectOptions& options,
	bool* _reported)
{
	if (name == "ls")
		return inspect_ls(path, options);
	if (name == "tree")
		return inspect_tree(path);
	if (name == "cat")
		return inspect_cat(path);
	if (name == "hex")
		return inspect_hex(path);
	// arguments still has IMAGE and COMMAND in front, so index 2 is PATH and index 3 the host
	// path. main has checked the count, which is why the index needs no test here.
	if (name == "cmp")
		return inspect_cmp(path, arguments[3], _reported);
	if (name == "stat")
		return inspect_stat(path, options);
	if (name == "readlink")
		return inspect_readlink(path);
	// What is left is extract: main has already refused unknown names, and it runs scan,
	// partitions, boot and put itself.
	return inspect_extract(path, arguments[3], _reported);
}


std::string
truncation_text(const InspectMachine& machine)
{
	// The byte named is the image's size, which is where the readable part of the disk ends.
	return "read error: the disk reaches past the end of the image (truncated"
		" at byte " + std::to_string(machine.ImageSize()) + ")";
}

}	// namespace


int
main(int argc, char** argv)
{
	std::vector<std::string> arguments;
	InspectOptions options;
	bool showLog = false;
	bool cdrom = false;
	bool optionsEnded = false;
	std::string stateName;
	bool haveState = false;
	for (int i = 1; i < argc; i++) {
		std::string argument = argv[i];
		// Options may stand before, between or after the other words until "--" ends them. A lone
		// "-" is shorter than two characters and so counts as a word, not an option.
		if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
			arguments.push_back(argument);
		} else if (argument == "--") {
			optionsEnded = true;
		} else if (argument == "--log") {
			showLog = true;
		} else if (argument == "--cdrom") {
			cdrom = true;
		} else if (argument == "--json") {
			options.json = true;
		} else if (argument == "--state" || argument.compare(0, 8, "--state=") == 0) {
			// The separate form takes the next word whatever it looks like, even one that starts
			// with '-'. In the joined form the name starts after the eight characters of
			// "--state=", so --state=old gives "old".
			if (argument == "--state") {
				if (i + 1 >= argc)
					return usage_error("--state: no state NAME given");
				stateName = argv[++i];
			} else {
				stateName = argument.substr(8);
			}
			// Covers both forms: --state "" and --state= are refused alike.
			if (stateName.empty())
				return usage_error("--state: no state NAME given");
			haveState = true;
		} else if (argument == "--help" || argument == "-h") {
			std::cout << kUsage;
			return 0;
		} else if (argument == "--version" || argument == "-V") {
			std::cout << "kavro-inspect " KAVRO_INSPECT_VERSION "\n";
			return 0;
		} else if (argument[1] != '-' && arguments.size() >= 2
			&& arguments[1] == "ls") {
			// ls -l, -R, -lR
			for (size_t k = 1; k < argument.size(); k++) {
				// Letters can be joined, so -lR sets both flags. They are known only once IMAGE
				// and ls have been read: "IMAGE ls -l /" works, "-l IMAGE ls /" ends as an unknown
				// option. -h and -V were taken by the branches above, also behind ls.
				if (argument[k] == 'l')
					options.longList = true;
				else if (argument[k] == 'R')
					options.recursive = true;
				else
					return usage_error("ls: unknown option '-"
						+ std::string(1, argument[k]) + "'");
			}
		} else {
			return usage_error("unknown option '" + argument + "'");
		}
	}
	if (arguments.empty())
		return usage_error("no IMAGE given");
	if (arguments.size() < 2)
		return usage_error("no COMMAND given");

	const std::string& image = arguments[0];
	const std::string& name = arguments[1];
	const Command* command = nullptr;
	for (const Command& candidate : kCommands) {
		if (name == candidate.name)
			command = &candidate;
	}
	if (command == nullptr)
		return usage_error("unknown command '" + name + "'");
	// At least two words are present here, so the unsigned subtraction cannot wrap around.
	if (arguments.size() - 2 != (size_t)command->arguments) {
		static const char* const kWanted[] = { "no arguments", "one PATH",
			"PATH and a host path" };
		return usage_error(name + ": takes " + kWanted[command->arguments]
			+ ", not " + std::to_string(arguments.size() - 2));
	}
	if (options.json && !command->json)
		return usage_error("--json is for partitions, ls and stat, not " + name);
	if (haveState && (name == "scan" || cdrom))
		return usage_error("--state is for the boot volume of a disk, not "
			+ std::string(cdrom ? "--cdrom" : "scan"));
	if ((options.longList || options.recursive) && name != "ls")
		return usage_error("-l and -R are options of ls");
	std::string path = command->arguments > 0 ? arguments[2] : "";
	// The test for an empty path guards path[0] and also refuses a PATH given as "".
	if (command->arguments > 0 && (path.empty() || path[0] != '/'))
		return usage_error(name + ": PATH must start with '/', not '" + path
			+ "'");

	// The command line has been checked as far as possible without the image, so those mistakes
	// give status 2 even if IMAGE does not exist.
	if (!check_image(image))
		return 1;
	bool package = is_package_file(image);
	// This usage check has to wait until the magic was read. The text names one culprit: --cdrom
	// before --state, and the command only if neither was given.
	if (package && (name == "scan" || name == "partitions" || name == "boot"
			|| name == "put" || cdrom || haveState)) {
		return usage_error("IMAGE is a package file: "
			+ std::string(cdrom ? "--cdrom" : haveState ? "--state" : name)
			+ " is for disk images");
	}

	status_code status;
	// What the final error line blames: the image until a command runs on a path, then that path.
	std::string failed = image;
	bool recognised = true;
	bool pastEnd = false;
	bool reported = false;
	{
		// The machine lives only in this block. What is needed after it is kept in the variables
		// above, and image_recognised below creates its own machine when this one is gone.
		InspectMachine machine;
		status = machine.Init(image, cdrom);
		if (status != V_OK) {
			print_error(image, boot_strerror(status));
			return 1;
		}

		if (package) {
			status = machine.MountPackage(image);
			if (status != V_OK) {
				print_error(image, std::string("not a package file the loader "
					"can mount: ") + boot_strerror(status));
				return 1;
			}
			// Has to come before the command, as from here on "/" names the package's root instead
			// of the loader's.
			inspect_set_root(machine.PackageRoot());
			failed = path;
			status = run_path_command(name, path, arguments, options,
				&reported);
		} else if (name == "scan") {
			status = machine.ScanBootDevice();
			if (status == V_OK) {
				recognised = machine.Recognised();
				if (recognised)
					status = inspect_scan();
			}
			// Reads past the end count for scan only if it failed or recognised nothing. A
			// truncated disk whose partition table can still be read is listed with success.
			pastEnd = (status != V_OK || !recognised)
				&& machine.ReadsPastEnd() > 0;
		} else {
			// an image whose partitions hold nothing mountable is no
			// failure: the lists are just empty
			status = machine.MountAll(haveState ? stateName.c_str() : nullptr);
			// With --state every mounting error ends the run here, because going on would show
			// another state than the one asked for.
			if (haveState && status != V_OK) {
				print_error("--state " + stateName, status == V_BAD_TYPE
					? "the boot volume is not a packaged volume"
					: status == V_ENTRY_NOT_FOUND ? "no such state on the boot"
						" volume" : boot_strerror(status));
				return 1;
			}
			// No boot volume is no failure in itself: the other volumes can still be listed and
			// read. With --state this case has already returned above.
			if (status == V_ENTRY_NOT_FOUND)
				status = V_OK;
			// Set before any command runs, since paths below /boot/system resolve through this
			// volume.
			inspect_set_boot_volume(machine.GetBootVolume());
			recognised = any_file_system();
			// Mounting and the command are counted apart, hence the copy and the reset. If
			// mounting had 3 such reads and the command none, a successful cat of /boot/file stays
			// a success, while ls / fails because a volume may be missing from it.
			uint64 mountReads = machine.ReadsPastEnd();
			machine.ResetReadsPastEnd();
			if (status == V_OK) {
				// partitions and boot have no PATH, so their errors name the image.
				failed = path.empty() ? image : path;
				if (name == "partitions")
					status = inspect_partitions(options);
				else if (name == "boot")
					status = inspect_boot(machine.GetBootVolume());
				else if (name == "put")
					status = inspect_put(image, path, arguments[3], &reported);
				else
					status = run_path_command(name, path, arguments, options,
						&reported);
			}
			// a read that failed at the image's end explains any failure;
			// one during the command makes a success a failure, as the
			// loader may have passed over what it could not read. So does
			// one while mounting for what lists the mounted volumes
			// themselves: a volume may be missing from the list.
			pastEnd = machine.ReadsPastEnd() > 0
				|| (mountReads > 0 && (status != V_OK
					|| lists_mounted_volumes(name, path)));
		}
		// Written out before anything goes to standard error, so that listing, log and error line
		// keep their order on a terminal.
		std::cout.flush();

		// The log belongs to the machine, so it is printed inside the block and before the error
		// lines below. The early returns above leave without it.
		if (showLog)
			std::cerr << printable_lines(machine.Log());
		// Comes before the checks of status, so the truncation replaces the error text of the
		// command and turns even a success into status 1.
		if (pastEnd) {
			print_error(failed, truncation_text(machine));
			return 1;
		}
	}

	// Asked only after a success that found nothing. An image with a partition table but no
	// mountable volume fails any_file_system, yet the second look recognises its table, so
	// partitions prints its empty list and ends with 0. With --cdrom no second look is taken.
	if (status == V_OK && !recognised && !cdrom
		&& !image_recognised(image, name != "scan")) {
		print_error(image, "no partition table or file system recognised");
		return 1;
	}
	// Stands before the general case, so that boot gets this text in place of the status text.
	if (status != V_OK && name == "boot") {
		print_error(image, "no boot volume found");
		return 1;
	}
	if (status != V_OK) {
		// cmp, extract and put can set reported; the exit status is then still 1, but no second
		// line is printed.
		if (!reported)
			print_error(failed, boot_strerror(status));
		return 1;
	}
	return 0;
}
