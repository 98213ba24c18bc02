/*
 * Decides where a new volume goes and then puts it there. resolve_target() turns a request into a
 * Target or prints why it cannot. The volume is handed over in a TemporaryFile, which
 * commit_volume() either renames over the image or, for a Target marked inPlace, copies into the
 * region after backing up the old bytes. Temporary files share the slot arrays below with the
 * signal handler, so creating or naming one happens with signals blocked. Errors are printed
 * through fail(), whose result becomes the caller's own.
 */
#include "image_target.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "disk_probe.h"
#include "yfs.h"

namespace mkyfs {

namespace {

// Temporary files to remove when a signal ends mkyfs; plain arrays, so that
// the handler needs nothing but unlink().
const int kTemporarySlots = 4;
char sTemporaryPaths[kTemporarySlots][PATH_MAX];
// A flag is set only once its path is complete, because the handler uses the path whenever the
// flag is set.
volatile sig_atomic_t sTemporaryUsed[kTemporarySlots];
const int kCleanupSignals[] = { SIGINT, SIGTERM, SIGHUP };

// The raised signal stays pending while the handler runs and ends the process when it returns, now
// with the default action, so the parent still sees a death by signal.
void remove_temporaries(int signalNumber)
{
	for (int i = 0; i < kTemporarySlots; i++) {
		if (sTemporaryUsed[i])
			unlink(sTemporaryPaths[i]);
	}
	signal(signalNumber, SIG_DFL);
	raise(signalNumber);
}

// Called by each Create(), so the default actions stay in place until the first temporary file is
// wanted.
void install_cleanup_handlers()
{
	static bool installed = false;
	if (installed)
		return;
	installed = true;
	struct sigaction action = {};
	action.sa_handler = remove_temporaries;
	sigemptyset(&action.sa_mask);
	for (int signalNumber : kCleanupSignals)
		sigaction(signalNumber, &action, nullptr);
}

// While a disk is being changed in place, a signal waits until the disk
// holds either the volume or its original bytes again.
class SignalBlocker {
public:
	// The previous mask is saved and put back, instead of the signals simply being unblocked, so
	// that blockers can nest: when an inner one ends, the outer one still holds.
	SignalBlocker()
	{
		sigset_t set;
		sigemptyset(&set);
		for (int signalNumber : kCleanupSignals)
			sigaddset(&set, signalNumber);
		sigprocmask(SIG_BLOCK, &set, &fPrevious);
	}

