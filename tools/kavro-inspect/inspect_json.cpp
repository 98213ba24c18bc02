/*
 * Turns byte strings and integers into JSON text. json_string() advances by one UTF-8 sequence at
 * a time and relies on utf8_length() to tell text it may copy from stray bytes it must escape.
 */
#include "inspect_json.h"

#include <stdio.h>

namespace {

// the length of the valid UTF-8 sequence at text[i], or 0
size_t utf8_length(const std::string& text, size_t i)
{
	unsigned char first = text[i];
	size_t length;
	uint32_t value;
	if (first < 0x80)
		return 1;
	// 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences begin at 0xC2.
	if (first >= 0xC2 && first <= 0xDF) {
		length = 2;
		value = first & 0x1F;
	} else if (first >= 0xE0 && first <= 0xEF) {
		length = 3;
		value = first & 0x0F;
	} else if (first >= 0xF0 && first <= 0xF4) {
		length = 4;
		value = first & 0x07;
	} else {
		return 0;
	}
	// A sequence cut off by the end of the text is refused before its bytes are read.
	if (text.size() - i < length)
		return 0;
	for (size_t k = 1; k < length; k++) {
		unsigned char next = text[i + k];
		if ((next & 0xC0) != 0x80)
			return 0;
		value = (value << 6) | (next & 0x3F);
	}
	// no overlong forms, no surrogates, nothing past U+10FFFF
	if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)
		|| (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
		return 0;
	return length;
}

}	// namespace


std::string json_string(const std::string& text)
{
	std::string out = "\"";
	for (size_t i = 0; i < text.size();) {
		unsigned char c = text[i];
		char escape[16];
		size_t length = utf8_length(text, i);
		if (length == 0) {
			snprintf(escape, sizeof(escape), "\\udc%02x", c);
			out += escape;
			i++;
			continue;
		}
		if (length > 1) {
			out.append(text, i, length);
			i += length;
			continue;
		}
		if (c == '"')
			out += "\\\"";
		else if (c == '\\')
			out += "\\\\";
		else if (c == '\n')
			out += "\\n";
		else if (c == '\t')
			out += "\\t";
		else if (c < 0x20 || c == 0x7F) {
			snprintf(escape, sizeof(escape), "\\u%04x", c);
			out += escape;
		} else
			out += (char)c;
		i++;
	}
	return out + "\"";
}


std::string json_number(int64_t value)
{
	return std::to_string(value);
}


std::string json_unsigned(uint64_t value)
{
	return std::to_string(value);
}
