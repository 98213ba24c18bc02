/* The words of description file lines (description_words.h). */
#include "description_words.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace hosttree {

bool split_words(const std::string& line, std::vector<std::string>& words,
	std::vector<std::string>& rests, std::string& error)
{
	size_t i = 0;
	while (true) {
		while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
			i++;
		// '#' starts a comment only where a word would begin: "a#b" is one word, and "\#b" gives
		// the word "#b".
		if (i >= line.size() || line[i] == '#')
			return true;
		// Pushed before the word is decoded, so the rest keeps its escapes and any later '#'.
		rests.push_back(line.substr(i));
		std::string word;
		while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
			char c = line[i++];
			if (c != '\\') {
				word += c;
				continue;
			}
			if (i >= line.size()) {
				error = "backslash at the end of the line";
				return false;
			}
			// Every escape adds exactly one byte, so a word is never empty.
			c = line[i++];
			if (c == 'n') {
				word += '\n';
			} else if (c == 'x') {
				if (i + 2 > line.size() || !isxdigit((unsigned char)line[i])
					|| !isxdigit((unsigned char)line[i + 1])) {
					error = "bad \\x escape";
					return false;
				}
				// Exactly two digits are taken: "\x2F41" gives "/41".
				word += (char)strtol(line.substr(i, 2).c_str(), nullptr, 16);
				i += 2;
			} else {
				word += c;
			}
		}
		words.push_back(word);
	}
}


bool decode_text(const std::string& raw, std::string& text,
	std::string& error)
{
	std::string spaced;
	for (char c : raw) {
		if (c == ' ')
			spaced += "\\ ";
		else if (c == '\t')
			spaced += "\\\t";
		else
			spaced += c;
	}
	std::vector<std::string> words, rests;
	if (!split_words(spaced, words, rests, error))
		return false;
	// An empty raw text yields no word and decodes to an empty text without an error.
	text = words.empty() ? std::string() : words[0];
	return true;
}


bool is_readable(const std::string& path, std::string* error)
{
	// A directory can be opened this way too, so copied_file_size and LoadHostTree check for a
	// regular file first.
	int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (file < 0) {
		*error = "cannot read " + path + ": " + strerror(errno);
		return false;
	}
	::close(file);
	return true;
}

}	// namespace hosttree