	~SignalBlocker()
	{
		// A signal that arrived in the meantime is delivered here, so the slots have to agree with
		// the files on disk by this point.
		sigprocmask(SIG_SETMASK, &fPrevious, nullptr);
	}

private:
	sigset_t	fPrevious;
};

// The attribute lets the compiler check the arguments against the format string.
bool fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Always answers false, so that a caller can report and return in one statement.
bool fail(const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	fputs("mkyfs: ", stderr);
	vfprintf(stderr, format, arguments);
	fputc('\n', stderr);
	va_end(arguments);
	return false;
}

// Divides by 1024 until the value drops below that or TiB is reached: 1572864 gives "1572864 bytes
// (1.5 MiB)". Whole values get no decimals, and below 1024 bytes there is no second form.
std::string size_text(uint64_t bytes)
{
	std::string text = std::to_string(bytes) + " bytes";
	static const char* const kUnits[] = { "KiB", "MiB", "GiB", "TiB" };
	int unit = -1;
	double value = (double)bytes;
	while (value >= 1024 && unit < 3) {
		value /= 1024;
		unit++;
	}
	if (unit >= 0) {
		char human[32];
		snprintf(human, sizeof(human), " (%.*f %s)",
			value == (double)(uint64_t)value ? 0 : 1, value, kUnits[unit]);
		text += human;
	}
	return text;
}

std::string partition_text(const DiskPartition& partition)
{
	std::string text = "partition " + std::to_string(partition.number);
	if (!partition.name.empty())
		text += " \"" + partition.name + "\"";
	return text;
}

std::string partition_list(const PartitionTable& table)
{
	std::string list;
	for (const DiskPartition& partition : table.partitions) {
		if (!list.empty())
			list += ", ";
		list += std::to_string(partition.number);
		if (!partition.name.empty())
			list += " \"" + partition.name + "\"";
	}
	return list.empty() ? std::string("none") : list;
}

std::string table_text(const PartitionTable& table)
{
	std::string text = std::string(table.kind == PartitionTable::kMBR
		? "an " : "a ") + table.KindName() + " partition table";
	if (!table.damage.empty())
		text += " (" + table.damage + ")";
	return text;
}

// At most nine digits, so the value fits into 32 bits without an overflow check. Longer digit
// strings are taken for a partition name.
bool is_number(const std::string& text)
{
	return !text.empty() && text.size() < 10
		&& std::all_of(text.begin(), text.end(),
			[](char c) { return c >= '0' && c <= '9'; });
}

std::string base_name(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a.img" gives ".", "/a.img" gives "/", and "/x/a.img" gives "/x".
std::string directory_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : slash == 0 ? "/"
		: path.substr(0, slash);
}

std::string system_temporary_directory()
{
	const char* directory = getenv("TMPDIR");
	return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

// What the file that keeps a region's original bytes is called (before
// TemporaryFile's suffix): the image and the region's offset.
std::string saved_original_name(const Target& target)
{
	// find_saved_original() searches by this pattern, so the two must change together. For
	// disk.img at 1048576, Create() makes it .disk.img-original-at-1048576.mkyfs- and six more
	// characters.
	return base_name(target.file) + "-original-at-"
		+ std::to_string(target.offset);
}

// A file with the original bytes of a region of this image, left by an
// mkyfs that was killed while it wrote into the image, or an empty string.
std::string find_saved_original(const Target& target, uint64_t* offset)
{
	// Looks beside the image and in the temporary directory, the two places where
	// create_temporary() puts files. A backup for any offset counts, not just the target's own;
	// strtoull() reads that offset and stops at the dot of ".mkyfs-". offset is written only when
	// a file is found.
	std::string prefix = "." + base_name(target.file) + "-original-at-";
	for (const std::string& directory : { directory_of(target.file),
			system_temporary_directory() }) {
		DIR* listing = opendir(directory.c_str());
		if (listing == nullptr)
			continue;
		std::string found;
		while (struct dirent* entry = readdir(listing)) {
			std::string name = entry->d_name;
			if (name.compare(0, prefix.size(), prefix) != 0
				|| name.find(".mkyfs-", prefix.size()) == std::string::npos)
				continue;
			*offset = strtoull(name.c_str() + prefix.size(), nullptr, 10);
			found = directory + "/" + name;
			break;
		}
		closedir(listing);
		if (!found.empty())
			return found;
	}
	return std::string();
}

// Whether every byte of the file is 0; only its data regions are read.
bool is_blank(const std::string& path)
{
	// A file that cannot be opened or read counts as not blank, so the caller refuses to replace
	// it; an empty file is blank.
	int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (file < 0)
		return false;
	std::vector<uint8_t> buffer(1 << 20);
	off_t end = lseek(file, 0, SEEK_END);
	off_t position = 0;
	bool blank = end >= 0;
	while (blank && position < end) {
		// ENXIO means that only a hole follows up to the end. After another error, for example
		// where SEEK_DATA is not supported, the bytes are simply read from position on.
		off_t data = lseek(file, position, SEEK_DATA);
		if (data < 0 && errno == ENXIO)
			break;
		if (data < 0)
			data = position;
		ssize_t bytes = pread(file, buffer.data(), buffer.size(), data);
		if (bytes <= 0) {
			blank = bytes == 0;
			break;
		}
		blank = std::all_of(buffer.begin(), buffer.begin() + bytes,
			[](uint8_t byte) { return byte == 0; });
		position = data + bytes;
	}
	::close(file);
	return blank;
}

// Finds the partition by number or by GPT name and checks that it can take the volume. Target is
// written only after the last check has passed.
bool choose_partition(const TargetRequest& request, const DiskImage& image,
	const PartitionTable& table, Target* target)
{
	const char* path = request.image.c_str();
	if (table.kind == PartitionTable::kNone)
		return fail("%s holds no partition table", path);
	if (!table.damage.empty()) {
		return fail("cannot read the %s partition table of %s: %s",
			table.KindName(), path, table.damage.c_str());
	}

	const DiskPartition* chosen = nullptr;
	// Digits are read as a number first, so a partition named "12" can be chosen only by its
	// number.
	if (is_number(request.partition)) {
		uint32_t number = (uint32_t)strtoul(request.partition.c_str(), nullptr,
			10);
		for (const DiskPartition& partition : table.partitions) {
			if (partition.number == number)
				chosen = &partition;
		}
		if (chosen == nullptr) {
			return fail("%s has no partition %u (its %s partition table "
				"lists: %s)", path, number, table.KindName(),
				partition_list(table).c_str());
		}
	} else {
		if (table.kind != PartitionTable::kGPT) {
			return fail("%s has an MBR partition table, whose partitions have "
				"no names: give --partition a number", path);
		}
		std::string numbers;
		int matches = 0;
		// The loop does not stop at the first match, since GPT names need not be unique and the
		// message below lists the number of each one.
		for (const DiskPartition& partition : table.partitions) {
			if (partition.name != request.partition)
				continue;
			chosen = &partition;
			numbers += (matches++ > 0 ? ", " : "")
				+ std::to_string(partition.number);
		}
		if (matches == 0) {
			return fail("no partition of %s is named \"%s\" (partitions: %s)",
				path, request.partition.c_str(), partition_list(table).c_str());
		}
		if (matches > 1) {
			return fail("%d partitions of %s are named \"%s\" (%s): choose "
				"one by number", matches, path, request.partition.c_str(),
				numbers.c_str());
		}
	}

	// Its first sector is the EBR that starts the chain of logical partitions, which a volume
	// written here would destroy.
	if (chosen->extended) {
		return fail("partition %u of %s is an extended partition (it holds "
			"the logical ones, numbered from 5)", chosen->number, path);
	}
	// A size of 0 is also how read_gpt() lists an entry with impossible bounds. The size is
	// compared with the bytes left after the offset, so no sum can wrap.
	if (chosen->size == 0 || chosen->offset > image.Size()
		|| chosen->size > image.Size() - chosen->offset) {
		return fail("%s of %s does not lie inside the image, which has %s",
			partition_text(*chosen).c_str(), path,
			size_text(image.Size()).c_str());
	}
	// A requested size of 0 passes this test and then stands for the whole partition.
	if (request.size > chosen->size) {
		return fail("a volume of %s does not fit into %s of %s, which has %s",
			size_text(request.size).c_str(), partition_text(*chosen).c_str(),
			path, size_text(chosen->size).c_str());
	}
	target->offset = chosen->offset;
	target->volumeSize = request.size != 0 ? request.size : chosen->size;
	target->where = request.image + ", " + partition_text(*chosen);
	if (request.size == 0)
		target->where += ", filling it";
	return true;
}

// Works out the room from offset on: up to the partition's end if the volume fits there, else up
// to the image's end. For a partition from 1048576 to 11534336 and an offset of 2097152 the room
// is 9437184 bytes. Without a partition table the whole rest of the image counts.
bool place_at_offset(const TargetRequest& request, const DiskImage& image,
	const PartitionTable& table, Target* target)
{
	const char* path = request.image.c_str();
	const uint64_t offset = request.offset;
	if (offset >= image.Size()) {
		return fail("offset %llu is outside %s, which has %s",
			(unsigned long long)offset, path, size_text(image.Size()).c_str());
	}
	uint64_t room = image.Size() - offset;
	std::string where = request.image + " at offset " + std::to_string(offset);
	std::string fillText = ", filling the rest of the image";

	if (table.kind != PartitionTable::kNone) {
		const DiskPartition* partition = table.PartitionAt(offset);
		uint64_t partitionEnd = partition != nullptr
			? partition->offset + partition->size : 0;
		if (partition != nullptr && partitionEnd <= image.Size()) {
			uint64_t partitionRoom = partitionEnd - offset;
			where += " (in " + partition_text(*partition) + ")";
			fillText = ", filling the partition from there";
			if (request.size > partitionRoom && !request.force) {
				return fail("a volume of %s at offset %llu does not fit into "
					"%s of %s, which ends at byte %llu; --force writes past "
					"its end", size_text(request.size).c_str(),
					(unsigned long long)offset,
					partition_text(*partition).c_str(), path,
					(unsigned long long)partitionEnd);
			}
			// A forced size that exceeds the partition keeps the larger room, so that only the end
			// of the image limits it. A size of 0 takes the partition's room.
			if (request.size <= partitionRoom)
				room = partitionRoom;
		} else if (!request.force) {
			return fail("offset %llu is not inside a partition of %s, which "
				"holds %s: writing there would damage the partition table or "
				"the space between partitions; choose one with --partition, "
				"or use --force", (unsigned long long)offset, path,
				table_text(table).c_str());
		}
	}
	if (request.size > room) {
		return fail("a volume of %s at offset %llu does not fit into %s, "
			"which has %s", size_text(request.size).c_str(),
			(unsigned long long)offset, path, size_text(image.Size()).c_str());
	}
	target->offset = offset;
	target->volumeSize = request.size != 0 ? request.size : room;
	target->where = request.size != 0 ? where : where + fillText;
	return true;
}

}	// namespace


// Ends in one of three ways: a file to create, a regular file to replace, or a region to write in
// place. In the first two volumeSize stays 0 when no size was requested, as there is no region to
// fill. Checks on the path come before those that read the image, and the image itself is only
// read here.
bool resolve_target(const TargetRequest& request, Target* target)
{
	const char* path = request.image.c_str();
	target->image = request.image;
	target->file = request.image;
	target->filled = request.size == 0;

	struct stat status;
	bool exists = stat(path, &status) == 0;
	// Only ENOENT means that the file is yet to be created; any other error is reported.
	if (!exists && errno != ENOENT)
		return fail("cannot use %s: %s", path, strerror(errno));
	if (exists && S_ISDIR(status.st_mode))
		return fail("%s is a directory, not an image", path);
	if (exists && !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode))
		return fail("%s is not a regular file or block device", path);
	target->blockDevice = exists && S_ISBLK(status.st_mode);

