/*
 * The commands, answered with the loader's own VFS calls: what they print is
 * what the loader sees.
 */
#include "inspect_commands.h"
#include <loader_libc.h>

#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <set>
#include <utility>
#include <vector>

#include <boot/BootVolume.h>
#include <boot/PackageVolumeInfo.h>
#include <boot/partitions.h>
#include <boot/vfs.h>
#include <host_io.h>

#include "inspect_image.h"
#include "inspect_json.h"
#include "inspect_node_info.h"
#include "inspect_paths.h"
#include "inspect_text.h"

namespace {

// Answers the subcommands that list, read, compare and describe what an image holds, plus one that
// writes a file into it. Most commands turn a path into a referenced node, gather its data,
// release the node and send the result to standard output; cat, hex and cmp share one chunked
// reader that hands bytes to a callback. The two directory walks keep their own stacks and a set
// of visited directories, so loops and great depth do not trap them. A put goes through a second
// partition object opened on the writable image, and a failure asks the image to restore itself.
const char*
text_or_dash(const char* text)
{
	return text != nullptr && text[0] != '\0' ? text : "-";
}


// The volume the first component of path names (a volume or a link of the
// root) and the rest of the path.
status_code
split_volume_path(const std::string& path, std::string* volume,
	std::string* rest)
{
	// "/vol/dir/F.TXT" gives volume "vol" and rest "dir/F.TXT". "/vol" and "/vol/" are refused
	// because they name no file inside the volume, and "//x" because the volume would be empty.
	if (path.empty() || path[0] != '/')
		return V_BAD_VALUE;
	std::string text(path, 1);
	size_t slash = text.find('/');
	if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size())
		return V_BAD_VALUE;
	*volume = text.substr(0, slash);
	*rest = text.substr(slash + 1);
	return V_OK;
}


status_code
write_all(int fd, const std::string& content)
{
	// A write may take fewer bytes than asked, so done advances by what was really written. 150000
	// bytes go out as 65536, 65536 and 18928 when each write is complete; empty content writes
	// nothing and succeeds.
	size_t done = 0;
	while (done < content.size()) {
		size_t chunk = std::min<size_t>(65536, content.size() - done);
		ssize_t written = boot_write(fd, content.data() + done, chunk);
		if (written < 0)
			return boot_errno;
		// A write that takes nothing counts as a failure, since retrying it could loop forever.
		if (written == 0)
			return V_ERROR;
		done += written;
	}
	return V_OK;
}


std::string
join_path(const std::string& directory, const std::string& name)
{
	// A directory that ends in a slash gets no second one: "/" and "vol" give "/vol", "/vol" and
	// "a" give "/vol/a".
	if (!directory.empty() && directory.back() == '/')
		return directory + name;
	return directory + "/" + name;
}


bool
is_dot_entry(const std::string& name)
{
	return name == "." || name == "..";
}


// The names of a directory in the loader's order. A readdir that stops with
// anything but the end of the directory leaves the names got so far and
// answers its status.
status_code
read_names(Directory* directory, std::vector<std::string>* names)
{
	boot_DIR* dir = boot_open_directory(directory, "");
	if (dir == nullptr)
		return boot_errno;
	status_code status = V_OK;
	while (true) {
		// A null entry can mean the end or a failure, and only boot_errno tells which. It is
		// cleared before each call so that a value left by earlier work is not taken for a failed
		// read.
		boot_errno = V_OK;
		boot_dirent* entry = boot_readdir(dir);
		if (entry == nullptr) {
			if (boot_errno != V_ENTRY_NOT_FOUND && boot_errno != V_OK)
				status = boot_errno;
			break;
		}
		names->push_back(entry->d_name);
	}
	boot_closedir(dir);
	return status;
}


// the entry's node without following it, null when it cannot be had
Node*
entry_node(Directory* directory, const std::string& name)
{
	// "." is the directory itself. It gets a reference of its own so that the caller can release
	// it like a node that was looked up.
	if (name == ".") {
		directory->Acquire();
		return directory;
	}
	return inspect_entry_node(directory, name.c_str());
}


std::string
optional_time(bool has, int64_t value)
{
	return has ? time_text(value) : "-";
}


