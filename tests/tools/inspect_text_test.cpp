// kavro-inspect's escaping of names from an image on its line outputs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "inspect_text.h"

namespace {

// the escaped text read back, or false when it is no output of printable
bool read_back(const std::string& text, std::string* _original)
{
	std::string original;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != '\\') {
			original += text[i];
			continue;
		}
		if (i + 1 >= text.size())
			return false;
		char kind = text[++i];
		if (kind == '\\') {
			original += '\\';
			continue;
		}
		size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
		if (digits == 0 || text.size() - i - 1 < digits)
			return false;
		unsigned value = std::stoul(text.substr(i + 1, digits), nullptr, 16);
		i += digits;
		if (kind == 'x') {
			original += (char)value;
		} else {
			original += (char)0xC2;
			original += (char)value;
		}
	}
	*_original = original;
	return true;
}

}	// namespace


TEST(InspectText, ControlCharactersAreEscaped)
{
	struct Case {
		std::string	name;
		std::string	shown;
	} cases[] = {
		{ "plain name.txt", "plain name.txt" },
		{ "line\nfeed", "line\\x0afeed" },
		{ "tab\there", "tab\\x09here" },
		{ "\x1b[31mred", "\\x1b[31mred" },
		{ "del\x7f", "del\\x7f" },
		{ "back\\slash", "back\\\\slash" },
		{ "caf\xc3\xa9", "caf\xc3\xa9" },					// UTF-8 kept
		{ "\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80" },
		{ "c1\xc2\x9b" "csi", "c1\\u009bcsi" },			// U+009B
		{ "nbsp\xc2\xa0", "nbsp\xc2\xa0" },
		{ "lone\x9b", "lone\\x9b" },						// not UTF-8
		{ "cut\xe2\x82", "cut\\xe2\\x82" },
		{ "overlong\xc0\xaf", "overlong\\xc0\\xaf" },
		{ "surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80" },
		{ std::string("nul\0byte", 8), "nul\\x00byte" },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.shown);
		EXPECT_EQ(printable(test.name), test.shown);
	}
}


TEST(InspectText, EachLineOfALogIsEscapedApart)
{
	EXPECT_EQ(printable_lines("mounted \x1b[1mX\nnext\n"),
		"mounted \\x1b[1mX\nnext\n");
	EXPECT_EQ(printable_lines("no end\tmark"), "no end\\x09mark");
	EXPECT_EQ(printable_lines(""), "");
}


// Random names: the output has no control byte and reads back to the name,
// so that no name can pass for another or add a line.
TEST(InspectText, EveryNameReadsBackAndStaysOnOneLine)
{
	std::mt19937 random(20);
	const char kPieces[][5] = { "\n", "\r", "\x1b", "\\", "x", "\xc2\x85",
		"\xc2", "\xe2\x82\xac", "\x80", "\xff", "\\x0a", "\x7f", "/" };
	for (int round = 0; round < 20000; round++) {
		std::string name;
		int length = random() % 12;
		for (int k = 0; k < length; k++) {
			if (random() % 3 == 0)
				name += (char)(random() % 256);
			else
				name += kPieces[random() % (sizeof(kPieces) / sizeof(kPieces[0]))];
		}
		std::string shown = printable(name);
		for (unsigned char c : shown) {
			ASSERT_FALSE(c < 0x20 || c == 0x7F) << "in " << shown;
		}
		for (size_t i = 0; i + 1 < shown.size(); i++) {
			ASSERT_FALSE((unsigned char)shown[i] == 0xC2
				&& (unsigned char)shown[i + 1] < 0xA0) << "C1 in " << shown;
		}
		std::string original;
		ASSERT_TRUE(read_back(shown, &original)) << shown;
		ASSERT_EQ(original, name) << shown;
	}
}
