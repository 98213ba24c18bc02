/*
 * Turns arbitrary bytes into text that fits one terminal line. printable walks its input from
 * front to back and asks utf8_length about each byte of 0x80 or more: a well-formed sequence is
 * copied or escaped as one unit, a byte that starts none is escaped alone, so the walk moves on by
 * at least one byte each time. printable_lines splits at the newlines first, because printable
 * would escape them.
 */
#include "inspect_text.h"

#include <stdint.h>

namespace {

const char kHex[] = "0123456789abcdef";


void append_byte_escape(std::string& out, uint8_t byte)
{
	out += "\\x";
	out += kHex[byte >> 4];
	out += kHex[byte & 0xF];
}


}	// namespace


std::string printable(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		uint8_t byte = text[i];
		if (byte == '\\') {
			out += "\\\\";
			i++;
		} else if (byte < 0x20 || byte == 0x7F) {
			append_byte_escape(out, byte);
			i++;
		} else if (byte < 0x80) {
			out += (char)byte;
			i++;
		} else if (size_t length = utf8_length(text, i)) {
			if (length == 2 && byte == 0xC2 && (uint8_t)text[i + 1] < 0xA0) {
				// a C1 control: U+0080 to U+009F
				out += "\\u00";
				out += kHex[(uint8_t)text[i + 1] >> 4];
				out += kHex[text[i + 1] & 0xF];
			} else {
				out.append(text, i, length);
			}
			i += length;
		} else {
			append_byte_escape(out, byte);
			i++;
		}
	}
	return out;
}


std::string printable_lines(const std::string& text)
{
	std::string out;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			return out + printable(text.substr(start));
		out += printable(text.substr(start, end - start)) + "\n";
		start = end + 1;
	}
	return out;
}


size_t utf8_length(const std::string& text, size_t i)
{
	unsigned char first = text[i];
	size_t length;
	uint32_t value;
	if (first < 0x80)
		return 1;
	// 0xC0 and 0xC1 are left out, as they could only start overlong forms.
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