// One JSON object for an entry. Values the volume does not supply become null rather than a
// made-up number, and "target" appears only for links. The name goes in raw, as json_string does
// the quoting; passing it through printable first would change it.
std::string
info_json(const std::string& nameKey, const std::string& name,
	const NodeInfo& info)
{
	std::string json = "{" + json_string(nameKey) + ": " + json_string(name)
		+ ", \"type\": " + json_string(info.TypeName())
		+ ", \"size\": " + json_number(info.size)
		+ ", \"inode\": " + json_unsigned(info.inode)
		+ ", \"mode\": " + (info.hasMode
			? json_string(info.PermissionsText()) : "null")
		+ ", \"modified\": " + (info.hasModified
			? json_string(time_text(info.modified)) : "null")
		+ ", \"created\": " + (info.hasCreated
			? json_string(time_text(info.created)) : "null");
	if (info.IsLink()) {
		json += ", \"target\": " + (info.hasTarget
			? json_string(info.target) : "null");
	}
	return json + "}";
}


// The name must already be printable. It is appended outside the fixed buffer, so a long name is
// not cut at 256 bytes. A null info gives question marks in columns of the same widths, which
// keeps the listing aligned.
std::string
long_line(const std::string& name, const NodeInfo* info)
{
	char line[256];
	if (info == nullptr) {
		boot_snprintf(line, sizeof(line), "?????????? %8s %10s %-20s ", "?",
			"?", "?");
		return line + name + "\n";
	}
	boot_snprintf(line, sizeof(line), "%s %8llu %10lld %-20s ",
		info->ModeText().c_str(), (unsigned long long)info->inode,
		(long long)info->size,
		optional_time(info->hasModified, info->modified).c_str());
	std::string text = line + name;
	if (info->IsLink() && info->hasTarget)
		text += " -> " + printable(info->target);
	return text + "\n";
}


// Directories already walked, by volume (inspect_walk_key) and inode: a
// damaged volume may link a directory into itself or into many places.
typedef std::set<std::pair<std::string, uint64_t>> VisitedSet;

// Records the directory and answers true only the first time. The inode alone is not enough,
// because two volumes can use the same number; the key tells them apart.
bool
first_visit(VisitedSet& visited, const std::string& key, Node* directory)
{
	return visited.insert({ key, directory->Inode() }).second;
}


// A directory a walk has still to enter; it holds one reference.
struct PendingDirectory {
	std::string	path;
	Directory*	directory;
	// Volume part of this directory's entry in the visited set; empty for the start.
	std::string	key;
	bool		start;		// the directory the walk starts at
};


// State shared by the blocks of one ls. With recursive, json collects one object per directory;
// without it, just the entries of the single directory.
struct Listing {
	const InspectOptions&	options;
	VisitedSet				visited;
	std::string				json;
	bool					firstBlock = true;
};


// Lists one directory and appends the directories to enter below it, in
// the order of the listing.
status_code
list_directory(Listing& listing, const PendingDirectory& pending,
	std::vector<PendingDirectory>& children)
{
	const InspectOptions& options = listing.options;
	Directory* directory = pending.directory;
	std::vector<std::string> names;
	status_code status = read_names(directory, &names);

	std::string text;
	std::string json;
	for (const std::string& name : names) {
		Node* node = nullptr;
		// A plain listing prints names only, so it skips the lookup. The other forms need the node
		// for its details or to learn whether it is a directory.
		if (options.longList || options.json || options.recursive)
			node = entry_node(directory, name);
		NodeInfo info;
		if (node != nullptr)
			info = node_info(node);

		if (options.json) {
			if (!json.empty())
				json += ", ";
			// An entry that is listed but cannot be looked up still appears, with a null type, so
			// the output matches what readdir gave.
			json += node != nullptr ? info_json("name", name, info)
				: "{\"name\": " + json_string(name) + ", \"type\": null}";
		} else if (options.longList) {
			text += long_line(printable(name), node != nullptr ? &info
				: nullptr);
		} else {
			text += printable(name) + "\n";
		}

		// "." and ".." are left out, or the walk would turn back on itself. The node was taken
		// without following links, so a link to a directory is not entered either.
		if (node != nullptr && options.recursive && !is_dot_entry(name)
			&& info.IsDirectory()) {
			// The child needs its own reference, because the one from the lookup is dropped at the
			// end of this round.
			node->Acquire();
			children.push_back({ join_path(pending.path, name),
				static_cast<Directory*>(node),
				inspect_walk_key(directory, pending.key, name.c_str()), false });
		}
		if (node != nullptr)
			node->Release();
	}

	if (options.recursive) {
		if (options.json) {
			if (!listing.json.empty())
				listing.json += ",\n ";
			listing.json += "{\"path\": " + json_string(pending.path)
				+ ", \"entries\": [" + json + "]}";
		} else {
			// A blank line separates the blocks, so the first one goes without.
			inspect_print((listing.firstBlock ? "" : "\n")
				+ printable(pending.path) + ":\n" + text);
		}
	} else if (options.json) {
		listing.json += json;
	} else {
		inspect_print(text);
	}
	listing.firstBlock = false;
	// The names read before a failure have been printed by now; the status still tells the caller
	// to stop.
	return status;
}


