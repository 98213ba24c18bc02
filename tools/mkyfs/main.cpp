/*
 * mkyfs: writes a YFS volume from a host directory tree or a description.
 *
 *   mkyfs [options] IMAGE SOURCE
 *
 * SOURCE is a directory (its files, directories and symbolic links are
 * copied) or a description file (see usage()). IMAGE is a new file, an
 * image to replace, or with --partition or --offset a disk to write into.
 */
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "image_target.h"
#include "image_writer.h"
#include "layout_map.h"
#include "numbers.h"
#include "signer.h"
#include "source_tree.h"
#include "volume_layout.h"

// ImageWriter copies the super block and the inodes out of memory without swapping bytes, so a
// big-endian build stops here instead of writing numbers the wrong way round.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
	"mkyfs writes the on-disk structures as they lie in memory");

using namespace mkyfs;

// The ranges and defaults in this text repeat what parse_options() and the layout code enforce, so
// a change there needs one here. fputs() prints it as it stands, so a percent sign needs no
// doubling.
static void usage(FILE* out)
{
	fputs(
"usage: mkyfs [options] IMAGE SOURCE\n"
"Writes a YFS volume holding SOURCE (a directory, whose files, directories\n"
"and symbolic links are copied, or a description file, see below) into IMAGE.\n"
"\n"
"Where the volume goes:\n"
"  (by default)          IMAGE becomes the volume: a new file, or the whole\n"
"                        of an existing one, replaced; on a block device the\n"
"                        volume fills the device\n"
"  -p, --partition N|NAME\n"
"                        into a partition of the disk image IMAGE: N counts\n"
"                        as sgdisk and fdisk do (GPT entries from 1; MBR\n"
"                        primary 1 to 4, logical from 5), NAME is a GPT\n"
"                        partition name; the volume fills the partition\n"
"                        unless --size is given\n"
"      --offset BYTES    into the existing IMAGE at this byte offset, a\n"
"                        multiple of 512 inside the image; the volume fills\n"
"                        the partition the offset lies in (or the rest of an\n"
"                        image without a partition table) unless --size is\n"
"                        given\n"
"  -f, --force           write even where IMAGE holds a partition table or a\n"
"                        file system, or where --offset lies outside every\n"
"                        partition (or --size reaches past its end)\n"
"\n"
"  Without --force, mkyfs refuses to replace an image that holds a GPT or MBR\n"
"  partition table, to overwrite a file system it recognises (YFS, FAT,\n"
"  exFAT, NTFS, ext2/3/4, XFS, Btrfs, ISO 9660, LUKS, swap), and to replace\n"
"  an existing file that holds neither and is not blank (zeros or empty).\n"
"  A file you may not write is never replaced; a replacement keeps the old\n"
"  file's permissions, owner and group. A failure leaves IMAGE as it was:\n"
"  the volume is made in a temporary file beside IMAGE and renamed over it,\n"
"  or copied into the disk: the bytes it replaces are saved first (in\n"
"  .IMAGE-original-at-OFFSET.mkyfs-XXXXXX beside IMAGE, or in $TMPDIR), the\n"
"  old super block is cleared, and the new one is written last. A write that\n"
"  fails puts the original bytes back; if mkyfs is killed, the region holds\n"
"  the old volume, the new one or none, the saved file stays, and the next\n"
"  run into IMAGE names it. A source file that cannot be read is an error.\n"
"  Names have 1 to 255 bytes and no '/'; files have less than 2^63 bytes.\n"
"\n"
"The volume:\n"
"  -L, --name NAME       volume name, 1 to 31 bytes without '/' (default: the\n"
"                        description's \"name\" line, else the name of the\n"
"                        YFS volume replaced with --partition or --offset,\n"
"                        else \"Kavro\"); the loader shows the volume as the\n"
"                        directory /NAME\n"
"  -b, --block-size N    1024, 2048 (default), 4096 or 8192\n"
"      --size BYTES      volume size; K, M, G multiply by 1024 (default: just\n"
"                        large enough for a new image, else all the room)\n"
"      --group-blocks N  blocks per allocation group, a power of two from\n"
"                        16 to 65536 (default: 8 times the block size)\n"
"      --node-size N     directory tree node size, a power of two from 128\n"
"                        to the block size (default 1024)\n"
"\n"
"Layouts a YFS reader must handle, for testing one:\n"
"      --fragment N      data runs of at most N blocks, each followed by a\n"
"                        free block, so that streams need indirect and\n"
"                        double-indirect arrays\n"
"      --indirect-blocks N\n"
"                        blocks of an indirect array (default 4)\n"
"      --double-indirect-blocks N\n"
"                        blocks of the double-indirect arrays and of each\n"
"                        run they list (default 4)\n"
"      --duplicates-per-node N\n"
"                        values per duplicate node (and at most per\n"
"                        fragment) in index trees\n"
"      --long-names      allow names and keys of 256 bytes, which a\n"
"                        directory tree can hold but a listing cuts to 255\n"
"\n"
"Secure Boot:\n"
"      --sign-key KEY    sign every regular file NAME of the volume (but\n"
"      --sign-cert CERT  files named *.sig) with this private key (PEM or\n"
"                        DER, RSA or EC, not encrypted) and its X.509\n"
"                        certificate: the signature goes beside it as\n"
"                        NAME.sig, as kavro-sign writes it, replacing a\n"
"                        NAME.sig of SOURCE; the loader checks those of the\n"
"                        kernel and the boot modules when Secure Boot is on\n"
"\n"
"Output:\n"
"  -q, --quiet           no summary line (what was written where: size,\n"
"                        blocks, blocks used, files, directories, links)\n"
"      --map FILE        write a listing of where everything went, one line\n"
"                        per fact, words separated by one space; paths with\n"
"                        bytes below 0x21, above 0x7E and '\\' as \\xHH:\n"
"        volume BLOCK_SIZE BLOCK_COUNT GROUP_SHIFT GROUP_COUNT IMAGE_OFFSET\n"
"                        IMAGE_OFFSET: the volume's first byte in IMAGE;\n"
"                        an allocation group has 2^GROUP_SHIFT blocks\n"
"        inode PATH INODE KIND SIZE\n"
"                        every entry: its inode's block number (the inode\n"
"                        id), KIND dir, file, link or index, SIZE the bytes\n"
"                        of its data stream\n"
"        run PATH FILE_OFFSET BLOCK BLOCKS\n"
"                        a data run: BLOCKS blocks from block BLOCK hold the\n"
"                        stream from byte FILE_OFFSET, in stream order\n"
"        array PATH KIND BLOCK\n"
"                        a block of the stream's block-run arrays; KIND\n"
"                        indirect, double (the double-indirect array) or\n"
"                        double2 (an array it lists)\n"
"        node PATH STREAM_OFFSET IMAGE_OFFSET KIND LEVEL COUNT\n"
"                        a directory tree node: its offset in the stream and\n"
"                        in IMAGE, KIND header, leaf, inner, duplicate or\n"
"                        fragment, LEVEL 0 for leaves, COUNT its keys (its\n"
"                        values in duplicate and fragment nodes)\n"
"  -h, --help            this text\n"
"  -V, --version         the version of mkyfs\n"
"\n"
"Description lines (words split at blanks; \\xHH, \\n and \\<char> escape;\n"
"# starts a comment; paths are relative to the volume root, missing\n"
"directories on the way are made):\n"
"  name NAME                       volume name\n"
"  dir PATH [MODE]\n"
"  file PATH SIZE [SEED [MODE]]    SIZE bytes of generated content (below\n"
"                                  2^63, as in \"many\")\n"
"  text PATH TEXT...               the rest of the line\n"
"  copy PATH HOSTFILE              a host file (relative to the description)\n"
"  link PATH TARGET                a symbolic link\n"
"  many DIR COUNT PREFIX [SIZE]    COUNT files PREFIX00000, PREFIX00001 ...\n"
"                                  of SIZE generated bytes (seed = number)\n"
"  index PATH                      a directory whose tree allows duplicates\n"
"  key INDEX KEY PATH              adds KEY naming PATH's inode to INDEX\n"
"\n"
"Examples:\n"
"  mkyfs -L Kavro system.img tree/          a new image of just the volume\n"
"  mkyfs -L Kavro -p Kavro disk.img tree/   into the GPT partition \"Kavro\"\n"
"  mkyfs -f -p 2 disk.img tree/             replace the volume in partition 2\n"
"\n"
"Exit status: 0 on success, 1 when mkyfs refused or failed (IMAGE is then\n"
"left as it was), 2 for a bad command line.\n",
		out);
}

