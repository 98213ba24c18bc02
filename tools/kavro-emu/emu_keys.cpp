/*
 * Turns key descriptions and raw terminal bytes into EFI key strokes. emu_parse_keys first tries
 * the sequence as a list of key names, then as text with bracketed names in it; both ways look
 * names up in the table that named_keys builds once. emu_terminal_key takes one key at a time off
 * the front of a buffer and returns the bytes used, so its caller removes them and calls again.
 */
#include "emu_keys.h"

#include <ctype.h>
#include <stdlib.h>

#include <map>
#include <sstream>

namespace {

EFI_INPUT_KEY
scan(UINT16 code)
{
	EFI_INPUT_KEY key = {};
	key.ScanCode = code;
	return key;
}


EFI_INPUT_KEY
character(CHAR16 code)
{
	EFI_INPUT_KEY key = {};
	key.UnicodeChar = code;
	return key;
}


// what a byte typed or sent on the serial line is to the console
EFI_INPUT_KEY
byte_key(unsigned char byte)
{
	// Line feed and 0x7f become the codes that the ENTER and BACKSPACE names produce.
	if (byte == '\n')
		byte = '\r';
	else if (byte == 0x7f)
		byte = 0x08;
	if (byte == 0x1b)
		return scan(SCAN_ESC);
	return character(byte);
}


const std::map<std::string, EFI_INPUT_KEY>&
named_keys()
{
	// Filled on the first call and reused afterwards. The map is ordered, so emu_key_names lists
	// the names sorted.
	static std::map<std::string, EFI_INPUT_KEY> keys;
	if (!keys.empty())
		return keys;
	keys = {
		{ "ESC", scan(SCAN_ESC) }, { "ENTER", character('\r') },
		{ "SPACE", character(' ') }, { "TAB", character('\t') },
		{ "BACKSPACE", character(0x08) }, { "UP", scan(SCAN_UP) },
		{ "DOWN", scan(SCAN_DOWN) }, { "RIGHT", scan(SCAN_RIGHT) },
		{ "LEFT", scan(SCAN_LEFT) }, { "HOME", scan(SCAN_HOME) },
		{ "END", scan(SCAN_END) }, { "INSERT", scan(SCAN_INSERT) },
		{ "DELETE", scan(SCAN_DELETE) }, { "PGUP", scan(SCAN_PAGE_UP) },
		{ "PGDN", scan(SCAN_PAGE_DOWN) }, { "LT", character('<') },
	};
	// Relies on consecutive scan codes: F3 is SCAN_F1 + 2.
	for (int i = 1; i <= 10; i++)
		keys["F" + std::to_string(i)] = scan(SCAN_F1 + i - 1);
	// CTRL-C becomes 3; CTRL-M becomes 13, the same key as ENTER.
	for (char letter = 'A'; letter <= 'Z'; letter++)
		keys[std::string("CTRL-") + letter] = character(letter - 'A' + 1);
	return keys;
}


// NAME or NAME*N; false when it is not a known key
bool
named(const std::string& token, std::vector<EFI_INPUT_KEY>& keys)
{
	std::string name = token;
	unsigned long count = 1;
	size_t star = token.find('*');
	if (star != std::string::npos) {
		name = token.substr(0, star);
		std::string digits = token.substr(star + 1);
		// Six digits cap the count at 999999, which bounds the insert below. A count of 0 is valid
		// and adds no key.
		if (digits.empty() || digits.size() > 6
			|| digits.find_first_not_of("0123456789") != std::string::npos)
			return false;
		count = strtoul(digits.c_str(), nullptr, 10);
	}
	auto found = named_keys().find(name);
	if (found == named_keys().end())
		return false;
	keys.insert(keys.end(), count, found->second);
	return true;
}


bool
text(const std::string& sequence, const std::string& part,
	std::vector<EFI_INPUT_KEY>& keys, std::string& _error)
{
	if (part.find('<') != std::string::npos) {
		_error = "stray '<' in key sequence '" + sequence + "' (write <LT>)";
		return false;
	}
	// Unsigned, so that bytes from 0x80 up are not sign-extended. Each byte becomes a key of its
	// own, even within a multi-byte character.
	for (unsigned char byte : part)
		keys.push_back(byte_key(byte));
	return true;
}


bool
bracketed(const std::string& inner, std::vector<EFI_INPUT_KEY>& keys,
	std::string& _error)
{
	if (inner.compare(0, 5, "WAIT:") == 0) {
		char* end = nullptr;
		double seconds = strtod(inner.c_str() + 5, &end);
		// strtod stops at once on an empty number and leaves end at the terminator, hence the size
		// test. The negated comparison rejects NaN along with negative values.
		if (inner.size() == 5 || *end != '\0' || !(seconds >= 0)) {
			_error = "bad pause <" + inner + ">";
			return false;
		}
		// A pause is checked for form but adds no key.
		return true;
	}
	if (!named(inner, keys)) {
		_error = "unknown key <" + inner + ">; known keys: " + emu_key_names();
		return false;
	}
	return true;
}

}	// namespace


