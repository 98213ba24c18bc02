/*
 * Makes FAT32 images with mkfs.fat, examines them with mtools, fsck.fat and direct reads of the
 * boot sector, and mounts them with the loader's FAT module, so that tests can compare the
 * loader's view with that of independent tools. The listing and cluster functions run their
 * commands through mtools() and parse the text it collects, so they depend on the locale set
 * there. MountedFat builds a disk, a descriptor, a partition and a root directory on top of each
 * other, and its destructor gives them up in the opposite order.
 */
#include "fat_fixture.h"

#include <loader_libc.h>

#include <sstream>
#include "node_path.h"

using fixture::quote;
using fixture::shell;

namespace {

// mdir pads the short name and extension with blanks: "NAME    " becomes "NAME", and a field of
// blanks only becomes empty.
std::string
trim_right(const std::string& text)
{
	size_t end = text.find_last_not_of(' ');
	return end == std::string::npos ? "" : text.substr(0, end + 1);
}


// the bytes of the first count characters of UTF-8 text
size_t
utf8_prefix(const std::string& text, size_t count, size_t start = 0)
{
	size_t position = start;
	for (size_t i = 0; i < count && position < text.size(); i++) {
		position++;
		// Bytes of the form 10xxxxxx continue a character and are not counted: eight characters
		// with two two-byte letters among them give 10.
		while (position < text.size() && ((uint8)text[position] & 0xC0) == 0x80)
			position++;
	}
	return position - start;
}


}	// namespace


int
mtools(const std::string& command, std::string* output)
{
	// Keeps the user's mtools configuration out and fixes the locale, as mtools_list() counts
	// columns in UTF-8 characters.
	return shell("env MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8 "
		+ command, output);
}


int
make_fat32_image(const std::string& image, uint32 sizeMiB,
	const std::string& options, std::string* output)
{
	// Removing the file first makes truncate start from zeros, with nothing left of an earlier
	// volume. The options are not quoted, so that the shell splits them into separate arguments.
	return shell("rm -f " + quote(image) + " && truncate -s "
		+ std::to_string(sizeMiB) + "M " + quote(image) + " && mkfs.fat -F 32 "
		+ options + " " + quote(image), output);
}


// The long name is used if it has 1 to 255 bytes, otherwise the short one. The dot is added only
// before an extension, so "NAME" stays without one.
std::string
MtoolsEntry::LoaderName() const
{
	if (!longName.empty() && longName.size() <= 255)
		return longName;
	std::string name = shortName;
	if (!shortExtension.empty())
		name += "." + shortExtension;
	return name;
}


::testing::AssertionResult
mtools_list(const std::string& image, const std::string& path,
	std::vector<MtoolsEntry>* entries)
{
	std::string output;
	if (mtools("mdir -a -i " + quote(image) + " " + quote("::" + path),
			&output) != 0)
		return ::testing::AssertionFailure() << "mdir " << path << ": " << output;

	// NAME(8) EXT(3) SIZE-or-<DIR> DATE TIME [two blanks, LONG NAME]
	entries->clear();
	std::istringstream lines(output);
	std::string line;
	while (std::getline(lines, line)) {
		// the columns count characters: 8.3 names may be shown in UTF-8
		size_t nameBytes = utf8_prefix(line, 8);
		// On a line shorter than the name column the start is past the end; the result is 0, and
		// the check below skips the line.
		size_t extensionBytes = utf8_prefix(line, 3, nameBytes + 1);
		// Skips headings and totals: an entry starts in the first column and has a blank right
		// after the eight characters of its name.
		if (line.empty() || line[0] == ' ' || line.size() <= nameBytes
			|| line[nameBytes] != ' ')
			continue;
		std::string rest = line.substr(nameBytes + 1 + extensionBytes);
		std::istringstream words(rest);
		std::string size, date, time;
		// An entry needs a size in digits or <DIR>, and a date of ten characters like 2107-12-31.
		// Checking the size here keeps other words away from stoull() below.
		if (!(words >> size >> date >> time) || date.size() != 10
			|| date[4] != '-' || (size != "<DIR>"
				&& size.find_first_not_of("0123456789") != std::string::npos))
			continue;
		// The search starts behind the date, so that the same text in an earlier column is not
		// taken for the time.
		size_t timeEnd = rest.find(time, rest.find(date) + date.size())
			+ time.size();

		MtoolsEntry entry;
		entry.shortName = trim_right(line.substr(0, nameBytes));
		entry.shortExtension = trim_right(line.substr(nameBytes + 1,
			extensionBytes));
		entry.directory = size == "<DIR>";
		entry.size = entry.directory ? 0 : std::stoull(size);
		// Without the two blanks the entry has no long name, and longName stays empty.
		if (rest.compare(timeEnd, 2, "  ") == 0)
			entry.longName = rest.substr(timeEnd + 2);
		entries->push_back(entry);
	}
	return ::testing::AssertionSuccess();
}


