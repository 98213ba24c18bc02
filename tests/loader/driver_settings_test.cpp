/*
 * Checks the driver settings code from text to tree and back: parsing, lookups by name, and
 * writing a tree out again as lines or in flat form. The tests are mainly tables of short texts
 * that are parsed to a handle, checked and unloaded. Trees are compared through dump, which turns
 * a handle's nested parameters into a single string. Error codes come from parse_status, which
 * calls the internal parser directly, while serialise wraps the writer and checks the length it
 * reports.
 */
#include <boot/driver_settings.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <string.h>

#include <string>
#include <vector>

#include "../../src/system/boot/loader/settings/driver_settings_private.h"
#include "test_environment.h"

namespace {

// a tree as one line: name(value|value){nested nested} ..., "" for an empty
// value
std::string
dump(const driver_parameter* parameters, int32 count)
{
	std::string text;
	for (int32 i = 0; i < count; i++) {
		const driver_parameter& parameter = parameters[i];
		if (i > 0)
			text += ' ';
		text += parameter.name;
		text += '(';
		for (int32 j = 0; j < parameter.value_count; j++) {
			if (j > 0)
				text += '|';
			// An empty value is shown as a pair of quotes, so that a parameter with one empty
			// value, a(""), differs from one without values, a().
			const char* value = parameter.values[j];
			text += value[0] != '\0' ? value : "\"\"";
		}
		text += ')';
		// Braces appear just for blocks with something in them; an empty block dumps like a plain
		// name, so "a {\n}\n" gives a().
		if (parameter.parameter_count > 0) {
			text += '{';
			text += dump(parameter.parameters, parameter.parameter_count);
			text += '}';
		}
	}
	return text;
}


// The handle must be valid: get_driver_settings gives null for a bad one and the result is used
// unchecked. Callers therefore assert a non-null handle first.
std::string
dump(void* handle)
{
	const driver_settings* settings = get_driver_settings(handle);
	return dump(settings->parameters, settings->parameter_count);
}


// the parser's status for a text (the public calls only give null)
status_code
parse_status(const char* text)
{
	// The + 1 takes the terminating NUL along. The parser gets a writable copy, so the caller's
	// text stays as it is.
	std::vector<char> copy(text, text + boot_strlen(text) + 1);
	driver_settings settings;
	status_code status = parse_driver_settings_text(copy.data(), &settings);
	// After a failed parse there is no tree to free, and settings was never initialised here, so
	// its fields must not be read.
	if (status == V_OK)
		free_driver_parameters(settings.parameters, settings.parameter_count);
	return status;
}


// Puts one leaf inside depth blocks: nested(2) is "level {\nlevel {\nleaf 1\n}\n}\n".
std::string
nested(int depth)
{
	std::string text;
	for (int i = 0; i < depth; i++)
		text += "level {\n";
	text += "leaf 1\n";
	for (int i = 0; i < depth; i++)
		text += "}\n";
	return text;
}


std::string
serialise(void* handle, bool flat)
{
	char buffer[4096];
	// On the way in size is the buffer's capacity, on the way out the length of the text without
	// its NUL.
	ssize_t size = sizeof(buffer);
	EXPECT_EQ(get_driver_settings_string(handle, buffer, &size, flat), V_OK);
	EXPECT_EQ((size_t)size, boot_strlen(buffer));
	return buffer;
}


class DriverSettings : public ::testing::Test {
protected:
	// gtest builds a new fixture for every test, so this environment is set up before the test
	// body and outlives the handles used in it.
	TestEnvironment	fEnvironment{false};
};

}	// namespace