// Totals for the closing line. The start directory is not counted, and links count as files.
struct TreeWalk {
	VisitedSet	visited;
	uint64_t	directories = 0;
	uint64_t	files = 0;
};


// A directory of the tree being shown, and the entries it has left.
struct TreeLevel {
	Directory*					directory;
	std::string					key;
	std::vector<std::string>	names;
	size_t						next;
	size_t						prefixLength;	// of its lines' prefix
};


// Its entries but "." and "..", into level.names; the status of the read.
status_code
tree_names(TreeLevel& level)
{
	std::vector<std::string> names;
	status_code status = read_names(level.directory, &names);
	for (const std::string& name : names) {
		if (!is_dot_entry(name))
			level.names.push_back(name);
	}
	// next is the index of the entry to show next; the level is finished when it equals
	// names.size().
	level.next = 0;
	return status;
}


// The tree below directory, depth first in the loader's order, without
// recursion: a volume may be deeper than any stack. Each level holds its
// directory; the line prefix grows by four characters a level.
status_code
tree_walk(TreeWalk& walk, Directory* directory)
{
	std::vector<TreeLevel> levels;
	levels.push_back({ directory, "", {}, 0, 0 });
	// Each level releases its directory when it is popped, so the first one needs a reference
	// besides the one the caller keeps.
	directory->Acquire();
	status_code status = tree_names(levels.back());
	std::string prefix;
	while (!levels.empty()) {
		TreeLevel& level = levels.back();
		if (level.next == level.names.size()) {
			level.directory->Release();
			levels.pop_back();
			// Back in the parent, the prefix is cut to the length the parent's lines use: after a
			// level at 8 characters, its parent's lines start at 4 again.
			if (!levels.empty())
				prefix.resize(levels.back().prefixLength);
			continue;
		}
		const std::string name = level.names[level.next++];
		// next has already moved past this entry, so reaching the size means it is the last one
		// and gets the closing branch.
		bool last = level.next == level.names.size();
		std::string line = prefix + (last ? "`-- " : "|-- ")
			+ printable(name);
		Node* node = inspect_entry_node(level.directory, name.c_str());
		if (node == nullptr) {
			inspect_print(line + " [cannot be read]\n");
			// The first failure is kept and the walk goes on, so one bad entry does not hide the
			// rest of the tree.
			status = status == V_OK ? V_ENTRY_NOT_FOUND : status;
			continue;
		}
		NodeInfo info = node_info(node);
		if (info.IsLink() && info.hasTarget)
			line += " -> " + printable(info.target);
		inspect_print(line + "\n");
		if (!info.IsDirectory()) {
			walk.files++;
			node->Release();
			continue;
		}
		// Counted before the visit check, so a directory reached twice adds two to the total
		// though its contents are shown once.
		walk.directories++;
		// The key is computed before the push below: push_back may move the levels, and the level
		// reference must not be used after it.
		std::string key = inspect_walk_key(level.directory, level.key,
			name.c_str());
		const char* indent = last ? "    " : "|   ";
		if (!first_visit(walk.visited, key, node)) {
			inspect_print(prefix + indent + "[already shown]\n");
			node->Release();
			continue;
		}
		prefix += indent;
		// The reference from the lookup passes to the new level, so there is no Release here.
		// prefix has already grown and its size is what the lines of the new level use.
		levels.push_back({ static_cast<Directory*>(node), key, {}, 0,
			prefix.size() });
		status_code namesStatus = tree_names(levels.back());
		if (status == V_OK)
			status = namesStatus;
	}
	return status;
}


// On success the caller owns one reference to the directory. On failure nothing is held and
// *_directory is not set.
status_code
resolve_directory(const std::string& path, Directory** _directory)
{
	Node* node;
	status_code status = inspect_resolve(path, true, &node);
	if (status != V_OK)
		return status;
	if (!BOOT_S_ISDIR(node->Type())) {
		node->Release();
		return V_NOT_A_DIRECTORY;
	}
	*_directory = static_cast<Directory*>(node);
	return V_OK;
}

}	// namespace