::testing::AssertionResult
mtools_clusters(const std::string& image, const std::string& path,
	std::vector<std::pair<uint32, uint32>>* runs)
{
	std::string output;
	if (mtools("mshowfat -i " + quote(image) + " " + quote("::" + path),
			&output) != 0)
		return ::testing::AssertionFailure() << "mshowfat " << path << ": "
			<< output;

	// <FIRST-LAST> or <CLUSTER> for each run
	runs->clear();
	size_t position = 0;
	while ((position = output.find('<', position)) != std::string::npos) {
		size_t end = output.find('>', position);
		if (end == std::string::npos)
			break;
		std::string run = output.substr(position + 1, end - position - 1);
		position = end;
		size_t dash = run.find('-');
		// "<5-9>" gives 5 and 9, "<12>" gives 12 twice. Without a dash, substr() takes the whole
		// text.
		uint32 first = std::stoul(run.substr(0, dash));
		uint32 last = dash == std::string::npos ? first
			: std::stoul(run.substr(dash + 1));
		runs->push_back({ first, last });
	}
	return ::testing::AssertionSuccess();
}


::testing::AssertionResult
fsck_clean(const std::string& image)
{
	std::string output;
	int status = shell("fsck.fat -n " + quote(image), &output);
	// The first line names the program, the last sums the volume up. A
	// small test volume has fewer clusters than FAT32 should have, which
	// fsck.fat warns about in three lines.
	std::istringstream lines(output);
	std::string line;
	int count = 0;
	int warning = 0;
	while (std::getline(lines, line)) {
		// The count includes this line: it and the next two are skipped. An output of five lines
		// with the warning thus counts as two and passes.
		if (line.find("Warning: Filesystem is FAT32 according to") == 0)
			warning = 3;
		if (warning > 0)
			warning--;
		else
			count++;
	}
	if (status != 0 || count > 2)
		return ::testing::AssertionFailure() << "fsck.fat: " << output;
	return ::testing::AssertionSuccess();
}


// Reads the fields at their fixed places in the boot sector, which begins at offset bytes into the
// image. Nothing checks that a FAT32 volume is there.
FatGeometry
read_geometry(const std::string& image, uint64 offset)
{
	FatGeometry geometry;
	geometry.bytesPerSector = fixture::peek_value<uint16>(image, offset + 11);
	geometry.sectorsPerCluster = fixture::peek_value<uint8>(image, offset + 13);
	geometry.reservedSectors = fixture::peek_value<uint16>(image, offset + 14);
	geometry.fatCount = fixture::peek_value<uint8>(image, offset + 16);
	geometry.totalSectors = fixture::peek_value<uint32>(image, offset + 32);
	// small volumes: the 16-bit field at 19
	if (geometry.totalSectors == 0)
		geometry.totalSectors = fixture::peek_value<uint16>(image, offset + 19);
	geometry.sectorsPerFat = fixture::peek_value<uint32>(image, offset + 36);
	geometry.rootCluster = fixture::peek_value<uint32>(image, offset + 44);
	geometry.fsInfoSector = fixture::peek_value<uint16>(image, offset + 48);
	return geometry;
}


// #pragma mark - MountedFat


MountedFat::MountedFat(const std::string& image, bool writable, off_t offset,
	off_t size, uint32 blockSize)
{
	fDisk = new HostImageDisk(image, writable);
	// Each early return leaves the reason in fStatus and the later members unset, which is why the
	// destructor tests them.
	if (!fDisk->IsOpen()) {
		fStatus = V_ENTRY_NOT_FOUND;
		return;
	}
	fDeviceFD = open_node(fDisk, writable ? BOOT_O_RDWR : BOOT_O_RDONLY);
	if (fDeviceFD < 0) {
		fStatus = fDeviceFD;
		return;
	}
	fPartition = new boot::Partition(fDeviceFD);
	fPartition->offset = offset;
	// A negative size stands for the rest of the disk: with 48 MiB and an offset of 1 MiB, the
	// partition gets 47 MiB.
	fPartition->size = size >= 0 ? size : fDisk->Size() - offset;
	fPartition->block_size = blockSize;

	Directory* root = nullptr;
	fStatus = gFATFileSystemModule.get_file_system(fPartition, &root);
	if (fStatus == V_OK)
		fRoot = static_cast<FATFS::Directory*>(root);
}


MountedFat::~MountedFat()
{
	// The root has to go first, while the partition and descriptor below it still exist.
	Unmount();
	if (fPartition != nullptr)
		fPartition->Release();
	if (fDeviceFD >= 0)
		boot_close(fDeviceFD);
	fDisk->Release();
}


void
MountedFat::Unmount()
{
	// the volume goes with its root
	if (fRoot != nullptr)
		fRoot->Release();
	// Makes a second call harmless, such as the destructor's after a test has unmounted the volume
	// itself.
	fRoot = nullptr;
}


// Null if the mount failed or has been undone.
FATFS::Volume*
MountedFat::Volume() const
{
	return fRoot != nullptr ? &fRoot->GetStream().GetVolume() : nullptr;
}


float
MountedFat::Identify()
{
	// Needs the partition but not the root, so it also works on a volume that could not be
	// mounted.
	return gFATFileSystemModule.identify_file_system(fPartition);
}


// The path starts at the volume's root; the caller releases the node.
Node*
MountedFat::Find(const std::string& path)
{
	return find_node(fRoot, path);
}