TEST_F(DriverSettings, TextsParseIntoTrees)
{
	struct Case {
		const char*	text;
		const char*	tree;
	};
	// Some rows differ by a single character. In "a=b=c" the second '=' separates two values, but
	// in "a b c=d" it stays part of the word. A '#' inside a word, as in a#b, starts no comment.
	// "x =" at the end of the text or before a closing brace yields no parameter, while before a
	// newline it yields an empty value.
	const Case cases[] = {
		{ "name=value", "name(value)" },
		{ "name = value", "name(value)" },
		{ "name value", "name(value)" },
		{ "a=b=c", "a(b|c)" },
		{ "a b c=d", "a(b|c=d)" },
		{ "a 1 2; b 3", "a(1|2) b(3)" },
		{ "a 1 2\nb 3", "a(1|2) b(3)" },
		{ "a\tx  \t y \r\n\n\nb", "a(x|y) b()" },
		{ "a", "a()" },
		{ "a;;;b", "a() b()" },
		{ "a \"x y\" 'z \"w\"'", "a(x y|z \"w\")" },
		{ "a \"say \\\"hi\\\"\"", "a(say \"hi\")" },
		{ "a b\\ c d\\\\e", "a(b c|d\\e)" },
		{ "\"quoted name\" 1", "quoted name(1)" },
		{ "a {\nb 1\n}\n", "a(){b(1)}" },
		{ "a 1 {\n\tb 2 3\n\tc { d }\n}\ne 4", "a(1){b(2|3) c(){d()}} e(4)" },
		{ "a {\n}\n", "a()" },
		{ "# comment\n\n  # another\na 1", "a(1)" },
		{ "a 1 # note\nb 2", "a(1) b(2)" },
		{ "a 1 #x", "a(1)" },
		{ "a#b 1", "a#b(1)" },
		{ "x =", "" },
		{ "x = \ny 1", "x(\"\") y(1)" },		// an empty word ends the line
		{ "a {\nx =}\n", "a()" },
		{ "", "" },
		{ "\n\n   \n", "" },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		void* handle = parse_driver_settings_string(c.text);
		ASSERT_NE(handle, nullptr);
		EXPECT_EQ(dump(handle), c.tree);
		EXPECT_EQ(unload_driver_settings(handle), V_OK);
	}
}


TEST_F(DriverSettings, MalformedTextsGiveAStatus)
{
	struct Case {
		std::string	text;
		status_code	status;
	};
	// An open quote or a trailing backslash is bad data; unbalanced braces are a plain error. The
	// nested rows mark the depth limit from both sides: eight blocks parse, the ninth is refused.
	const Case cases[] = {
		{ "a \"open", V_BAD_DATA },
		{ "a 'open\nb 1", V_BAD_DATA },
		{ "a \\", V_BAD_DATA },
		{ "a \"x\\", V_BAD_DATA },
		{ "a {b}", V_ERROR },				// "b}" is one word; never closed
		{ "a {\nb 1\n", V_ERROR },
		{ "}", V_ERROR },
		{ "a 1\n}\n", V_ERROR },
		{ nested(9), V_LINK_LIMIT },
		{ nested(8), V_OK },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(parse_status(c.text.c_str()), c.status);
		void* handle = parse_driver_settings_string(c.text.c_str());
		EXPECT_EQ(handle != nullptr, c.status == V_OK);
		// For the malformed rows the handle is null, which unload_driver_settings answers with
		// V_BAD_VALUE, so no condition is needed.
		unload_driver_settings(handle);
	}
}


TEST_F(DriverSettings, LookupsUseTheLastTopLevelParameter)
{
	void* handle = parse_driver_settings_string(
		"a 1\nflag\nblock {\n\tinner 2\n}\na 3 4\n");
	ASSERT_NE(handle, nullptr);

	// The later "a 3 4" wins over "a 1", and the first of its values is returned.
	EXPECT_STREQ(get_driver_parameter(handle, "a", "fb", "na"), "3");
	EXPECT_STREQ(get_driver_parameter(handle, "flag", "fb", "na"), "na");
	// Parameters inside a block are not searched, and names are case-sensitive, so both this and
	// "A" give the fallback.
	EXPECT_STREQ(get_driver_parameter(handle, "inner", "fb", "na"), "fb");
	EXPECT_STREQ(get_driver_parameter(handle, "A", "fb", "na"), "fb");
	// A block without values of its own counts as having no argument, whatever it contains.
	EXPECT_STREQ(get_driver_parameter(handle, "block", "fb", "na"), "na");
	// The std::string makes this compare characters; two plain pointers would be compared by
	// address.
	EXPECT_EQ(get_driver_parameter(handle, nullptr, "fb", "na"),
		std::string("fb"));
	EXPECT_EQ(unload_driver_settings(handle), V_OK);
}