std::string
emu_key_names()
{
	std::string names;
	for (const auto& entry : named_keys())
		names += (names.empty() ? "" : " ") + entry.first;
	return names;
}


bool
emu_parse_keys(const std::string& sequence, std::vector<EFI_INPUT_KEY>& keys,
	std::string& _error)
{
	std::vector<std::string> tokens;
	std::istringstream words(sequence);
	for (std::string word; words >> word;)
		tokens.push_back(word);
	// "DOWN DOWN ENTER" gives three keys, while "DOWN now" is typed as eight characters because
	// one word is no name. The names are gathered apart, so a failed attempt leaves keys
	// untouched.
	if (!tokens.empty() && sequence.find('<') == std::string::npos) {
		std::vector<EFI_INPUT_KEY> names;
		bool allNames = true;
		for (const std::string& token : tokens)
			allNames = allNames && named(token, names);
		if (allNames) {
			keys.insert(keys.end(), names.begin(), names.end());
			return true;
		}
	}

	size_t position = 0;
	while (true) {
		size_t open = sequence.find('<', position);
		size_t close = open == std::string::npos ? std::string::npos
			: sequence.find('>', open);
		// A bracket counts only if no second '<' comes before its '>'. "<A<B>" fails this test and
		// reaches text(), which reports the stray '<'.
		if (open != std::string::npos && close != std::string::npos
			&& sequence.find('<', open + 1) > close) {
			// Text before the bracket is added first, to keep the typing order. When a later part
			// is bad, keys still holds what came before it.
			if (!text(sequence, sequence.substr(position, open - position),
					keys, _error)
				|| !bracketed(sequence.substr(open + 1, close - open - 1),
					keys, _error))
				return false;
			position = close + 1;
			continue;
		}
		// no more brackets, or a '<' that opens none: text (stray '<')
		return text(sequence, sequence.substr(position), keys, _error);
	}
}


size_t
emu_terminal_key(const std::string& input, bool moreMayFollow,
	EFI_INPUT_KEY& _key)
{
	if (input.empty())
		return 0;
	unsigned char first = input[0];
	if (first != 0x1b) {
		_key = byte_key(first);
		return 1;
	}
	if (input.size() == 1) {
		if (moreMayFollow)
			return 0;
		_key = scan(SCAN_ESC);
		return 1;
	}
	char introducer = input[1];
	// Only the ESC is taken; the byte after it is read as a key by the next call.
	if (introducer != '[' && introducer != 'O') {
		_key = scan(SCAN_ESC);
		return 1;
	}

	// ESC [ parameters final, or ESC O final
	size_t end = 2;
	while (end < input.size() && (isdigit((unsigned char)input[end])
			|| input[end] == ';'))
		end++;
	// When nothing more can come, an unfinished sequence counts as a plain ESC, and its remaining
	// bytes are left as ordinary characters.
	if (end == input.size())
		return moreMayFollow ? 0 : (_key = scan(SCAN_ESC), 1);

	// For ESC [ 3 ~ the parameter is "3" and the final '~', which gives DELETE and 4 bytes used.
	// Letter finals ignore the parameter, so ESC [ 1 ; 5 A is still UP.
	std::string parameter = input.substr(2, end - 2);
	char final = input[end];
	static const std::map<char, UINT16> kFinals = {
		{ 'A', SCAN_UP }, { 'B', SCAN_DOWN }, { 'C', SCAN_RIGHT },
		{ 'D', SCAN_LEFT }, { 'H', SCAN_HOME }, { 'F', SCAN_END },
		{ 'P', SCAN_F1 }, { 'Q', SCAN_F2 }, { 'R', SCAN_F3 },
		{ 'S', SCAN_F4 },
	};
	static const std::map<std::string, UINT16> kTilde = {
		{ "1", SCAN_HOME }, { "2", SCAN_INSERT }, { "3", SCAN_DELETE },
		{ "4", SCAN_END }, { "5", SCAN_PAGE_UP }, { "6", SCAN_PAGE_DOWN },
		{ "7", SCAN_HOME }, { "8", SCAN_END }, { "15", SCAN_F5 },
		{ "17", SCAN_F6 }, { "18", SCAN_F7 }, { "19", SCAN_F8 },
		{ "20", SCAN_F9 }, { "21", SCAN_F10 },
	};
	_key = EFI_INPUT_KEY{};
	if (final == '~') {
		auto found = kTilde.find(parameter);
		if (found != kTilde.end())
			_key.ScanCode = found->second;
	} else {
		auto found = kFinals.find(final);
		if (found != kFinals.end())
			_key.ScanCode = found->second;
	}
	// an unknown sequence is swallowed whole: a null key the loader ignores
	return end + 1;
}