// Uses the same stream as inspect_cat, so text and raw file bytes keep their order.
void
inspect_print(const std::string& text)
{
	std::cout << text;
}


status_code
inspect_scan()
{
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		char line[256];
		boot_snprintf(line, sizeof(line), "offset=%lld size=%lld type=",
			(long long)partition->offset, (long long)partition->size);
		// The names are added outside the buffer, which holds just the numbers, so their length
		// does not matter.
		inspect_print(line + printable(text_or_dash(partition->type))
			+ " name=" + printable(text_or_dash(partition->name)) + "\n");
	}
	return V_OK;
}


status_code
inspect_partitions(const InspectOptions& options)
{
	std::string json;
	int index = 0;
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		if (!partition->IsFileSystem())
			continue;
		// Counts from 1 and skips partitions without a file system, so the first mounted one is
		// "/@1" even if others come before it.
		index++;
		if (!options.json) {
			char line[256];
			boot_snprintf(line, sizeof(line), "offset=%lld size=%lld content=",
				(long long)partition->offset, (long long)partition->size);
			inspect_print(line
				+ printable(text_or_dash(partition->content_type)) + "\n");
			continue;
		}

		std::string volumeName;
		// Tells an unknown name, printed as null, from one that is really empty.
		bool named = false;
		if (Directory* volume = inspect_volume_of(partition)) {
			char name[256];
			if (volume->GetName(name, sizeof(name)) == V_OK) {
				volumeName = name;
				named = true;
			}
			volume->Release();
		}
		if (!json.empty())
			json += ",\n ";
		json += "{\"index\": " + json_number(index)
			+ ", \"path\": " + json_string("/@" + std::to_string(index))
			+ ", \"volume\": " + (named ? json_string(volumeName) : "null")
			+ ", \"offset\": " + json_number(partition->offset)
			+ ", \"size\": " + json_number(partition->size)
			+ ", \"content\": " + (partition->content_type != nullptr
				? json_string(partition->content_type) : "null")
			+ ", \"partition_name\": " + (partition->name != nullptr
				? json_string(partition->name) : "null")
			+ "}";
	}
	if (options.json)
		inspect_print("[" + json + "]\n");
	return V_OK;
}


status_code
inspect_ls(const std::string& path, const InspectOptions& options)
{
	Directory* directory;
	status_code status = resolve_directory(path, &directory);
	if (status != V_OK)
		return status;

	// depth first, without recursion: the directories to enter wait on a
	// stack, the next one on top
	Listing listing = { options };
	// The start is recorded up front so that an entry leading back to it is recognised. Its own
	// turn on the stack then skips the check through the start flag, or it would be refused as
	// already listed.
	first_visit(listing.visited, "", directory);
	std::vector<PendingDirectory> pending;
	pending.push_back({ path, directory, "", true });
	while (!pending.empty()) {
		PendingDirectory next = pending.back();
		pending.pop_back();
		// After a failure nothing more is listed, but the loop goes on emptying the stack, because
		// each waiting directory still holds a reference to be released.
		if (status == V_OK && !next.start
			&& !first_visit(listing.visited, next.key, next.directory)) {
			std::cerr << "kavro-inspect: " << printable(next.path)
				<< ": directory already listed, not entered again\n";
		} else if (status == V_OK) {
			std::vector<PendingDirectory> children;
			status = list_directory(listing, next, children);
			// Pushed in reverse: children a, b, c go on as c, b, a, so a is popped next and its
			// whole subtree comes before b.
			pending.insert(pending.end(), children.rbegin(), children.rend());
		}
		next.directory->Release();
	}
	// Printed after a failure too, so the output is still a complete JSON array of what was
	// listed.
	if (options.json)
		inspect_print("[" + listing.json + "]\n");
	return status;
}


status_code
inspect_tree(const std::string& path)
{
	Directory* directory;
	status_code status = resolve_directory(path, &directory);
	if (status != V_OK)
		return status;

	inspect_print(printable(path) + "\n");
	TreeWalk walk;
	first_visit(walk.visited, "", directory);
	status = tree_walk(walk, directory);
	directory->Release();
	inspect_print("\n" + std::to_string(walk.directories)
		+ (walk.directories == 1 ? " directory, " : " directories, ")
		+ std::to_string(walk.files) + (walk.files == 1 ? " file\n" : " files\n"));
	return status;
}