	// a link to an image is followed, not replaced by a file
	struct stat linkStatus;
	// rename() onto a link would replace the link itself. file therefore gets the real path, while
	// image keeps the name the user gave, for the messages.
	if (exists && lstat(path, &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
		char* resolved = realpath(path, nullptr);
		if (resolved == nullptr)
			return fail("cannot resolve %s: %s", path, strerror(errno));
		target->file = resolved;
		free(resolved);
	}

	bool intoDisk = request.hasOffset || !request.partition.empty();
	// Needed for a replacement too: rename() asks for rights on the directory only and would put a
	// new file over a write-protected one.
	if (exists && access(path, W_OK) != 0) {
		return fail("cannot write %s: %s (mkyfs writes only files you may "
			"write)", path, strerror(errno));
	}
	// a replacement belongs to whoever writes it, which only root can change
	if (exists && !intoDisk && S_ISREG(status.st_mode) && geteuid() != 0
		&& status.st_uid != geteuid()) {
		return fail("cannot replace %s: it belongs to another user, and the "
			"volume written in its place would belong to you", path);
	}
	if (!exists) {
		if (intoDisk) {
			return fail("%s does not exist: --offset and --partition write "
				"into an existing disk image", path);
		}
		target->volumeSize = request.size;
		target->where = path;
		return true;
	}

	DiskImage image;
	std::string error;
	if (!image.Open(target->file, &error))
		return fail("cannot read %s: %s", path, error.c_str());
	PartitionTable table = read_partition_table(image);

	if (!intoDisk) {
		if (table.kind != PartitionTable::kNone && !request.force) {
			return fail("%s holds %s (partitions: %s) that would be replaced "
				"by the volume: choose a partition with --partition N|NAME, "
				"or use --force to replace the whole disk", path,
				table_text(table).c_str(), partition_list(table).c_str());
		}
		// is_blank() is tried last, when no signature was found, because it may have to read the
		// whole file. An image of nothing but zeros is replaced without --force.
		if (!target->blockDevice) {
			std::string fileSystem = file_system_at(image, 0, image.Size());
			if (!fileSystem.empty() && !request.force) {
				return fail("%s already holds %s; use --force to replace it",
					path, fileSystem.c_str());
			}
			if (fileSystem.empty() && !request.force
				&& !is_blank(target->file)) {
				return fail("%s exists and is no image (it holds bytes other "
					"than zeros, and no partition table or file system mkyfs "
					"knows); use --force to replace it", path);
			}
			target->volumeSize = request.size;
			target->where = path;
			return true;
		}
		// a block device cannot be replaced, only written
		if (request.size > image.Size()) {
			return fail("a volume of %s does not fit into %s, which has %s",
				size_text(request.size).c_str(), path,
				size_text(image.Size()).c_str());
		}
		target->volumeSize = request.size != 0 ? request.size : image.Size();
		target->where = request.size != 0 ? std::string(path)
			: std::string(path) + ", filling the device";
	} else if (!request.partition.empty()) {
		if (!choose_partition(request, image, table, target))
			return false;
	} else if (!place_at_offset(request, image, table, target)) {
		return false;
	}
	// Reached only by targets whose existing bytes will be overwritten; new and replaced files
	// have returned above.
	target->inPlace = true;

	uint64_t savedOffset = 0;
	// The leftover file may be the one good copy of the original bytes. Another run would back up
	// the half-written region, not what was there before.
	std::string saved = find_saved_original(*target, &savedOffset);
	if (!saved.empty() && !request.force) {
		return fail("an earlier mkyfs was stopped while it wrote into %s: %s "
			"holds the original bytes from offset %llu (put them back with "
			"dd if=%s of=%s bs=1M oflag=seek_bytes seek=%llu conv=notrunc, or "
			"remove it); --force writes anyway", path, saved.c_str(),
			(unsigned long long)savedOffset, saved.c_str(), path,
			(unsigned long long)savedOffset);
	}

	// Only the chosen region is probed, so this has to wait until a branch above has set offset
	// and volumeSize.
	std::string fileSystem = file_system_at(image, target->offset,
		target->volumeSize);
	if (!fileSystem.empty() && !request.force) {
		// The ", filling" note is cut off for this message. Without it find() answers npos and
		// substr() keeps the whole text.
		return fail("%s already holds %s; use --force to overwrite it",
			target->where.substr(0, target->where.find(", filling")).c_str(),
			fileSystem.c_str());
	}
	target->existingName = yfs_volume_name_at(image, target->offset,
		target->volumeSize);
	return true;
}


// Removes the file unless Keep() has emptied fPath. The slot is released after unlink(), so a
// signal in between still finds the path.
TemporaryFile::~TemporaryFile()
{
	if (fFile >= 0)
		::close(fFile);
	if (!fPath.empty())
		unlink(fPath.c_str());
	if (fSlot >= 0)
		sTemporaryUsed[fSlot] = 0;
}

// Opens either an unnamed file, whose pattern then waits in fPattern for GiveName(), or a named
// one that is registered in a slot. It may be called again after a failure, as create_temporary()
// does, and then reuses the slot it had picked.
bool TemporaryFile::Create(const std::string& directory,
	const std::string& name, std::string* error, bool unnamed)
{
	install_cleanup_handlers();
	std::string pattern = directory + "/." + name + ".mkyfs-XXXXXX";
	// The path and its terminating zero must fit into a slot, which the strcpy() calls here and in
	// GiveName() rely on.
	if (pattern.size() >= PATH_MAX) {
		*error = strerror(ENAMETOOLONG);
		return false;
	}
	if (unnamed) {
		// An O_TMPFILE file vanishes with its last descriptor, so it takes no slot and needs no
		// cleanup on a signal.
		fFile = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
			0600);
		if (fFile >= 0) {
			fPattern = pattern;
			return true;
		}
		// a file system without unnamed files gets a named one
	}
	for (int i = 0; i < kTemporarySlots && fSlot < 0; i++) {
		if (!sTemporaryUsed[i])
			fSlot = i;
	}
	if (fSlot < 0) {
		*error = "too many temporary files";
		return false;
	}

