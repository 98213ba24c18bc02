// The entry tree of a package, from a host directory or a description.
#include "package.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include "numbers.h"

namespace kpar {


namespace {

// the type code host extended attributes get unless told otherwise: raw
// bytes ('RAWT')
const uint32_t kDefaultHostAttributeType = 0x52415754;

// The set flag tells an entry with a known time from one without; add_time in the writer leaves
// unset times out of the package.
Time time_of(const struct timespec& stamp)
{
	Time time;
	time.seconds = (uint64_t)stamp.tv_sec;
	time.nanos = (uint32_t)stamp.tv_nsec;
	time.set = true;
	return time;
}


// the "user." extended attributes of a host file, without their prefix
bool read_host_attributes(const std::string& path, uint32_t type,
	std::vector<EntryAttribute>& attributes, std::string* error)
{
	// A null buffer of size 0 only asks for the length of the list. The l variants of these calls
	// look at a link itself, not at its target.
	ssize_t length = llistxattr(path.c_str(), nullptr, 0);
	if (length < 0) {
		// A file system without extended attributes counts as one whose files have none, so the
		// entry is still added.
		if (errno == ENOTSUP || errno == ENOSYS)
			return true;
		*error = "cannot list the attributes of " + path + ": "
			+ strerror(errno);
		return false;
	}
	std::string names((size_t)length, '\0');
	length = llistxattr(path.c_str(), &names[0], names.size());
	if (length < 0) {
		*error = "cannot list the attributes of " + path + ": "
			+ strerror(errno);
		return false;
	}
	// The list may have become shorter between the two calls.
	names.resize((size_t)length);
	std::vector<std::string> sorted;
	// Each name ends with a zero byte, which the + 1 steps over: in "user.a\0user.bc\0" the names
	// start at 0 and 7, and the loop ends at 15.
	for (size_t position = 0; position < names.size();) {
		std::string name = names.c_str() + position;
		position += name.size() + 1;
		if (name.compare(0, 5, "user.") == 0 && name.size() > 5)
			sorted.push_back(name);
	}
	// The kernel promises no order of names; sorting gives the same attributes the same order in
	// the package each time.
	std::sort(sorted.begin(), sorted.end());
	for (const std::string& name : sorted) {
		ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
		// A failed size query makes an empty buffer, skips the second call and reaches the error
		// check below with size still negative. An attribute of size 0 also skips that call but is
		// kept, with empty data.
		std::string data(size > 0 ? (size_t)size : 0, '\0');
		if (size > 0)
			size = lgetxattr(path.c_str(), name.c_str(), &data[0], data.size());
		if (size < 0) {
			*error = "cannot read attribute " + name + " of " + path + ": "
				+ strerror(errno);
			return false;
		}
		data.resize((size_t)size);
		EntryAttribute attribute;
		attribute.name = name.substr(5);
		attribute.type = type;
		attribute.data = data;
		attributes.push_back(attribute);
	}
	return true;
}



// SECONDS[.NANOSECONDS]
bool parse_time(const std::string& text, Time* time)
{
	// Without a dot, find() returns npos and substr(0, npos) takes the whole text as seconds.
	size_t dot = text.find('.');
	uint64_t seconds, nanos = 0;
	if (!hosttree::parse_number(text.substr(0, dot), &seconds, 10)
		|| seconds > 0xFFFFFFFF)
		return false;
	if (dot != std::string::npos) {
		std::string fraction = text.substr(dot + 1);
		if (fraction.empty() || fraction.size() > 9
			|| !hosttree::parse_number(fraction, &nanos, 10))
			return false;
		// The digits count from the left, so short fractions are scaled up: "1.5" reads 5 and
		// multiplies it eight times to 500000000, while "1.05" does so seven times and gets
		// 50000000.
		for (size_t i = fraction.size(); i < 9; i++)
			nanos *= 10;
	}
	// Stored only after both parts have parsed, so bad text leaves *time as it was.
	time->seconds = seconds;
	time->nanos = (uint32_t)nanos;
	time->set = true;
	return true;
}

}	// namespace

SourceTree::SourceTree()
	:
	fHostAttributeType(kDefaultHostAttributeType)
{
}

Entry* SourceTree::Add(const std::string& path, EntryType type,
	std::string* error)
{
	std::string leaf;
	Entry* parent = nullptr;
	// Cleared so that the text handed to the caller comes from this call. When Resolve finds no
	// parent, its own message is passed on.
	fError.clear();
	Entry* existing = Resolve(path, true, &leaf, &parent);
	if (existing != nullptr)
		fError = "entry exists: " + existing->Path();
	if (existing != nullptr || parent == nullptr) {
		*error = fError;
		return nullptr;
	}
	return AddEntry(parent, leaf, type);
}

bool SourceTree::HostEntry(Entry* entry, const std::string& path,
	const struct stat& status)
{
	// the package root has no attributes of its own
	if (entry == Root())
		return true;
	// Access times are left out: reading the tree changes them.
	entry->modifiedTime = time_of(status.st_mtim);
	// struct stat has no creation time, so statx is asked for it. A failure is no error:
	// creationTime just stays unset, as it does when stx_mask says the file system gave none.
	struct statx extended;
	if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME,
			&extended) == 0
		&& (extended.stx_mask & STATX_BTIME) != 0) {
		entry->creationTime.seconds = (uint64_t)extended.stx_btime.tv_sec;
		entry->creationTime.nanos = extended.stx_btime.tv_nsec;
		entry->creationTime.set = true;
	}
	return entry->type == EntryType::Link
		|| read_host_attributes(path, fHostAttributeType, entry->attributes,
			&fError);
}

