/*
 * Names and link targets from an image as kavro-inspect prints them on its
 * line-oriented outputs: an image must not add lines of its own or send
 * control sequences to the terminal.
 */
#ifndef KAVRO_INSPECT_TEXT_H
#define KAVRO_INSPECT_TEXT_H

#include <string>

// The text with each control character written as an escape: C0 controls
// and DEL as \xHH, C1 controls (U+0080 to U+009F) as \u00HH, bytes that are
// not UTF-8 as \xHH, and the backslash itself as \\, so that every printed
// name reads back to one name. Everything else is kept as it is.
std::string printable(const std::string& text);

// printable for each line of a text of lines (the loader's log, which
// quotes names from the image)
std::string printable_lines(const std::string& text);

// The length of the well-formed UTF-8 sequence at text[i] (1 for ASCII), or
// 0 (overlong forms, surrogates and code points past U+10FFFF included).
size_t utf8_length(const std::string& text, size_t i);

#endif