	// mkostemp() replaces the X characters in its argument, so it needs a writable, terminated
	// copy.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	// registered before it exists, so that no signal can leave it behind
	SignalBlocker blocker;
	fFile = mkostemp(buffer.data(), O_CLOEXEC);
	if (fFile < 0) {
		*error = strerror(errno);
		return false;
	}
	fPath = buffer.data();
	strcpy(sTemporaryPaths[fSlot], fPath.c_str());
	sTemporaryUsed[fSlot] = 1;
	return true;
}

bool TemporaryFile::Close(std::string* error)
{
	// fFile is cleared first, because the destructor must not close the same number again, even
	// when close() reports an error.
	int file = fFile;
	fFile = -1;
	if (file >= 0 && ::close(file) != 0) {
		*error = strerror(errno);
		return false;
	}
	return true;
}

// Links an unnamed file into the directory that Create() was given. For a file that already has a
// name it does nothing and answers true.
bool TemporaryFile::GiveName(std::string* error)
{
	if (fPattern.empty())
		return true;
	for (int i = 0; i < kTemporarySlots && fSlot < 0; i++) {
		if (!sTemporaryUsed[i])
			fSlot = i;
	}
	if (fSlot < 0) {
		*error = "too many temporary files";
		return false;
	}
	// Following this link with AT_SYMLINK_FOLLOW reaches the open file itself, which is how a file
	// without a name can be passed to linkat().
	std::string self = "/proc/self/fd/" + std::to_string(fFile);
	std::random_device random;
	const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
		"0123456789";
	for (int attempt = 0; attempt < 100; attempt++) {
		std::string path = fPattern;
		// Replaces the six X at the end of the pattern. sizeof(kLetters) - 1 leaves out the
		// terminating zero, so 62 characters remain to pick from.
		for (size_t i = path.size() - 6; i < path.size(); i++)
			path[i] = kLetters[random() % (sizeof(kLetters) - 1)];
		// registered before it exists, so that no signal can leave it behind
		SignalBlocker blocker;
		strcpy(sTemporaryPaths[fSlot], path.c_str());
		sTemporaryUsed[fSlot] = 1;
		if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(),
				AT_SYMLINK_FOLLOW) == 0) {
			fPath = path;
			fPattern.clear();
			return true;
		}
		// Cleared while signals are still blocked: after EEXIST the path is some other file's,
		// which the handler must not remove. Only that error is worth another name.
		sTemporaryUsed[fSlot] = 0;
		if (errno != EEXIST) {
			*error = strerror(errno);
			return false;
		}
	}
	*error = strerror(EEXIST);
	return false;
}