namespace {

// What the command line asked for. Once parse_options() has answered 0, image and source are not
// empty, and signKey and signCert are either both set or both empty.
struct Options {
	LayoutOptions	layout;
	TargetRequest	target;
	std::string		name;
	// Tells an empty --name from none at all: the empty one goes to the name check in main()
	// instead of falling back to a default.
	bool			hasName = false;
	bool			quiet = false;
	bool			longNames = false;
	// Empty when no listing is wanted.
	std::string		mapPath;
	std::string		source;
	std::string		signKey;
	std::string		signCert;
};

// Options with a short form use their letter as value. Those with only a long form count up from
// 256, beyond any character, so that the two kinds cannot collide in the switch.
enum {
	kBlockSize = 'b', kName = 'L', kForce = 'f', kQuiet = 'q',
	kPartition = 'p', kHelp = 'h', kVersion = 'V',
	kSize = 256, kOffset, kGroupBlocks, kNodeSize, kFragment, kIndirectBlocks,
	kDoubleIndirectBlocks, kDuplicatesPerNode, kLongNames, kMap, kSignKey,
	kSignCert
};

// Both getopt_long() and option_name() stop at the entry of nulls, which must stay last. A new
// option needs an entry here, a value above and a case in parse_options().
const struct option kOptions[] = {
	{ "block-size", required_argument, nullptr, kBlockSize },
	{ "name", required_argument, nullptr, kName },
	{ "size", required_argument, nullptr, kSize },
	{ "offset", required_argument, nullptr, kOffset },
	{ "partition", required_argument, nullptr, kPartition },
	{ "force", no_argument, nullptr, kForce },
	{ "group-blocks", required_argument, nullptr, kGroupBlocks },
	{ "node-size", required_argument, nullptr, kNodeSize },
	{ "fragment", required_argument, nullptr, kFragment },
	{ "indirect-blocks", required_argument, nullptr, kIndirectBlocks },
	{ "double-indirect-blocks", required_argument, nullptr,
		kDoubleIndirectBlocks },
	{ "duplicates-per-node", required_argument, nullptr, kDuplicatesPerNode },
	{ "long-names", no_argument, nullptr, kLongNames },
	{ "map", required_argument, nullptr, kMap },
	{ "sign-key", required_argument, nullptr, kSignKey },
	{ "sign-cert", required_argument, nullptr, kSignCert },
	{ "quiet", no_argument, nullptr, kQuiet },
	{ "help", no_argument, nullptr, kHelp },
	{ "version", no_argument, nullptr, kVersion },
	{ nullptr, 0, nullptr, 0 }
};

// The leading colon makes getopt_long() answer ':' for a missing value and '?' for an unknown
// option, so that the two get different messages. A colon behind a letter means that it takes a
// value.
const char* const kShortOptions = ":b:L:fqp:hV";

// how an option was written, for messages
std::string option_name(int option)
{
	// Looks the value up in the table, so a message gives the long form even when the letter was
	// typed: a bad -b is reported as --block-size. A value that is not in the table is shown as a
	// letter.
	for (const struct option* known = kOptions; known->name != nullptr;
			known++) {
		if (known->val == option)
			return std::string("--") + known->name;
	}
	return std::string("-") + (char)option;
}

// Parses a number and checks it against limits that both belong to the range. With powerOfTwo, a
// number within the range can still be refused: 3000 lies between 1024 and 8192 but is no block
// size. False after printing the message, so callers just return 2.
bool number_option(int option, const char* text, uint64_t minimum,
	uint64_t maximum, bool powerOfTwo, uint64_t* value)
{
	if (!parse_number(text, value) || *value < minimum || *value > maximum
		|| (powerOfTwo && !is_power_of_two(*value))) {
		fprintf(stderr, "mkyfs: bad value for %s: %s\n",
			option_name(option).c_str(), text);
		return false;
	}
	return true;
}


// Answers 0 to go on, or the exit status.
int parse_options(int argc, char** argv, Options& options)
{
	uint64_t value = 0;
	// Kept apart from the layout until all options are read; 0 means that none was given.
	uint64_t nodeSize = 0;
	int option;
	// Silences getopt_long()'s own messages, which would otherwise appear beside those printed
	// below.
	opterr = 0;
	while ((option = getopt_long(argc, argv, kShortOptions, kOptions, nullptr))
			!= -1) {
		switch (option) {
			case kBlockSize:
				if (!number_option(option, optarg, 1024, 8192, true, &value))
					return 2;
				// The layout and its stream options each hold a block size, and both must be set
				// to the same value.
				options.layout.blockSize = (uint32_t)value;
				options.layout.stream.blockSize = (uint32_t)value;
				break;
			case kName:
				options.name = optarg;
				options.hasName = true;
				break;
			case kSize:
				// The least size is 1 because 0 stands for "not given" in TargetRequest. The upper
				// limit is 2^63 - 1, the largest value that a signed 64-bit file offset can hold.
				if (!number_option(option, optarg, 1, UINT64_MAX / 2, false,
						&options.target.size)) {
					return 2;
				}
				break;
			case kOffset:
				// 0 is a valid offset, so hasOffset, not the number, says whether the option was
				// given.
				if (!number_option(option, optarg, 0, UINT64_MAX / 2, false,
						&options.target.offset)) {
					return 2;
				}
				// For example, 1048576 is 2048 sectors and passes, while 1000 leaves a remainder
				// of 488 and is refused.
				if (options.target.offset % 512 != 0) {
					fprintf(stderr, "mkyfs: --offset %s is not a multiple of "
						"512 (partitions start at whole sectors)\n", optarg);
					return 2;
				}
				options.target.hasOffset = true;
				break;
			case kPartition:
				// An empty string means "no partition" in the request, so letting it through would
				// turn a write into a partition into one that replaces the whole image.
				if (optarg[0] == '\0') {
					fprintf(stderr, "mkyfs: --partition needs a number or a "
						"name\n");
					return 2;
				}
				options.target.partition = optarg;
				break;
			case kForce:
				options.target.force = true;
				break;
			case kGroupBlocks:
				if (!number_option(option, optarg, 16, 65536, true, &value))
					return 2;
				options.layout.groupBlocks = (uint32_t)value;
				break;
			case kNodeSize:
				// 8192 is just the largest block size there is; the comparison with the block size
				// in use waits until the loop is done.
				if (!number_option(option, optarg, 128, 8192, true, &nodeSize))
					return 2;
				break;
			case kFragment:
				if (!number_option(option, optarg, 1, 0xFFFF, false, &value))
					return 2;
				options.layout.stream.fragment = (uint32_t)value;
				break;
			case kIndirectBlocks:
				if (!number_option(option, optarg, 1, 0xFFFF, false, &value))
					return 2;
				options.layout.stream.indirectBlocks = (uint32_t)value;
				break;
			case kDoubleIndirectBlocks:
				if (!number_option(option, optarg, 1, 0xFFFF, false, &value))
					return 2;
				options.layout.stream.doubleIndirectBlocks = (uint32_t)value;
				break;
			case kDuplicatesPerNode:
				if (!number_option(option, optarg, 1, 255, false, &value))
					return 2;
				options.layout.tree.duplicatesPerNode = (uint32_t)value;
				break;
			case kLongNames:
				options.longNames = true;
				break;
			case kMap:
				options.mapPath = optarg;
				break;
			case kSignKey:
				options.signKey = optarg;
				break;
			case kSignCert:
				options.signCert = optarg;
				break;
			case kQuiet:
				options.quiet = true;
				break;
			case kHelp:
				usage(stdout);
				// Leaves at once, since returning 0 would tell main() to go on. Arguments after
				// this one are not looked at.
				exit(0);
			case kVersion:
				printf("mkyfs %s\n", MKYFS_VERSION);
				exit(0);
			case ':':
				// optopt holds the value of the option that lacks its argument, and option_name()
				// turns it into text; that string lives until fprintf() is done.
				fprintf(stderr, "mkyfs: %s needs a value (see mkyfs --help)\n",
					optopt != 0 ? option_name(optopt).c_str()
						: argv[optind - 1]);
				return 2;
			default:
				// An unknown letter is reported in optopt. For an unknown long option it is 0, and
				// the word is the one getopt_long() has just passed, right before optind.
				if (optopt != 0) {
					fprintf(stderr, "mkyfs: unknown option -%c (see mkyfs "
						"--help)\n", optopt);
				} else {
					fprintf(stderr, "mkyfs: unknown option %s (see mkyfs "
						"--help)\n", argv[optind - 1]);
				}
				return 2;
		}
	}
	// The options have been read, and what remains from optind on must be exactly the two
	// operands.
	if (argc - optind != 2) {
		fprintf(stderr, "mkyfs: expected IMAGE and SOURCE, got %d argument%s "
			"(usage: mkyfs [options] IMAGE SOURCE; see mkyfs --help)\n",
			argc - optind, argc - optind == 1 ? "" : "s");
		return 2;
	}
	options.target.image = argv[optind];
	options.source = argv[optind + 1];
	if (options.target.image.empty() || options.source.empty()) {
		fprintf(stderr, "mkyfs: IMAGE and SOURCE cannot be empty\n");
		return 2;
	}
	// Both say where the volume goes, so neither could win over the other without surprising the
	// user.
	if (options.target.hasOffset && !options.target.partition.empty()) {
		fprintf(stderr, "mkyfs: --offset and --partition exclude each "
			"other\n");
		return 2;
	}
	// The two tests differ exactly when one of the options was given without the other.
	if (options.signKey.empty() != options.signCert.empty()) {
		fprintf(stderr, "mkyfs: --sign-key and --sign-cert go together\n");
		return 2;
	}

	// A reference, so it also sees what is still changed in options.layout below.
	const LayoutOptions& layout = options.layout;
	if (nodeSize != 0)
		options.layout.tree.nodeSize = (uint32_t)nodeSize;
	// This has to wait until here because the options come in any order: --node-size 4096 is fine
	// with -b 4096 behind it, but not with -b 1024.
	if (options.layout.tree.nodeSize > layout.blockSize) {
		fprintf(stderr, "mkyfs: the node size cannot exceed the block size\n");
		return 2;
	}
	// Without --group-blocks a group gets as many blocks as one block has bits: 2048-byte blocks
	// give 16384. The largest block size, 8192, gives 65536, which is also the most that
	// --group-blocks accepts.
	uint64_t groupBlocks = layout.groupBlocks != 0 ? layout.groupBlocks
		: std::min<uint64_t>(65536, (uint64_t)layout.blockSize * 8);
	// With --group-blocks 16, for example, --indirect-blocks 20 is refused. The check uses the
	// default worked out above, so it also holds when no group size was given.
	if (layout.stream.indirectBlocks > groupBlocks
		|| layout.stream.doubleIndirectBlocks > groupBlocks) {
		fprintf(stderr, "mkyfs: arrays cannot be longer than a group\n");
		return 2;
	}
	return 0;
}

// The part behind the last slash, or the whole path when it has none. A path that ends in a slash
// gives an empty string.
std::string base_name(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The counterpart of base_name(): "a/b/c" gives "a/b", "c" gives "." and "/c" gives "/". The last
// needs its own case, as cutting at the slash would leave nothing.
std::string directory_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string human_size(uint64_t bytes)
{
	static const char* const kUnits[] = { "bytes", "KiB", "MiB", "GiB", "TiB" };
	int unit = 0;
	double value = (double)bytes;
	// Stops at the last unit, so larger sizes just give a larger number of TiB.
	while (value >= 1024 && unit < 4) {
		value /= 1024;
		unit++;
	}
	char text[32];
	// One decimal is printed unless the value is whole or counts bytes: 1536 becomes "1.5 KiB" and
	// 2048 becomes "2 KiB".
	snprintf(text, sizeof(text), "%.*f %s",
		unit == 0 || value == (double)(uint64_t)value ? 0 : 1, value,
		kUnits[unit]);
	return text;
}

// Zero takes the plural, as in "0 links".
std::string count_of(size_t count, const char* one, const char* many)
{
	return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Prints the one line for a finished run to stdout, while errors go to stderr. Index directories
// count as directories, and so does the root, which is an entry like the others.
void print_summary(const Target& target, const SourceTree& tree,
	const VolumeLayout& layout, const std::string& volumeName)
{
	size_t files = 0, directories = 0, links = 0;
	for (const auto& entry : tree.Entries()) {
		if (entry->type == EntryType::File)
			files++;
		else if (entry->type == EntryType::Link)
			links++;
		else
			directories++;
	}
	uint64_t blockSize = layout.BlockSize();
	uint64_t bytes = (uint64_t)layout.BlockCount() * blockSize;
	uint64_t used = (uint64_t)layout.Allocator().UsedBlocks();
	printf("mkyfs: %s: volume \"%s\" of %s (%lld blocks of %llu bytes), "
		"%llu blocks used (%s): %s, %s, %s\n", target.where.c_str(),
		volumeName.c_str(), human_size(bytes).c_str(),
		(long long)layout.BlockCount(), (unsigned long long)blockSize,
		(unsigned long long)used, human_size(used * blockSize).c_str(),
		count_of(files, "file", "files").c_str(),
		count_of(directories, "directory", "directories").c_str(),
		count_of(links, "link", "links").c_str());
}

}	// namespace

// Everything that can be checked or prepared is done before commit_volume(), the step that changes
// the image: the target, the source, the signatures, the name, the plan, the volume's file and the
// listing. A return before that leaves the image alone, and the destructors of the TemporaryFile
// objects remove what was made so far. A bad command line exits with 2, other failures with 1.
int main(int argc, char** argv)
{
	Options options;
	if (int status = parse_options(argc, argv, options))
		return status;
	// Past a file size limit, a write then fails with EFBIG instead of
	// killing mkyfs, which removes its temporary files and leaves the image
	// as it was.
	signal(SIGXFSZ, SIG_IGN);

	Target target;
	// Comes before the source is read, so that a refused image costs no long load. It also
	// supplies the name of a replaced volume and the size that the plan needs.
	if (!resolve_target(options.target, &target))
		return 1;

	SourceTree tree;
	// The limit has to be set before loading, when the names come in.
	tree.SetMaxNameLength(options.longNames ? YFS_MAX_KEY_LENGTH
		: kMaxNameLength);
	bool directory;
	std::string error;
	// Decides which of the two loaders reads SOURCE; one that cannot be examined ends the run
	// here.
	if (!source_is_directory(options.source, &directory, &error)) {
		fprintf(stderr, "mkyfs: %s\n", error.c_str());
		return 1;
	}
	bool loaded = directory
		? tree.LoadHostDirectory(options.source)
		: tree.LoadDescription(options.source);
	if (!loaded)
		return 1;
	// Signatures become files of the tree, so they have to be added before the layout is planned,
	// or they would have no inodes and no blocks. The signer is gone at the end of this block.
	if (!options.signKey.empty()) {
		kavro_sign::Signer signer;
		if (!signer.Load(options.signKey.c_str(), options.signCert.c_str(),
				&error)
			|| !tree.AddSignatures(signer, &error)) {
			fprintf(stderr, "mkyfs: %s\n", error.c_str());
			return 1;
		}
	}

	// the one place where the volume name is checked, wherever it came from
	// (a volume made again in place keeps the name it had)
	bool keepsName = !options.hasName && tree.VolumeName().empty()
		&& !target.existingName.empty()
		&& volume_name_problem(target.existingName).empty();
	// The order is --name, the description's name line, the name of the replaced volume, then
	// "Kavro". An old name that fails the check is passed over, not reported, because keepsName is
	// false for it.
	std::string volumeName = options.hasName ? options.name
		: !tree.VolumeName().empty() ? tree.VolumeName()
		: keepsName ? target.existingName : std::string("Kavro");
	std::string problem = volume_name_problem(volumeName);
	if (!problem.empty()) {
		// Only the first two sources can lead here: a kept name has already passed the same check,
		// and "Kavro" is a valid name. So the message needs to tell only those two apart.
		fprintf(stderr, "mkyfs: bad volume name %s%s: %s\n",
			quote_name(volumeName).c_str(),
			options.hasName ? " (--name)" : " (the description's name line)",
			problem.c_str());
		return 1;
	}

	// duplicate values are linked by offsets in 1024-byte units
	for (const auto& entry : tree.Entries()) {
		// Depends on the tree, so parse_options() could not check it: --node-size 512 is fine for
		// plain directories and refused as soon as one index is present.
		if (entry->type == EntryType::Index
			&& options.layout.tree.nodeSize < 1024) {
			fprintf(stderr, "mkyfs: index directories need nodes of at least "
				"1024 bytes\n");
			return 1;
		}
	}

	// This is the size resolve_target() settled on, not the raw --size; 0 asks for a volume as
	// small as the contents allow.
	options.layout.volumeSize = target.volumeSize;
	VolumeLayout layout;
	if (!layout.Plan(tree, options.layout))
		return 1;

	TemporaryFile volume;
	// Uses target.file, in which links are resolved, so that the temporary file is named after the
	// file really written. It starts without a name, which a replacement needs only for the
	// rename.
	if (!create_temporary(volume, target, base_name(target.file), &error,
			true)) {
		fprintf(stderr, "mkyfs: cannot write %s: %s\n", target.image.c_str(),
			error.c_str());
		return 1;
	}
	// copied into the disk from the open file, it never needs a name
	if (target.inPlace)
		volume.Unlink();
	// A source file that has vanished, shrunk or grown since it was listed fails here, while the
	// image is still untouched.
	if (!write_volume(volume.File(), target.image, tree, layout, volumeName))
		return 1;

	// Like the volume, the listing is made in a temporary file first, so an older listing stays
	// until the new one is complete.
	TemporaryFile map;
	if (!options.mapPath.empty()) {
		// Made in the directory of the final path, because a rename works only within one file
		// system. Unlike the volume it has a name from the start, since write_layout_map() takes a
		// path.
		if (!map.Create(directory_of(options.mapPath),
				base_name(options.mapPath), &error)) {
			fprintf(stderr, "mkyfs: cannot create %s: %s\n",
				options.mapPath.c_str(), error.c_str());
			return 1;
		}
		// The offset turns positions in the volume into positions in the image: with 2048-byte
		// blocks and a volume at 1048576, block 10 starts at byte 1069056. It is 0 when the volume
		// is the whole image.
		if (!write_layout_map(map.Path(), tree, layout, target.offset))
			return 1;
	}

	// The cast comes before the multiplication so that it is done in 64 bits; Write() gave the
	// file the same size.
	uint64_t volumeBytes = (uint64_t)layout.BlockCount() * layout.BlockSize();
	// The volume goes first, so that a new listing does not take the place of the old one while
	// its volume is not in the image.
	if (!commit_volume(volume, volumeBytes, target))
		return 1;
	if (!options.mapPath.empty() && !commit_file(map, options.mapPath))
		return 1;

	// Printed last, so the line appears only when both the volume and the listing are in place.
	if (!options.quiet)
		print_summary(target, tree, layout, volumeName);
	return 0;
}