TEST_F(DriverSettings, BooleanParameters)
{
	struct Case {
		const char*	text;
		bool		fallback;
		bool		noArg;
		bool		expected;
	};
	// fallback and noArg are chosen against the expected answer: with both false, a true can come
	// from the word alone. Where they differ, the result shows which of the two was used.
	const Case cases[] = {
		{ "key Enabled", false, false, true },
		{ "key TRUE", false, false, true },
		{ "key yes", false, false, true },
		{ "key on", false, false, true },
		{ "key enable", false, false, true },
		{ "key 1", false, false, true },
		{ "key Disabled", true, true, false },
		{ "key OFF", true, true, false },
		{ "key no", true, true, false },
		{ "key 0", true, true, false },
		{ "key 2", true, false, true },			// neither: the fallback
		{ "key 2", false, true, false },
		{ "key 01", true, false, true },
		{ "key", false, true, true },			// no value: noArg
		{ "key", true, false, false },
		{ "other 1", true, false, true },		// missing: the fallback
		{ "other 1", false, true, false },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		void* handle = parse_driver_settings_string(c.text);
		ASSERT_NE(handle, nullptr);
		EXPECT_EQ(get_driver_boolean_parameter(handle, "key", c.fallback,
			c.noArg), c.expected);
		unload_driver_settings(handle);
	}
}


TEST_F(DriverSettings, BadHandlesAreRefused)
{
	// Non-null but zeroed memory that no parse call returned, so a check for null alone would not
	// refuse it.
	uint32 notAHandle[8] = {};
	EXPECT_EQ(unload_driver_settings(nullptr), V_BAD_VALUE);
	EXPECT_EQ(unload_driver_settings(notAHandle), V_BAD_VALUE);
	EXPECT_EQ(delete_driver_settings(notAHandle), V_BAD_VALUE);
	EXPECT_EQ(get_driver_settings(notAHandle), nullptr);
	EXPECT_STREQ(get_driver_parameter(notAHandle, "a", "fb", "na"), "fb");
	EXPECT_TRUE(get_driver_boolean_parameter(nullptr, "a", true, false));

	char buffer[16];
	ssize_t size = sizeof(buffer);
	EXPECT_EQ(get_driver_settings_string(notAHandle, buffer, &size, false),
		V_BAD_VALUE);

	// a null text gives an empty handle
	void* handle = parse_driver_settings_string(nullptr);
	ASSERT_NE(handle, nullptr);
	EXPECT_EQ(get_driver_settings(handle)->parameter_count, 0);
	EXPECT_EQ(get_driver_settings_string(handle, nullptr, &size, false),
		V_BAD_VALUE);
	// With no capacity there is no room even for the NUL, so the call is refused, whereas a
	// capacity of 1 gives an overflow status and an empty text.
	size = 0;
	EXPECT_EQ(get_driver_settings_string(handle, buffer, &size, false),
		V_BAD_VALUE);
	EXPECT_EQ(delete_driver_settings(handle), V_OK);
}