// The descriptor stays open, so the contents remain usable without a name. Signals are blocked so
// that the handler never sees the name and the slot disagree.
void TemporaryFile::Unlink()
{
	SignalBlocker blocker;
	if (!fPath.empty())
		unlink(fPath.c_str());
	Keep();
}

// Gives up the name: after this neither the handler nor the destructor removes the file. The
// descriptor is left as it is.
void TemporaryFile::Keep()
{
	if (fSlot >= 0)
		sTemporaryUsed[fSlot] = 0;
	fSlot = -1;
	fPath.clear();
}


// A replacement must lie beside the image, since rename() cannot cross file systems. An in-place
// target is copied into instead, so the system's temporary directory will do as a second choice. A
// block device goes there at once, because its own directory is usually /dev.
bool create_temporary(TemporaryFile& file, const Target& target,
	const std::string& name, std::string* error, bool unnamed)
{
	if (target.blockDevice)
		return file.Create(system_temporary_directory(), name, error, unnamed);
	size_t slash = target.file.rfind('/');
	std::string directory = slash == std::string::npos ? "."
		: slash == 0 ? "/" : target.file.substr(0, slash);
	// Kept apart from error, so that the final message gives the reason from the image's own
	// directory even when the second attempt has failed too.
	std::string besideError;
	if (file.Create(directory, name, &besideError, unnamed))
		return true;
	if (target.inPlace
		&& file.Create(system_temporary_directory(), name, error, unnamed)) {
		return true;
	}
	*error = "cannot create a temporary file in " + directory + ": "
		+ besideError;
	return false;
}

