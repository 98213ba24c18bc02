/* Reading an entry tree from the host (tree_input.h). */
#include "tree_input.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>

#include "description_words.h"

namespace hosttree {

namespace fs = std::filesystem;

// Answers the reason a name is refused, worded to follow a colon in a message, or an empty string
// for a good name.
std::string entry_name_problem(const std::string& name, size_t maxLength)
{
	if (name.empty())
		return "it is empty";
	if (name == "." || name == "..")
		return "\".\" and \"..\" are reserved";
	if (name.find('/') != std::string::npos)
		return "it contains '/'";
	if (name.find('\0') != std::string::npos)
		return "it contains a NUL byte";
	// The limit is in bytes, so a UTF-8 name may reach it with fewer characters.
	if (name.size() > maxLength) {
		return "it has " + std::to_string(name.size()) + " bytes; at most "
			+ std::to_string(maxLength) + " bytes are allowed";
	}
	return std::string();
}

std::vector<std::string> split_path(const std::string& path)
{
	std::vector<std::string> components;
	size_t position = 0;
	while (position <= path.size()) {
		size_t end = path.find('/', position);
		if (end == std::string::npos)
			end = path.size();
		// Empty components are dropped, so "/a//b/" gives "a" and "b", and "/" gives none.
		if (end > position)
			components.push_back(path.substr(position, end - position));
		position = end + 1;
	}
	return components;
}

bool list_host_directory(const std::string& path,
	std::vector<std::string>* names, std::string* error)
{
	std::error_code listError;
	// The error_code forms do not throw; an error in the middle of the listing ends the loop and
	// is reported below. The iterator leaves out "." and "..".
	for (fs::directory_iterator it(path, listError), end;
			!listError && it != end; it.increment(listError)) {
		names->push_back(it->path().filename().string());
	}
	if (listError) {
		*error = "cannot list " + path + ": " + listError.message();
		return false;
	}
	// Host order is unspecified; sorting gives the same tree order on each run.
	std::sort(names->begin(), names->end());
	return true;
}

bool read_host_link(const std::string& path, std::string* target,
	std::string* error)
{
	std::error_code linkError;
	fs::path linkTarget = fs::read_symlink(path, linkError);
	if (linkError) {
		*error = "cannot read link " + path + ": " + linkError.message();
		return false;
	}
	*target = linkTarget.string();
	return true;
}

bool copied_file_size(const std::string& path, uint64_t* size,
	std::string* error)
{
	struct stat status;
	// stat follows links, so copying a link takes the size of the file it points to.
	if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
		*error = "not a readable file: " + path;
		return false;
	}
	if (!is_readable(path, error))
		return false;
	*size = (uint64_t)status.st_size;
	return true;
}

// The return value tells only whether the source could be examined; the answer itself is in
// *directory.
bool source_is_directory(const std::string& source, bool* directory,
	std::string* error)
{
	struct stat status;
	if (stat(source.c_str(), &status) != 0) {
		*error = "cannot use " + source + ": " + strerror(errno);
		return false;
	}
	*directory = S_ISDIR(status.st_mode);
	return true;
}

std::string quote_name(const std::string& name)
{
	const size_t kShown = 40;
	std::string quoted = "\"";
	for (size_t i = 0; i < name.size() && i < kShown; i++) {
		unsigned char c = (unsigned char)name[i];
		// Control bytes are escaped to keep the message on one line: a line feed shows as \x0A.
		// Bytes from 0x80 up pass unchanged, which leaves UTF-8 readable.
		if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
			char hex[8];
			snprintf(hex, sizeof(hex), "\\x%02X", c);
			quoted += hex;
		} else {
			quoted += (char)c;
		}
	}
	if (name.size() > kShown)
		quoted += "...";
	return quoted + "\"";
}

bool DescriptionFile::Open(const std::string& path, std::string* error)
{
	fPath = path;
	fInput.open(path);
	if (!fInput || stat(path.c_str(), &fStatus) != 0) {
		*error = "cannot read " + path;
		return false;
	}
	return true;
}

// parse must leave its message in the same string that is passed as lineError, since that is what
// gets reported. The first bad line ends the parsing.
bool DescriptionFile::ParseLines(std::string& lineError, std::string* error,
	const std::function<bool(std::vector<std::string>& words,
		const std::vector<std::string>& rests)>& parse)
{
	// host files of "copy" lines are relative to the description
	std::string base = fs::path(fPath).parent_path().string();

	std::string line;
	int lineNumber = 0;
	while (std::getline(fInput, line)) {
		// Blank and comment lines count too, so the number matches what an editor shows.
		lineNumber++;
		std::vector<std::string> words, rests;
		lineError.clear();
		bool ok = split_words(line, words, rests, lineError);
		if (ok && words.empty())
			continue;
		// For a description "conf/tree.txt", the host file "data.bin" becomes "conf/data.bin";
		// absolute paths stay as they are. Only words is changed, not rests. Reading the first
		// character is fine because split_words never yields an empty word.
		if (ok && words[0] == "copy" && words.size() == 3 && !base.empty()
			&& words[2][0] != '/') {
			words[2] = base + "/" + words[2];
		}
		if (!ok || !parse(words, rests)) {
			*error = fPath + ":" + std::to_string(lineNumber) + ": "
				+ lineError;
			return false;
		}
	}
	return true;
}

}	// namespace hosttree
