/*
 * Reading an entry tree from the host, shared by mkyfs and mkkpar (their
 * common tree and description words are in entry_tree.h): the names
 * an entry may have, paths, host directories and links, and the line loop of
 * a description file (the words of a line are in description_words.h).
 */
#ifndef KAVRO_TOOLS_TREE_INPUT_H
#define KAVRO_TOOLS_TREE_INPUT_H

#include <stdint.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace hosttree {

// A directory listing hands out names in 256-byte buffers, NUL included, so
// a longer name could be found by lookups but never listed.
const size_t kMaxNameLength = 255;

// Why a name cannot go into a directory (empty, "." or "..", a '/' or NUL in
// it, longer than maxLength bytes), or an empty string when it can.
std::string entry_name_problem(const std::string& name,
	size_t maxLength = kMaxNameLength);

// A name for a message: quoted, escaped, long ones shortened.
std::string quote_name(const std::string& name);

// The components of a '/'-separated path; empty ones are dropped.
std::vector<std::string> split_path(const std::string& path);

// The names in a host directory, sorted so that images come out the same
// whatever order the host lists them in.
bool list_host_directory(const std::string& path,
	std::vector<std::string>* names, std::string* error);

bool read_host_link(const std::string& path, std::string* target,
	std::string* error);

// The size of the host file of a "copy" line, which must be a readable
// regular file.
bool copied_file_size(const std::string& path, uint64_t* size,
	std::string* error);

// Whether SOURCE, as the command line gives it, is a host directory (else it
// is a description file); false when it cannot be used at all.
bool source_is_directory(const std::string& source, bool* directory,
	std::string* error);

// A description file, read a line at a time.
class DescriptionFile {
public:
	// False with the reason in error.
	bool Open(const std::string& path, std::string* error);
	// the description's own status, valid once open
	const struct stat& Status() const { return fStatus; }

	// Hands the words of every line that has some to parse, the host file of
	// a "copy" line made relative to the description. lineError is cleared
	// before each line and holds why a line failed; error then gets it with
	// the file name and line number.
	bool ParseLines(std::string& lineError, std::string* error,
		const std::function<bool(std::vector<std::string>& words,
			const std::vector<std::string>& rests)>& parse);

private:
	std::string		fPath;
	std::ifstream	fInput;
	struct stat		fStatus;
};

}	// namespace hosttree

#endif	// KAVRO_TOOLS_TREE_INPUT_H
