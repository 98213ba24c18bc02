#include "inspect_extract.h"

#include <loader_libc.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <boot/vfs.h>

#include "inspect_node_info.h"
#include "inspect_paths.h"
#include "inspect_text.h"

namespace {

class Extraction {
public:
	status_code Extract(Node* node, const NodeInfo& info, int parentFD,
		const std::string& name, const std::string& shownPath);

	status_code Status() const { return fStatus; }

private:
	status_code _File(Node* node, const NodeInfo& info, int parentFD,
		const std::string& name, const std::string& shownPath);
	status_code _Link(const NodeInfo& info, int parentFD,
		const std::string& name, const std::string& shownPath);
	status_code _Directory(Directory* directory, const NodeInfo& info,
		int parentFD, const std::string& name, const std::string& shownPath);

	// A directory being filled, with the entries it has left. Each level
	// holds its directory and its host directory open.
	struct Level {
		Directory*					directory;
		NodeInfo					info;
		int							parentFD;
		int							fd;
		std::string					name;
		std::string					shownPath;
		std::string					key;
		bool						existed;
		std::vector<std::string>	names;
		size_t						next;
		std::set<std::string>		seen;
		// the first name extracted for each name in lower case, with what
		// its lookup found (type and inode)
		std::map<std::string, std::pair<std::string,
			std::pair<uint32_t, uint64_t>>>	folded;
	};

	bool _Enter(Directory* directory, const NodeInfo& info, int parentFD,
		const std::string& name, const std::string& shownPath,
		const std::string& key, std::vector<Level>& levels);
	void _Leave(Level& level);
	void _Entry(Level& level, const std::string& childName,
		std::vector<Level>& levels);

	void _Problem(const std::string& path, const std::string& text,
		status_code status);