TEST_F(DriverSettings, TreesAreWrittenBackAsText)
{
	struct Case {
		const char*	text;
		const char*	lines;
		const char*	flat;
	};
	// The flat form puts " = " before the first value and "; " after a parameter without a block.
	// Nothing follows a closing brace, hence "}d; " in the second row. Values are quoted again
	// where needed, with double quotes even if the source had single ones.
	const Case cases[] = {
		{ "a 1\nb", "a 1\nb\n", "a = 1; b; " },
		{ "a 1 2 {\nb 3\nc\n}\nd", "a 1 2 {\n\tb 3\n\tc\n}\nd\n",
			"a = 1 2 {b = 3; c; }d; " },
		{ "a {\nb {\nc 1\n}\n}", "a {\n\tb {\n\t\tc 1\n\t}\n}\n",
			"a {b {c = 1; }}" },
		{ "a \"x y\" \"q\\\"\" ''", "a \"x y\" \"q\\\"\" \"\"\n",
			"a = \"x y\" \"q\\\"\" \"\"; " },
		{ "", "", "" },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		void* handle = parse_driver_settings_string(c.text);
		ASSERT_NE(handle, nullptr);
		EXPECT_EQ(serialise(handle, false), c.lines);
		EXPECT_EQ(serialise(handle, true), c.flat);
		unload_driver_settings(handle);
	}
}


TEST_F(DriverSettings, WrittenTextParsesToTheSameTree)
{
	const char* const texts[] = {
		"a 1 2; b 3",
		"video {\n\tmode 1024 768 32\n\tenabled\n}\nsafemode on\n",
		"x {\ny {\nz {\nw 1 \"two words\"\n}\n}\nv\n}\nu 'it''s'",
		// strings the parser would read differently unless quoted
		"a b\\ c \"\" \"{\" \"}\" \"#x\" \"'\" \"semi;colon\" \"e=q\"",
		"\"back\\\\slash\" \"tab\\\tin\" \"\\\"lead\"",
		"\"\" empty-name",
		"k 'a=b' c=d",
	};

	for (const char* text : texts) {
		SCOPED_TRACE(text);
		void* handle = parse_driver_settings_string(text);
		ASSERT_NE(handle, nullptr);
		for (bool flat : { false, true }) {
			std::string written = serialise(handle, flat);
			SCOPED_TRACE(written);
			void* again = parse_driver_settings_string(written.c_str());
			ASSERT_NE(again, nullptr);
			// Trees are compared, not texts, because the written text may differ from the source
			// in quoting and spacing.
			EXPECT_EQ(dump(again), dump(handle));
			unload_driver_settings(again);
		}
		unload_driver_settings(handle);
	}
}


TEST_F(DriverSettings, ATooSmallBufferGetsWholePiecesAndTheFullLength)
{
	void* handle = parse_driver_settings_string("abc 1");
	ASSERT_NE(handle, nullptr);

	// "abc" " " "1" "\n": six characters and the NUL
	struct Case {
		ssize_t		size;
		status_code	status;
		const char*	text;
	};
	// A piece is written whole or not at all, and the NUL needs room too: capacity 3 cannot take
	// "abc" and leaves an empty text, capacity 4 just holds it.
	const Case cases[] = {
		{ 1, V_BUFFER_OVERFLOW, "" },
		{ 3, V_BUFFER_OVERFLOW, "" },
		{ 4, V_BUFFER_OVERFLOW, "abc" },
		{ 5, V_BUFFER_OVERFLOW, "abc " },
		{ 6, V_BUFFER_OVERFLOW, "abc 1" },
		{ 7, V_OK, "abc 1\n" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.size);
		char buffer[16];
		// The filler makes a write beyond the stated capacity visible at buffer[c.size], the first
		// byte the call must leave alone. The largest capacity, 7, stays well inside the 16 bytes.
		boot_memset(buffer, 'x', sizeof(buffer));
		ssize_t size = c.size;
		EXPECT_EQ(get_driver_settings_string(handle, buffer, &size, false),
			c.status);
		// The full length is reported even when the text was cut, so a caller can retry with size
		// + 1 bytes, here 7.
		EXPECT_EQ(size, 6);
		EXPECT_STREQ(buffer, c.text);
		EXPECT_EQ(buffer[c.size], 'x');
	}
	unload_driver_settings(handle);
}