namespace {

// A descriptor of the file path names (links followed), or a status.
int
open_file(const std::string& path)
{
	// The result is a descriptor or a failing status in one int. read_file tells them apart by
	// sign alone, so failing statuses have to be negative.
	Node* node;
	status_code status = inspect_resolve(path, true, &node);
	if (status != V_OK)
		return status;
	if (BOOT_S_ISDIR(node->Type())) {
		node->Release();
		return V_IS_A_DIRECTORY;
	}
	int fd = open_node(node, BOOT_O_RDONLY);
	node->Release();
	return fd;
}


// Reads the file path names in chunks of at most 64 KiB, handing each to
// consume; a status of the read (or of consume) ends it.
template<typename Consume>
status_code
read_file(const std::string& path, Consume consume)
{
	// A directory is refused by open_file, so consume sees the bytes of non-directories only.
	int fd = open_file(path);
	if (fd < 0)
		return fd;
	std::vector<char> buffer(65536);
	status_code status = V_OK;
	while (status == V_OK) {
		ssize_t bytesRead = boot_read(fd, buffer.data(), buffer.size());
		if (bytesRead < 0) {
			status = boot_errno;
			break;
		}
		if (bytesRead == 0)
			break;
		// A status other than V_OK from consume ends the loop, and the descriptor is closed below
		// in that case too.
		status = consume(buffer.data(), (size_t)bytesRead);
	}
	boot_close(fd);
	return status;
}

}	// namespace


status_code
inspect_cat(const std::string& path)
{
	return read_file(path, [](const char* data, size_t size) {
		std::cout.write(data, size);
		return V_OK;
	});
}


status_code
inspect_hex(const std::string& path)
{
	uint64_t offset = 0;
	std::string line;			// the 16 bytes of the line being filled
	std::string previous;		// those of the last line printed
	bool squeezed = false;
	// Prints the collected line, or a single "*" for a run of full lines equal to the last one
	// printed. 48 equal bytes give the line at 00000000, one "*", and then the closing offset
	// 00000030.
	auto flush = [&](bool last) {
		if (line.size() == 16 && line == previous && !last) {
			if (!squeezed)
				inspect_print("*\n");
			squeezed = true;
		} else if (!line.empty()) {
			char text[96];
			// offset already counts the bytes of this line, so its start is found by going back:
			// at offset 32 with 16 bytes collected it is 00000010.
			int length = boot_snprintf(text, sizeof(text), "%08llx ",
				(unsigned long long)(offset - line.size()));
			std::string out(text, length);
			for (size_t i = 0; i < 16; i++) {
				if (i == 8)
					out += ' ';
				if (i < line.size()) {
					boot_snprintf(text, sizeof(text), " %02x",
						(unsigned char)line[i]);
					out += text;
				} else {
					// Missing bytes of a short last line take three blanks each, the width of "
					// %02x", so the text column stays in place.
					out += "   ";
				}
			}
			out += "  |";
			for (unsigned char c : line)
				out += c >= 0x20 && c < 0x7F ? (char)c : '.';
			inspect_print(out + "|\n");
			previous = line;
			squeezed = false;
		}
		line.clear();
	};
	status_code status = read_file(path, [&](const char* data, size_t size) {
		for (size_t i = 0; i < size; i++) {
			line += data[i];
			offset++;
			if (line.size() == 16)
				flush(false);
		}
		return V_OK;
	});
	// After a read failure the unfinished line and the closing offset are left out, so a broken
	// dump does not end like a whole one.
	if (status != V_OK)
		return status;
	flush(true);
	// The closing offset is the file's size: 00000014 for 20 bytes. An empty file prints nothing
	// at all.
	if (offset > 0) {
		char text[32];
		boot_snprintf(text, sizeof(text), "%08llx\n",
			(unsigned long long)offset);
		inspect_print(text);
	}
	return V_OK;
}


