/*
 * The words of a description file line, shared by mkyfs and mkkpar: blanks
 * separate words, '#' starts a comment, a backslash escapes the next
 * character, \xHH gives a byte and \n a line feed.
 */
#ifndef KAVRO_TOOLS_DESCRIPTION_WORDS_H
#define KAVRO_TOOLS_DESCRIPTION_WORDS_H

#include <string>
#include <vector>

namespace hosttree {

// Splits a line into words; `rests` receives, for every word, the raw text
// from that word to the end of the line.
bool split_words(const std::string& line, std::vector<std::string>& words,
	std::vector<std::string>& rests, std::string& error);

// Decodes the escapes of a raw rest of line, keeping its blanks.
bool decode_text(const std::string& raw, std::string& text,
	std::string& error);

// Whether a host file can be opened for reading (the message says why not).
bool is_readable(const std::string& path, std::string* error);

}	// namespace hosttree

#endif	// KAVRO_TOOLS_DESCRIPTION_WORDS_H