	// Directories entered so far, by file system and inode, so that a loop in the image cannot
	// recurse without end.
	std::set<std::pair<std::string, uint64_t>>	fVisited;
	// The first failure of the walk; later ones are printed but do not replace it.
	status_code									fStatus = V_OK;
};


// Accepts a single path component only. A slash or ".." would lead out of the parent directory,
// and a zero byte would cut the name short in c_str().
bool safe_name(const std::string& name)
{
	return !name.empty() && name != "." && name != ".."
		&& name.find('/') == std::string::npos
		&& name.find('\0') == std::string::npos;
}


struct timespec to_timespec(int64_t microseconds)
{
	struct timespec time;
	time.tv_sec = microseconds / 1000000;
	time.tv_nsec = (microseconds % 1000000) * 1000;
	// Division rounds toward zero, but tv_nsec must not be negative. For -1500000 the first step
	// gives -1 s and -500000000 ns, which becomes -2 s and 500000000 ns, the same moment.
	if (time.tv_nsec < 0) {
		time.tv_sec--;
		time.tv_nsec += 1000000000;
	}
	return time;
}


// the modification time on the host entry (access time: the same)
void set_times(int parentFD, const std::string& name, const NodeInfo& info)
{
	if (!info.hasModified)
		return;
	struct timespec times[2] = { to_timespec(info.modified),
		to_timespec(info.modified) };
	// Sets the times of a link itself, not of its target. The result is not checked, so unset
	// times do not count as a problem.
	utimensat(parentFD, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}


// permissions without set-user-ID, set-group-ID and sticky bits: an
// image does not get to make privileged files on the host
mode_t host_permissions(const NodeInfo& info, mode_t fallback)
{
	// A mode of 04755 becomes 0755; a node without a mode gets the fallback.
	return info.hasMode ? (mode_t)(info.permissions & 0777) : fallback;
}


std::string join(const std::string& directory, const std::string& name)
{
	return directory.empty() || directory.back() == '/' ? directory + name
		: directory + "/" + name;
}


void Extraction::_Problem(const std::string& path, const std::string& text,
	status_code status)
{
	std::cerr << "kavro-inspect: " << printable(path) << ": " << text << "\n";
	if (fStatus == V_OK)
		fStatus = status;
}


status_code Extraction::Extract(Node* node, const NodeInfo& info, int parentFD,
	const std::string& name, const std::string& shownPath)
{
	if (info.IsDirectory()) {
		return _Directory(static_cast<Directory*>(node), info, parentFD, name,
			shownPath);
	}
	if (info.IsLink())
		return _Link(info, parentFD, name, shownPath);
	return _File(node, info, parentFD, name, shownPath);
}


status_code Extraction::_File(Node* node, const NodeInfo& info, int parentFD,
	const std::string& name, const std::string& shownPath)
{
	// O_EXCL refuses any existing entry, so nothing on the host is overwritten or written through
	// a link. Mode 0600 keeps the file private until its content is complete.
	int fd = openat(parentFD, name.c_str(),
		O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0) {
		_Problem(shownPath, std::string("cannot create on the host: ")
			+ strerror(errno), V_PERMISSION_DENIED);
		return fStatus;
	}

	int source = open_node(node, BOOT_O_RDONLY);
	status_code status = source < 0 ? source : V_OK;
	char buffer[65536];
	while (status == V_OK) {
		ssize_t bytesRead = boot_read(source, buffer, sizeof(buffer));
		if (bytesRead < 0) {
			status = boot_errno;
			break;
		}
		if (bytesRead == 0)
			break;
		// write may take less than asked, so the rest is offered again; an interrupted call is
		// simply repeated.
		for (ssize_t done = 0; done < bytesRead;) {
			ssize_t written = write(fd, buffer + done, bytesRead - done);
			if (written < 0) {
				if (errno == EINTR)
					continue;
				close(fd);
				if (source >= 0)
					boot_close(source);
				unlinkat(parentFD, name.c_str(), 0);
				_Problem(shownPath, std::string("cannot write on the host: ")
					+ strerror(errno), V_IO_ERROR);
				return fStatus;
			}
			done += written;
		}
	}
	if (source >= 0)
		boot_close(source);
	if (status != V_OK) {
		// no file that looks whole but is not
		close(fd);
		unlinkat(parentFD, name.c_str(), 0);
		_Problem(shownPath, boot_strerror(status), status);
		return fStatus;
	}
	// Permissions and times come last: writing the content would change the modification time
	// again.
	fchmod(fd, host_permissions(info, 0644));
	close(fd);
	set_times(parentFD, name, info);
	return V_OK;
}


status_code Extraction::_Link(const NodeInfo& info, int parentFD,
	const std::string& name, const std::string& shownPath)
{
	if (!info.hasTarget) {
		_Problem(shownPath, "the link's target cannot be read", V_IO_ERROR);
		return fStatus;
	}
	// the target is text, kept as it is; it is never followed here
	if (symlinkat(info.target.c_str(), parentFD, name.c_str()) != 0) {
		_Problem(shownPath, std::string("cannot create on the host: ")
			+ strerror(errno), V_PERMISSION_DENIED);
		return fStatus;
	}
	set_times(parentFD, name, info);
	return V_OK;
}


// The tree below directory, depth first, without recursion: a volume may
// be deeper than any stack.
status_code Extraction::_Directory(Directory* directory, const NodeInfo& info,
	int parentFD, const std::string& name, const std::string& shownPath)
{
	std::vector<Level> levels;
	_Enter(directory, info, parentFD, name, shownPath, "", levels);
	while (!levels.empty()) {
		Level& level = levels.back();
		if (level.next == level.names.size()) {
			_Leave(level);
			levels.pop_back();
			continue;
		}
		std::string childName = level.names[level.next++];
		_Entry(level, childName, levels);
	}
	return fStatus;
}


// Creates (or, for DEST itself, opens) the host directory of directory and
// reads its names into a new level; false, reported, when it cannot.
bool Extraction::_Enter(Directory* directory, const NodeInfo& info,
	int parentFD, const std::string& name, const std::string& shownPath,
	const std::string& key, std::vector<Level>& levels)
{
	if (!fVisited.insert({ key, directory->Inode() }).second) {
		_Problem(shownPath, "directory already extracted elsewhere (a loop in "
			"the image?)", V_BAD_DATA);
		return false;
	}

	// an existing directory (DEST itself) is filled, anything else there
	// is left alone
	bool existed = false;
	if (mkdirat(parentFD, name.c_str(), 0700) != 0) {
		if (errno != EEXIST || !levels.empty()) {
			_Problem(shownPath, std::string("cannot create on the host: ")
				+ strerror(errno), V_PERMISSION_DENIED);
			return false;
		}
		existed = true;
	}
	int fd = openat(parentFD, name.c_str(),
		O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		_Problem(shownPath, std::string("cannot open on the host: ")
			+ strerror(errno), V_PERMISSION_DENIED);
		return false;
	}

	boot_DIR* dir = boot_open_directory(directory, "");
	if (dir == nullptr) {
		close(fd);
		_Problem(shownPath, boot_strerror(boot_errno), boot_errno);
		return false;
	}
	std::vector<std::string> names;
	while (true) {
		boot_errno = V_OK;
		boot_dirent* entry = boot_readdir(dir);
		if (entry == nullptr) {
			if (boot_errno != V_ENTRY_NOT_FOUND && boot_errno != V_OK)
				_Problem(shownPath, boot_strerror(boot_errno), boot_errno);
			break;
		}
		names.push_back(entry->d_name);
	}
	boot_closedir(dir);

	directory->Acquire();
	levels.push_back({ directory, info, parentFD, fd, name, shownPath, key,
		existed, std::move(names), 0, {}, {} });
	return true;
}


void Extraction::_Leave(Level& level)
{
	// a directory that was there before keeps its permissions and times
	if (!level.existed)
		fchmod(level.fd, host_permissions(level.info, 0755));
	close(level.fd);
	if (!level.existed)
		set_times(level.parentFD, level.name, level.info);
	level.directory->Release();
}


// One entry of the directory of level: a file or link is written, a
// directory becomes a new level.
void Extraction::_Entry(Level& level, const std::string& childName,
	std::vector<Level>& levels)
{
	if (childName == "." || childName == "..")
		return;
	std::string childPath = join(level.shownPath, childName);
	if (!safe_name(childName)) {
		_Problem(childPath, "name not safe to create on the host, skipped",
			V_BAD_VALUE);
		return;
	}
	if (!level.seen.insert(childName).second) {
		_Problem(childPath, "name listed twice, skipped", V_BAD_DATA);
		return;
	}
	Node* child = inspect_entry_node(level.directory, childName.c_str());
	if (child == nullptr) {
		_Problem(childPath, "listed but cannot be looked up",
			V_ENTRY_NOT_FOUND);
		return;
	}
	NodeInfo childInfo = node_info(child);
	// A file system whose lookups ignore case (FAT) finds the first of two
	// names that differ only in case for both: the second name would get
	// the first one's bytes.
	std::string lower = childName;
	for (char& c : lower)
		c = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
	std::pair<uint32_t, uint64_t> found = { childInfo.type, childInfo.inode };
	auto folded = level.folded.find(lower);
	if (folded != level.folded.end() && folded->second.second == found) {
		child->Release();
		_Problem(childPath, "its lookup finds the entry "
			+ printable(folded->second.first) + " (names that differ only in "
			"case), skipped", V_BAD_DATA);
		return;
	}
	if (folded == level.folded.end())
		level.folded[lower] = { childName, found };
	if (childInfo.IsDirectory()) {
		std::string key = inspect_walk_key(level.directory, level.key,
			childName.c_str());
		int fd = level.fd;
		_Enter(static_cast<Directory*>(child), childInfo, fd, childName,
			childPath, key, levels);
	} else {
		Extract(child, childInfo, level.fd, childName, childPath);
	}
	child->Release();
}

}	// namespace


status_code inspect_extract(const std::string& path, const std::string& dest,
	bool* _reported)
{
	*_reported = false;
	Node* node;
	status_code status = inspect_resolve(path, false, &node);
	if (status != V_OK)
		return status;
	NodeInfo info = node_info(node);

	// DEST's own path is the user's: it is followed as given
	std::string parent = dest;
	std::string name;
	struct stat destStat;
	bool destIsDirectory = stat(dest.c_str(), &destStat) == 0
		&& S_ISDIR(destStat.st_mode);
	// "/boot/docs/a.txt" into the existing directory "out" gives the parent "out" and the name
	// "a.txt".
	if (destIsDirectory && !info.IsDirectory()) {
		// a file or link goes into the directory under its own name
		std::string trimmed = path;
		while (trimmed.size() > 1 && trimmed.back() == '/')
			trimmed.pop_back();
		name = trimmed.substr(trimmed.rfind('/') + 1);
	} else {
		// "out/new/" gives the parent "out" and the name "new"; a bare "new" gets the parent ".",
		// and "/new" gets "/".
		while (parent.size() > 1 && parent.back() == '/')
			parent.pop_back();
		size_t slash = parent.rfind('/');
		if (slash == std::string::npos) {
			name = parent;
			parent = ".";
		} else {
			name = parent.substr(slash + 1);
			parent = slash == 0 ? "/" : parent.substr(0, slash);
		}
	}
	// A destination such as "/" or ".." leaves no usable name, which is accepted only when an
	// existing directory is to be filled from a directory.
	if (!safe_name(name) && !(destIsDirectory && info.IsDirectory())) {
		node->Release();
		return V_BAD_VALUE;
	}

	int parentFD = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (parentFD < 0) {
		node->Release();
		return V_ENTRY_NOT_FOUND;
	}
	if (destIsDirectory && info.IsDirectory() && !safe_name(name)) {
		// "." or "..": the directory itself is the one to fill
		close(parentFD);
		parentFD = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		// mkdirat then finds the directory existing, so _Directory fills it and keeps its
		// permissions and times.
		name = ".";
	}
	Extraction extraction;
	// Failures from here on have been printed by _Problem, which *_reported tells the caller; the
	// earlier returns leave it false.
	status = extraction.Extract(node, info, parentFD, name, path);
	*_reported = status != V_OK;
	close(parentFD);
	node->Release();
	return status;
}