status_code
inspect_cmp(const std::string& path, const std::string& localFile,
	bool* _reported)
{
	*_reported = false;
	void* data;
	size_t size;
	// The result is zero or a negated errno value, which is why it is negated again for strerror.
	int readStatus = host_read_file(localFile.c_str(), &data, &size);
	if (readStatus != 0) {
		std::cerr << "kavro-inspect: " << printable(localFile) << ": "
			<< strerror(-readStatus) << "\n";
		*_reported = true;
		return V_ENTRY_NOT_FOUND;
	}
	std::string local((const char*)data, size);
	host_free(data);

	const std::string names = printable(path) + " " + printable(localFile);
	// Bytes found equal in earlier chunks, and so the position in local where the next chunk
	// starts.
	size_t offset = 0;
	bool differ = false;
	status_code status = read_file(path, [&](const char* chunk, size_t length) {
		size_t same = 0;
		while (same < length && offset + same < local.size()
			&& chunk[same] == local[offset + same])
			same++;
		// Stopped inside the chunk: either a byte differs or the host file has run out. "abXd"
		// against a local "abcd" stops at same = 2 and reports byte 3, counted from 1. Six bytes
		// against an equal first four report that the host file ends after 4.
		if (same < length) {
			inspect_print(offset + same < local.size()
				? names + " differ: byte " + std::to_string(offset + same + 1)
					+ "\n"
				: names + " differ: " + printable(localFile) + " ends after "
					+ std::to_string(local.size()) + " bytes\n");
			differ = true;
			// Only stops the reading; differ is what tells this from a real read failure. Both
			// returns are cast because the lambda needs one return type.
			return (status_code)V_ERROR;
		}
		offset += length;
		return (status_code)V_OK;
	});
	if (differ) {
		*_reported = true;
		return V_ERROR;
	}
	if (status != V_OK)
		return status;
	// The whole image file matched but the host file has more bytes, which the callback cannot
	// notice as it gets no further chunk.
	if (offset < local.size()) {
		inspect_print(names + " differ: " + printable(path) + " ends after "
			+ std::to_string(offset) + " bytes\n");
		*_reported = true;
		return V_ERROR;
	}
	return V_OK;
}


status_code
inspect_stat(const std::string& path, const InspectOptions& options)
{
	Node* node;
	// The last link is not followed, so stat describes the link itself and can show its target.
	status_code status = inspect_resolve(path, false, &node);
	if (status != V_OK)
		return status;
	NodeInfo info = node_info(node);
	node->Release();

	if (options.json) {
		inspect_print(info_json("path", path, info) + "\n");
		return V_OK;
	}
	char line[256];
	boot_snprintf(line, sizeof(line),
		"type=%s size=%lld inode=%llu mode=%s modified=%s created=%s",
		info.TypeName(), (long long)info.size, (unsigned long long)info.inode,
		info.PermissionsText().c_str(),
		optional_time(info.hasModified, info.modified).c_str(),
		optional_time(info.hasCreated, info.created).c_str());
	std::string text = line;
	if (info.IsLink() && info.hasTarget)
		text += " target=" + printable(info.target);
	inspect_print(text + "\n");
	return V_OK;
}


status_code
inspect_boot(BootVolume* volume)
{
	if (volume == nullptr)
		return V_ENTRY_NOT_FOUND;

	Directory* root = volume->RootDirectory();
	char name[256];
	if (root->GetName(name, sizeof(name)) != V_OK)
		boot_strlcpy(name, "-", sizeof(name));
	// Stays null when no partition is found for the root, and the offset is then printed as "-".
	boot::Partition* partition = nullptr;
	gRoot->GetPartitionFor(root, &partition);
	const char* stateName = volume->PackagesStateName();
	inspect_print("volume=" + printable(name) + " offset="
		+ (partition != nullptr ? std::to_string(partition->offset) : "-")
		+ " packaged=" + (volume->IsPackaged() ? "yes" : "no") + " state="
		+ printable(text_or_dash(stateName)) + "\n");

	if (PackageVolumeInfo* info = volume->GetPackageVolumeInfo()) {
		for (PackageVolumeState* state = info->States().First();
				state != nullptr; state = info->States().GetNext(state)) {
			inspect_print("state=" + printable(text_or_dash(state->Name()))
				+ " package=" + printable(text_or_dash(state->SystemPackage()))
				+ "\n");
		}
	}
	return V_OK;
}


status_code
inspect_readlink(const std::string& path)
{
	Node* node;
	status_code status = inspect_resolve(path, false, &node);
	if (status != V_OK)
		return status;

	char target[1024];
	status = node->ReadLink(target, sizeof(target));
	node->Release();
	if (status != V_OK)
		return status;

	inspect_print(printable(target) + "\n");
	return V_OK;
}