// pread() reports an early end of file without an error, so errno is set to EIO for callers that
// print strerror(errno). Interrupted reads are repeated.
static bool read_fully(int file, uint64_t offset, uint8_t* buffer, size_t size)
{
	while (size > 0) {
		ssize_t done = pread(file, buffer, size, (off_t)offset);
		if (done < 0 && errno == EINTR)
			continue;
		if (done <= 0) {
			if (done == 0)
				errno = EIO;
			return false;
		}
		buffer += done;
		offset += (uint64_t)done;
		size -= (size_t)done;
	}
	return true;
}

// written, when given, counts the bytes that reached the file, also when
// the answer is false
static bool write_fully(int file, uint64_t offset, const uint8_t* buffer,
	size_t size, size_t* written = nullptr)
{
	if (written != nullptr)
		*written = 0;
	while (size > 0) {
		ssize_t done = pwrite(file, buffer, size, (off_t)offset);
		if (done < 0 && errno == EINTR)
			continue;
		if (done <= 0) {
			if (done == 0)
				errno = EIO;
			return false;
		}
		buffer += done;
		offset += (uint64_t)done;
		size -= (size_t)done;
		// Counted after each partial write; write_in_place() needs the sum to know how much of a
		// chunk it has to put back.
		if (written != nullptr)
			*written += (size_t)done;
	}
	return true;
}

// fsync() on a file does not cover its directory entry, so a new or renamed entry needs the
// directory synced as well. A failure here is not reported.
static void sync_directory_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	std::string directory = slash == std::string::npos ? "."
		: slash == 0 ? "/" : path.substr(0, slash);
	int file = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (file >= 0) {
		fsync(file);
		::close(file);
	}
}

// Everything that can fail comes before rename(), which swaps the files in one step, so a failure
// leaves the old image as it was and the volume's destructor removes the new file.
static bool replace_image(TemporaryFile& volume, const Target& target)
{
	const char* path = target.image.c_str();
	struct stat status;
	mode_t mode;
	if (stat(target.file.c_str(), &status) == 0) {
		// the replacement keeps what the user set up for the old image
		mode = status.st_mode & 07777;
		// Comes before fchmod(), because changing the owner can clear the set-user-ID and
		// set-group-ID bits of the mode.
		if ((status.st_uid != geteuid() || status.st_gid != getegid())
			&& fchown(volume.File(), status.st_uid, status.st_gid) != 0) {
			return fail("cannot replace %s: its replacement cannot get its "
				"owner and group (%s); the image is unchanged", path,
				strerror(errno));
		}
	} else {
		// The mask can only be read by setting it, so it is put back right away. With a mask of
		// 027 the new image gets mode 0640.
		mode_t mask = umask(0);
		umask(mask);
		mode = 0644 & ~mask;
	}
	std::string error;
	// The data has to be on disk before the image's name points to it, or a crash after the rename
	// could leave an incomplete image.
	if (fchmod(volume.File(), mode) != 0 || fsync(volume.File()) != 0) {
		return fail("writing %s failed: %s; the image is unchanged", path,
			strerror(errno));
	}
	if (!volume.GiveName(&error)) {
		return fail("writing %s failed: %s; the image is unchanged", path,
			error.c_str());
	}
	if (!volume.Close(&error)) {
		return fail("writing %s failed: %s; the image is unchanged", path,
			error.c_str());
	}
	if (rename(volume.Path().c_str(), target.file.c_str()) != 0) {
		return fail("cannot replace %s: %s; the image is unchanged", path,
			strerror(errno));
	}
	// A signal just before this line makes the handler unlink a name that rename() has already
	// moved away, which does not touch the image.
	volume.Keep();
	sync_directory_of(target.file);
	return true;
}