void SourceTree::DescriptionOpened(const struct stat& status)
{
	fDescriptionTime = time_of(status.st_mtim);
}

// Returns false both for a failure, with the reason in fError, and for a command that is not
// handled here. Only the latter clears *known, and nothing here sets it to true, so the caller has
// to do that first. words must not be empty.
bool SourceTree::ParseOwnLine(std::vector<std::string>& words,
	const std::vector<std::string>& rests, bool* known)
{
	const std::string& command = words[0];
	size_t count = words.size();

	if (command == "package") {
		std::string text;
		if (count < 3) {
			fError = "\"package\" needs a field and a value";
			return false;
		}
		// fInfo is set only while LoadDescription runs, so "package" lines can be handled only
		// then.
		return Rest(rests, 2, &text) && fInfo->Set(words[1], text, &fError);
	}

	// lines that describe an entry made before
	if (command != "attr" && command != "time" && command != "owner") {
		*known = false;
		return false;
	}
	if (count < 2) {
		fError = "\"" + command + "\" needs a path";
		return false;
	}
	Entry* entry = Resolve(words[1], false, nullptr, nullptr);
	if (entry == nullptr)
		return false;
	if (entry == Root()) {
		fError = "the package root has no attributes of its own";
		return false;
	}
	if (command == "attr") {
		// attr PATH NAME TYPE TEXT...
		uint64_t type;
		EntryAttribute attribute;
		if (count < 4 || !Number(words[3], &type, 0)
			|| type > 0xFFFFFFFF || !Rest(rests, 4, &attribute.data)) {
			// A more exact message from one of the failed steps is kept.
			if (fError.empty())
				fError = "expected attr PATH NAME TYPE [TEXT...]";
			return false;
		}
		if (words[2].empty() || words[2].find('\0') != std::string::npos) {
			fError = "bad attribute name";
			return false;
		}
		attribute.name = words[2];
		attribute.type = (uint32_t)type;
		entry->attributes.push_back(attribute);
		return true;
	}
	if (command == "time") {
		// time PATH MTIME [ATIME [CRTIME]]
		if (!Needs(words, 3, 5))
			return false;
		// In the order of the words on the line: word i goes to times[i - 2], so the limit of 5
		// words keeps the index at 2 or below.
		Time* times[] = { &entry->modifiedTime, &entry->accessTime,
			&entry->creationTime };
		for (size_t i = 2; i < count; i++) {
			if (!parse_time(words[i], times[i - 2])) {
				fError = "bad time \"" + words[i] + "\" (SECONDS[.NANOS], "
					"below 2^32)";
				return false;
			}
		}
		return true;
	}
	if (!Needs(words, 4, 4))
		return false;
	entry->user = words[2];
	entry->group = words[3];
	return true;
}

// Lends info to ParseOwnLine for the length of the load and takes the pointer back afterwards,
// whether or not the load worked. After a failure, info may hold the fields of the lines before
// the bad one.
bool SourceTree::LoadDescription(const std::string& path, PackageInfo* info,
	std::string* error)
{
	fInfo = info;
	bool loaded = LoadDescriptionFile(path, error);
	fInfo = nullptr;
	return loaded;
}

}	// namespace kpar