// Setting *_reported tells the caller that the user has had a message, so the returned status need
// not be printed again.
void
put_problem(const std::string& what, const std::string& text,
	bool* _reported)
{
	std::cerr << "kavro-inspect: " << printable(what) << ": " << text << "\n";
	*_reported = true;
}


status_code
inspect_put(const std::string& image, const std::string& path,
	const std::string& localFile, bool* _reported)
{
	*_reported = false;
	std::string volumeName;
	std::string rest;
	status_code status = split_volume_path(path, &volumeName, &rest);
	if (status != V_OK)
		return status;

	void* data;
	size_t size;
	// The host file is read before the image is opened for writing, so an unreadable one leaves
	// the image untouched.
	int readStatus = host_read_file(localFile.c_str(), &data, &size);
	if (readStatus != 0) {
		put_problem(localFile, strerror(-readStatus), _reported);
		return V_ENTRY_NOT_FOUND;
	}
	std::string content((const char*)data, size);
	host_free(data);

	// the partition of the volume, as the loader found it (@N: the N-th)
	boot::Partition* found = nullptr;
	// At most six digits after the "@", so atoi cannot overflow. Other names, such as "@" alone or
	// "@12a", are looked up as volume names.
	if (volumeName.size() > 1 && volumeName[0] == '@'
		&& volumeName.size() <= 7
		&& volumeName.find_first_not_of("0123456789", 1) == std::string::npos) {
		found = inspect_partition_at(atoi(volumeName.c_str() + 1));
	} else {
		Node* volume = gRoot->LookupDontTraverse(volumeName.c_str());
		if (volume != nullptr) {
			if (gRoot->GetPartitionFor(static_cast<Directory*>(volume), &found)
					!= V_OK)
				found = nullptr;
			volume->Release();
		}
	}
	if (found == nullptr)
		return V_ENTRY_NOT_FOUND;
	// Writing goes through the FAT module only; a volume of another file system is answered as
	// read-only before the image is opened.
	if (found->ModuleName() == nullptr
		|| boot_strcmp(found->ModuleName(), "file_systems/dosfs/v1") != 0)
		return V_READ_ONLY_DEVICE;

	// the same partition once more, on the writable image
	InspectImage* disk = new InspectImage(image);
	if (!disk->IsOpen()) {
		disk->Release();
		return V_PERMISSION_DENIED;
	}
	// one reference of our own, for Restore after the partition is gone
	disk->Acquire();
	int diskFD = open_node(disk, BOOT_O_RDWR);
	disk->Release();
	if (diskFD < 0) {
		disk->Release();
		return diskFD;
	}
	boot::Partition* partition = new boot::Partition(diskFD);
	boot_close(diskFD);
	// The new partition must cover the same bytes as the one the loader found, or the FAT code
	// would read and write at the wrong place.
	partition->offset = found->offset;
	partition->size = found->size;
	partition->block_size = found->block_size;

	Directory* root = nullptr;
	bool created = false;
	status = gFATFileSystemModule.get_file_system(partition, &root);
	if (status == V_OK) {
		// BOOT_O_EXCL makes an existing file an error, so put does not overwrite one.
		int fd = open_from(root, rest.c_str(),
			BOOT_O_WRONLY | BOOT_O_CREAT | BOOT_O_EXCL, 0644);
		if (fd < 0) {
			status = fd;
		} else {
			// From here on a failure comes from writing the content, not from making the entry,
			// and the message about 8.3 names no longer applies.
			created = true;
			status = write_all(fd, content);
			boot_close(fd);
		}
		root->Release();
	}
	partition->Release();

	if (status == V_NOT_SUPPORTED && !created) {
		// "dir/a.txt" gives "a.txt". Without a slash rfind answers npos, and adding 1 wraps to 0,
		// so the whole of rest is taken.
		std::string name = rest.substr(rest.rfind('/') + 1);
		put_problem(path, "'" + printable(name) + "' is not an 8.3 name: put "
			"creates 1 to 8 characters, optionally a dot and 1 to 3 more, of "
			"A-Z, 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { } ~ (no lower case)",
			_reported);
	}
	// a file written only in part, or an entry made for nothing, is not
	// left behind: the image gets its bytes back
	if (status != V_OK && !disk->Restore()) {
		put_problem(image, "the write failed and the image could not be put "
			"back as it was: " + std::string(boot_strerror(status)),
			_reported);
	}
	disk->Release();
	return status;
}
