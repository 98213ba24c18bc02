/*
 * Builds JSON text, walking a string one UTF-8 sequence at a time and escaping the bytes that
 * cannot stand as they are.
 */
#include "inspect_json.h"

#include <stdio.h>

#include "inspect_text.h"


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
		// Longer sequences are copied whole, so the escapes below see single-byte characters only.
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