// Copies the volume into its region, a chunk at a time, so that the region
// never mounts as a mix of the old volume and the new one: first every
// original byte goes into a sparse file that is synced; then chunk 0 goes in
// with its super block cleared, which ends the old volume; then the other
// chunks, and the super block last.
static bool write_in_place(TemporaryFile& volume, uint64_t volumeBytes,
	const Target& target)
{
	const char* path = target.image.c_str();
	int flags = O_RDWR | O_CLOEXEC;
	// on Linux, a block device opened exclusively is not mounted
	if (target.blockDevice)
		flags |= O_EXCL;
	int image = ::open(target.file.c_str(), flags);
	if (image < 0)
		return fail("cannot open %s for writing: %s", path, strerror(errno));
	struct ImageCloser {
		int file;
		~ImageCloser() { ::close(file); }
	} closer = { image };

	off_t end = lseek(image, 0, SEEK_END);
	if (end < 0 || target.offset + volumeBytes > (uint64_t)end) {
		return fail("%s got smaller while the volume was being made; the "
			"image is unchanged", path);
	}

	std::string error;
	TemporaryFile backup;
	// The backup gets its full length at once. Chunks of zeros are never written to it and remain
	// holes, which read back as zeros when the region is restored.
	if (!create_temporary(backup, target, saved_original_name(target), &error)
		|| ftruncate(backup.File(), (off_t)volumeBytes) != 0) {
		if (error.empty())
			error = strerror(errno);
		return fail("cannot keep the original bytes of %s (%s); the image "
			"is unchanged", path, error.c_str());
	}

	const uint64_t kChunk = 1 << 20;
	// Rounded up: 2621440 bytes make (2621440 + 1048575) / 1048576 = 3 chunks, of which
	// chunkSize() gives the last one 524288 bytes.
	const uint64_t chunks = (volumeBytes + kChunk - 1) / kChunk;
	// which chunks differ from the volume, and how many bytes of each the
	// image has from it
	std::vector<bool> differs(chunks, false);
	std::vector<size_t> reached(chunks, 0);
	std::vector<uint8_t> fresh(kChunk), original(kChunk);
	auto chunkSize = [&](uint64_t chunk) {
		return (size_t)std::min(kChunk, volumeBytes - chunk * kChunk);
	};
	const size_t superBlockEnd = YFS_SUPER_BLOCK_OFFSET
		+ sizeof(YFS::yfs_super_block);
	// putChunk() clears the super block within chunk 0 only, so it has to lie there completely.
	if (chunkSize(0) < superBlockEnd)
		return fail("internal error: a volume smaller than its super block");

	// Held until the function returns, so that it also covers putting the original bytes back.
	SignalBlocker blocker;
	const char* failedStep = nullptr;
	int failure = 0;
	// Saves errno at once, before the calls that restore the region can change it. Answering false
	// lets a step end in "|| failed(...)".
	auto failed = [&](const char* step) {
		failedStep = step;
		failure = errno;
		return false;
	};
	// Reads the chunk from the volume again, since fresh holds only the last chunk handled.
	// Clearing the super block changes this buffer, not the volume file.
	auto putChunk = [&](uint64_t chunk, bool withoutSuperBlock) {
		size_t size = chunkSize(chunk);
		uint64_t at = chunk * kChunk;
		if (!read_fully(volume.File(), at, fresh.data(), size))
			return failed("reading the new volume for");
		if (withoutSuperBlock) {
			memset(fresh.data() + YFS_SUPER_BLOCK_OFFSET, 0,
				superBlockEnd - YFS_SUPER_BLOCK_OFFSET);
		}
		size_t done = 0;
		bool ok = write_fully(image, target.offset + at, fresh.data(), size,
			&done);
		// Chunk 0 is written twice. If the second write stops early, the larger count of the first
		// one still says how much has to be restored.
		reached[chunk] = std::max(reached[chunk], done);
		return ok || failed("writing");
	};
	auto sync = [&]() { return fsync(image) == 0 || failed("writing"); };

	// the whole region, so that the file alone can restore it
	bool anyDiffers = false;
	// Compares and backs up in one pass that only reads the image, so any failure in here can
	// still report it as unchanged.
	for (uint64_t chunk = 0; chunk < chunks && failedStep == nullptr;
			chunk++) {
		size_t size = chunkSize(chunk);
		uint64_t at = chunk * kChunk;
		if (!read_fully(volume.File(), at, fresh.data(), size)) {
			failed("reading the new volume for");
		} else if (!read_fully(image, target.offset + at, original.data(),
				size)) {
			failed("reading");
		} else {
			differs[chunk] = memcmp(fresh.data(), original.data(), size) != 0;
			anyDiffers = anyDiffers || differs[chunk];
			bool zero = std::all_of(original.begin(), original.begin()
				+ (ptrdiff_t)size, [](uint8_t byte) { return byte == 0; });
			if (!zero && !write_fully(backup.File(), at, original.data(),
					size)) {
				failed("keeping the original bytes of");
			}
		}
	}
	// The region already holds these exact bytes. Nothing is written, and the backup goes away
	// with its destructor.
	if (failedStep == nullptr && !anyDiffers)
		return true;
	if (failedStep == nullptr && fsync(backup.File()) != 0)
		failed("keeping the original bytes of");
	if (failedStep != nullptr) {
		return fail("%s %s failed: %s; the image is unchanged", failedStep,
			path, strerror(failure));
	}
	// The name must survive a crash as well, because a later run finds the backup by it.
	sync_directory_of(backup.Path());

	// Each sync() separates two stages: the cleared super block reaches the disk before the other
	// chunks, and those before the real super block. Chunk 0 is written even when it did not
	// differ, as differs is asked only for the chunks after it.
	bool ok = putChunk(0, true) && sync();
	for (uint64_t chunk = 1; ok && chunk < chunks; chunk++) {
		if (differs[chunk])
			ok = putChunk(chunk, false);
	}
	ok = ok && sync() && putChunk(0, false) && sync();
	if (ok)
		return true;

	// Puts back just the bytes that reached the image. A chunk that fails does not stop the loop,
	// so that as much as possible is restored.
	bool restored = true;
	for (uint64_t chunk = 0; chunk < chunks; chunk++) {
		size_t size = reached[chunk];
		if (size == 0)
			continue;
		if (!read_fully(backup.File(), chunk * kChunk, original.data(), size)
			|| !write_fully(image, target.offset + chunk * kChunk,
				original.data(), size)) {
			restored = false;
		}
	}
	// fsync() stands first in the expression so that it runs even when a chunk could not be
	// restored.
	restored = fsync(image) == 0 && restored;
	if (restored) {
		return fail("%s %s failed: %s; its original bytes were put back",
			failedStep, path, strerror(failure));
	}
	// The path is copied because Keep() empties it. Without Keep() the destructor would delete the
	// only full copy of the original bytes.
	std::string backupPath = backup.Path();
	backup.Keep();
	return fail("%s %s failed: %s, and putting back its original bytes "
		"failed too: the %llu bytes at offset %llu may be damaged; the "
		"original bytes are kept in %s", failedStep, path, strerror(failure),
		(unsigned long long)volumeBytes, (unsigned long long)target.offset,
		backupPath.c_str());
}

// volumeBytes matters only in place; a replacement takes over the file with the length it has.
bool commit_volume(TemporaryFile& volume, uint64_t volumeBytes,
	const Target& target)
{
	if (!target.inPlace)
		return replace_image(volume, target);
	return write_in_place(volume, volumeBytes, target);
}

// Expects a file that has a name already and lies on the same file system as path, since
// GiveName() is not called and rename() cannot cross file systems. An existing file at path is
// replaced; after a failure the destructor removes the temporary one.
bool commit_file(TemporaryFile& file, const std::string& path)
{
	std::string error;
	if (!file.Close(&error))
		return fail("writing %s failed: %s", path.c_str(), error.c_str());
	if (rename(file.Path().c_str(), path.c_str()) != 0)
		return fail("cannot write %s: %s", path.c_str(), strerror(errno));
	file.Keep();
	return true;
}

}	// namespace mkyfs
