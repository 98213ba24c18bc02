/*
 * Builds a report as a tree and prints it in two formats. Objects and arrays share one list of
 * name and value pairs, in which array items have an empty name. Json() and Text() walk that list
 * recursively and pass the indentation down; both take the plain form of scalars from _Scalar(),
 * while JSON strings go through json_string() for quoting and escapes.
 */
#include "emu_value.h"

#include <stdio.h>

namespace {

std::string
json_string(const std::string& text)
{
	std::string out = "\"";
	for (unsigned char c : text) {
		switch (c) {
			case '"': out += "\\\""; break;
			case '\\': out += "\\\\"; break;
			case '\n': out += "\\n"; break;
			case '\r': out += "\\r"; break;
			case '\t': out += "\\t"; break;
			default:
				if (c < 0x20 || c >= 0x7f) {
					char escaped[8];
					snprintf(escaped, sizeof(escaped), "\\u%04x", c);
					out += escaped;
				} else
					out += (char)c;
		}
	}
	return out + "\"";
}


std::string
spaces(int count)
{
	return std::string(count, ' ');
}

}	// namespace


EmuValue
EmuValue::Bool(bool value)
{
	EmuValue result(kBool);
	result.fBool = value;
	return result;
}


EmuValue
EmuValue::Number(int64_t value)
{
	EmuValue result(kNumber);
	result.fNumber = value;
	return result;
}


EmuValue
EmuValue::String(const std::string& value)
{
	EmuValue result(kString);
	result.fString = value;
	return result;
}


EmuValue
EmuValue::Hex(uint64_t value)
{
	// The # flag adds 0x except for zero, which prints as plain 0; the longest result is 18
	// characters and the NUL.
	char text[24];
	snprintf(text, sizeof(text), "%#llx", (unsigned long long)value);
	return String(text);
}


EmuValue
EmuValue::Object()
{
	return EmuValue(kObject);
}


EmuValue
EmuValue::Array()
{
	return EmuValue(kArray);
}


EmuValue&
EmuValue::Set(const std::string& name, EmuValue value)
{
	(*this)[name] = std::move(value);
	return *this;
}


EmuValue&
EmuValue::Push(EmuValue value)
{
	fItems.emplace_back(std::string(), std::move(value));
	return *this;
}


EmuValue&
EmuValue::operator[](const std::string& name)
{
	for (auto& item : fItems) {
		if (item.first == name)
			return item.second;
	}
	// Adding may move the vector's storage, so a reference returned earlier must not be used after
	// another member is added.
	fItems.emplace_back(name, EmuValue());
	return fItems.back().second;
}


bool
EmuValue::_IsScalar() const
{
	return fKind != kObject && fKind != kArray;
}


std::string
EmuValue::_Scalar() const
{
	switch (fKind) {
		case kNull: return "null";
		case kBool: return fBool ? "true" : "false";
		case kNumber: return std::to_string(fNumber);
		default: return fString;
	}
}


std::string
EmuValue::Json(int indent) const
{
	if (_IsScalar())
		return fKind == kString ? json_string(fString) : _Scalar();
	bool object = fKind == kObject;
	if (fItems.empty())
		return object ? "{}" : "[]";
	// The opening bracket gets no indentation, as the caller has already written the name or the
	// spaces before it.
	std::string out = object ? "{\n" : "[\n";
	for (size_t i = 0; i < fItems.size(); i++) {
		out += spaces(indent + 2);
		if (object)
			out += json_string(fItems[i].first) + ": ";
		out += fItems[i].second.Json(indent + 2);
		out += i + 1 < fItems.size() ? ",\n" : "\n";
	}
	return out + spaces(indent) + (object ? "}" : "]");
}


// Objects: "name: value" lines, nested ones indented below their name;
// arrays: "- " items; texts of several lines go below their name, indented
// and framed by nothing else, as they stand.
std::string
EmuValue::Text(int indent) const
{
	// A scalar has no items, so calling this on one gives an empty text.
	std::string out;
	for (const auto& item : fItems) {
		const EmuValue& value = item.second;
		std::string lead = spaces(indent)
			+ (fKind == kObject ? item.first + ":" : "-");
		if (value.fKind == kString
			&& value.fString.find('\n') != std::string::npos) {
			out += lead + " |\n";
			const std::string& text = value.fString;
			size_t start = 0;
			while (start < text.size()) {
				size_t end = text.find('\n', start);
				if (end == std::string::npos)
					end = text.size();
				out += spaces(indent + 4) + text.substr(start, end - start)
					+ "\n";
				// Skips the newline; a text ending in one gets no extra blank line: for "a\n"
				// start becomes 2, the size, and the loop ends.
				start = end + 1;
			}
		} else if (value._IsScalar()) {
			out += lead + " " + value._Scalar() + "\n";
		} else if (value.fItems.empty()) {
			out += lead + (value.fKind == kObject ? " {}\n" : " []\n");
		} else {
			out += lead + "\n" + value.Text(indent + 2);
		}
	}
	return out;
}
