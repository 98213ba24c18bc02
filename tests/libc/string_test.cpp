// String and memory functions against the host's and against plain models.
#include "host_libc.h"
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Runs the loader's string and memory functions next to the host's, or next to simple models and
// written-out results where the exact bytes matter. Comparison results are reduced to their sign
// first, because the C standard fixes only that and not the value. Search results are compared as
// pointers into the same string. For functions that write, the tests also look at the bytes around
// the target, so a write outside the block fails even when the copied text is right.
int
sign(int value)
{
	return (value > 0) - (value < 0);
}

// Bytes such as 0xe9 must compare as unsigned: 0x7f sorts before 0xe9, but a signed char would
// turn that around. The signs next to the letters show which way case is folded: "[" (0x5b) comes
// before "A" folded to 'a' (0x61), but would come after an 'A' (0x41).
const char* const kStrings[] = {
	"", "a", "b", "A", "abc", "abd", "ab", "abcdef", "ABCDEF", "AbCdEf",
	"abc\xe9", "abc\x7f", "\xe9", "z", "Z", "[", "`", "hello world",
	"Hello World", "hello", "_x", "@",
};

TEST(StringTest, ComparisonsMatchHost)
{
	for (const char* a : kStrings) {
		for (const char* b : kStrings) {
			SCOPED_TRACE(std::string("\"") + a + "\" vs \"" + b + "\"");
			EXPECT_EQ(sign(host_strcmp(a, b)), sign(boot_strcmp(a, b)));
			EXPECT_EQ(sign(host_strcasecmp(a, b)), sign(boot_strcasecmp(a, b)));
			// Length 0 makes any two strings equal, and 100 is longer than all of them, so the
			// terminator has to end the comparison.
			for (size_t length : { 0, 1, 2, 3, 4, 100 }) {
				EXPECT_EQ(sign(host_strncmp(a, b, length)),
					sign(boot_strncmp(a, b, length))) << length;
				EXPECT_EQ(sign(host_strncasecmp(a, b, length)),
					sign(boot_strncasecmp(a, b, length))) << length;
			}
			// Includes the terminator of the shorter string and stays inside both: "abc" and
			// "abcdef" are compared over 4 bytes, ending with '\0' against 'd'.
			size_t common = std::min(boot_strlen(a), boot_strlen(b)) + 1;
			EXPECT_EQ(sign(host_memcmp(a, b, common)),
				sign(boot_memcmp(a, b, common)));
		}
	}
}

TEST(StringTest, SearchesMatchHost)
{
	const char* const haystacks[] = {
		"", "a", "abcabc", "hello world", "/boot/system/lib", "aaab",
		"\xe9\xe9x",
	};
	const char* const needles[] = {
		"", "a", "b", "c", "abc", "bca", "world", "lib", "/", "ab", "aab",
		"x", "zz", "hello world!", "\xe9x",
	};
	// The searches convert the value to one byte, so 'a' + 256 has to find 'a'. '\0' finds the
	// terminator.
	const int characters[] = { 'a', 'c', 'o', '/', 'z', '\0', 0xe9, 'a' + 256 };

	for (const char* haystack : haystacks) {
		SCOPED_TRACE(std::string("in \"") + haystack + "\"");
		for (int c : characters) {
			EXPECT_EQ(host_strchr(haystack, c), boot_strchr(haystack, c)) << c;
			EXPECT_EQ(host_strrchr(haystack, c), boot_strrchr(haystack, c)) << c;
			size_t length = boot_strlen(haystack) + 1;
			EXPECT_EQ(host_memchr(haystack, c, length),
				boot_memchr(haystack, c, length)) << c;
			// One byte less leaves out the terminator, so '\0' is no longer found; for the empty
			// string the length is 0.
			EXPECT_EQ(host_memchr(haystack, c, length - 1),
				boot_memchr(haystack, c, length - 1)) << c;
		}
		for (const char* needle : needles) {
			// An empty needle matches at the start. "aab" in "aaab" matches at index 1, after a
			// failed attempt at index 0 that had already matched two characters.
			EXPECT_EQ(host_strstr(haystack, needle), boot_strstr(haystack, needle))
				<< "\"" << needle << "\"";
		}
	}
}

TEST(StringTest, LengthsStopAtTheLimit)
{
	EXPECT_EQ(0u, boot_strlen(""));
	EXPECT_EQ(11u, boot_strlen("hello world"));
	// strnlen must not read past its limit (the sanitizer watches)
	char* bytes = new char[3] { 'a', 'b', 'c' };
	// The array has no terminator, so only the limit can stop the count.
	EXPECT_EQ(3u, boot_strnlen(bytes, 3));
	EXPECT_EQ(2u, boot_strnlen(bytes, 2));
	EXPECT_EQ(0u, boot_strnlen(bytes, 0));
	delete[] bytes;
	EXPECT_EQ(5u, boot_strnlen("hello", 100));
}

// A buffer with canaries around the part a call may use.
struct GuardedBuffer {
	// Puts 8 guard bytes on either side of size usable bytes. With size 0 the pointer from Data()
	// is already at the rear guard, so a single written byte is noticed.
	explicit GuardedBuffer(size_t size, char fill = '#')
		:
		bytes(size + 16, fill),
		size(size)
	{
		std::fill(bytes.begin(), bytes.begin() + 8, '!');
		std::fill(bytes.end() - 8, bytes.end(), '!');
	}

	char* Data() { return bytes.data() + 8; }
	// Built with the length, so that terminators and the bytes behind them are part of the
	// comparison.
	std::string Content() const { return std::string(bytes.data() + 8, size); }
	bool GuardsIntact() const
	{
		return std::string(bytes.begin(), bytes.begin() + 8) == "!!!!!!!!"
			&& std::string(bytes.end() - 8, bytes.end()) == "!!!!!!!!";
	}

	std::vector<char>	bytes;
	size_t				size;
};

TEST(StringTest, StrlcpyTruncatesAndReportsSourceLength)
{
	struct Case {
		const char*	source;
		size_t		size;
		std::string	expected;	// the whole buffer afterwards
	};
	// The expected strings need explicit lengths because of the '\0' inside. The result is 5 for
	// "hello" at each size; a result not below the size tells the caller that the text was cut.
	const Case cases[] = {
		{ "hello", 10, std::string("hello\0####", 10) },
		{ "hello", 6, std::string("hello\0", 6) },
		{ "hello", 5, std::string("hell\0", 5) },
		{ "hello", 1, std::string("\0", 1) },
		{ "hello", 0, "" },
		{ "", 4, std::string("\0###", 4) },
	};
	for (const Case& test : cases) {
		GuardedBuffer buffer(test.size);
		EXPECT_EQ(boot_strlen(test.source),
			boot_strlcpy(buffer.Data(), test.source, test.size)) << test.size;
		EXPECT_EQ(test.expected, buffer.Content()) << test.size;
		EXPECT_TRUE(buffer.GuardsIntact()) << test.size;
	}
}

TEST(StringTest, StrlcatAppendsWithinTheBuffer)
{
	struct Case {
		const char*	initial;	// written at the start of the buffer
		// Counts the terminator where there is one: 3 for "ab", but 4 for "abcd", which is put
		// into the buffer without it.
		size_t		initialBytes;
		const char*	source;
		size_t		size;
		size_t		result;
		std::string	expected;
	};
	// The result is the length that the full text would have had: "ab" and "cdef" give 6, though 5
	// bytes hold only "abcd" and the terminator.
	const Case cases[] = {
		{ "ab", 3, "cd", 8, 4, std::string("abcd\0###", 8) },
		{ "ab", 3, "cdef", 5, 6, std::string("abcd\0", 5) },
		{ "ab", 3, "cd", 3, 4, std::string("ab\0", 3) },
		{ "", 1, "xyz", 2, 3, std::string("x\0", 2) },
		// no terminator inside the buffer: left alone, size + source length
		{ "abcd", 4, "xy", 4, 6, "abcd" },
		{ "abcd", 4, "xy", 0, 2, "" },
	};
	for (const Case& test : cases) {
		GuardedBuffer buffer(test.size);
		// Limited to the buffer size, so with size 0 the setup itself writes nothing.
		boot_memcpy(buffer.Data(), test.initial,
			std::min(test.initialBytes, test.size));
		EXPECT_EQ(test.result, boot_strlcat(buffer.Data(), test.source, test.size))
			<< test.initial << "+" << test.source << " in " << test.size;
		EXPECT_EQ(test.expected, buffer.Content())
			<< test.initial << "+" << test.source << " in " << test.size;
		EXPECT_TRUE(buffer.GuardsIntact());
	}
}

TEST(StringTest, CopiesAndConcatenationsFillAsTheStandardSays)
{
	GuardedBuffer padded(8);
	// The rest of the buffer is filled with zeros, five of them here.
	EXPECT_EQ(padded.Data(), boot_strncpy(padded.Data(), "abc", 8));
	EXPECT_EQ(std::string("abc\0\0\0\0\0", 8), padded.Content());

	GuardedBuffer cut(4);
	// A source longer than the limit leaves the result without a terminator.
	boot_strncpy(cut.Data(), "abcdef", 4);
	EXPECT_EQ("abcd", cut.Content());
	EXPECT_TRUE(cut.GuardsIntact());

	GuardedBuffer untouched(4);
	boot_strncpy(untouched.Data(), "abc", 0);
	EXPECT_EQ("####", untouched.Content());

	GuardedBuffer copy(6);
	EXPECT_EQ(copy.Data(), boot_strcpy(copy.Data(), "hello"));
	EXPECT_EQ(std::string("hello\0", 6), copy.Content());
	EXPECT_TRUE(copy.GuardsIntact());

	GuardedBuffer joined(10);
	boot_strcpy(joined.Data(), "ab");
	EXPECT_EQ(joined.Data(), boot_strcat(joined.Data(), "cd"));
	// The limit counts characters from the source, and the terminator comes on top: 4 + 3 + 1 = 8
	// bytes, leaving two '#'. Adding "xy" below then fills all 10.
	EXPECT_EQ(joined.Data(), boot_strncat(joined.Data(), "efghij", 3));
	EXPECT_EQ(std::string("abcdefg\0##", 10), joined.Content());
	boot_strncat(joined.Data(), "", 5);
	boot_strncat(joined.Data(), "xy", 5);
	EXPECT_EQ(std::string("abcdefgxy\0", 10), joined.Content());
	EXPECT_TRUE(joined.GuardsIntact());
}

// The reference for memmove: copy through a separate buffer.
std::vector<uint8_t>
moved(std::vector<uint8_t> bytes, size_t dest, size_t source, size_t length)
{
	// The source is saved before anything is written, so overlap can't matter. bytes is a copy,
	// and the caller's block stays as it was.
	std::vector<uint8_t> temporary(bytes.begin() + source,
		bytes.begin() + source + length);
	std::copy(temporary.begin(), temporary.end(), bytes.begin() + dest);
	return bytes;
}

std::vector<uint8_t>
pattern(size_t size)
{
	std::vector<uint8_t> bytes(size);
	// Steps of 7 repeat only after 256 bytes, so a copy that is off by a few bytes shows.
	for (size_t i = 0; i < size; i++)
		bytes[i] = (uint8_t)(i * 7 + 1);
	return bytes;
}

TEST(StringTest, MemmoveHandlesEveryOverlap)
{
	// all offsets around the word size, in both directions, short and long
	const size_t kSize = 96;
	// Source and destination each run from 0 to 19, which covers both directions and equal
	// positions. The longest block ends at 19 + 64 = 83, inside the 96 bytes.
	for (size_t length : { 0, 1, 7, 8, 9, 15, 16, 17, 40, 64 }) {
		for (size_t source = 0; source + length <= kSize && source < 20;
				source++) {
			for (size_t dest = 0; dest + length <= kSize && dest < 20; dest++) {
				std::vector<uint8_t> bytes = pattern(kSize);
				// Has to be worked out before boot_memmove() changes bytes.
				std::vector<uint8_t> expected = moved(bytes, dest, source,
					length);
				EXPECT_EQ(bytes.data() + dest, boot_memmove(bytes.data() + dest,
					bytes.data() + source, length));
				ASSERT_EQ(expected, bytes) << "dest " << dest << " source "
					<< source << " length " << length;
			}
		}
	}
}

TEST(StringTest, MemcpyAndMemsetStayInsideTheBlock)
{
	for (size_t length : { 0, 1, 3, 8, 13, 31, 32, 100, 4099 }) {
		for (size_t offset = 0; offset < 9; offset++) {
			std::vector<uint8_t> source = pattern(length + 16);
			std::vector<uint8_t> dest(length + 32, 0xcc);
			// Varies the source position against the destination, so the two are not always
			// equally far from a word boundary.
			for (size_t sourceOffset : { (size_t)0, offset, (size_t)3 }) {
				std::fill(dest.begin(), dest.end(), 0xcc);
				EXPECT_EQ(dest.data() + 8 + offset, boot_memcpy(dest.data() + 8
					+ offset, source.data() + sourceOffset, length));
				for (size_t i = 0; i < dest.size(); i++) {
					bool inside = i >= 8 + offset && i < 8 + offset + length;
					// Maps a destination index back to the source: with offset 3 and sourceOffset
					// 3, byte 11 comes from source[3].
					uint8_t expected = inside
						? source[sourceOffset + i - 8 - offset] : 0xcc;
					ASSERT_EQ(expected, dest[i]) << "memcpy length " << length
						<< " offset " << offset << " byte " << i;
				}
			}

			std::fill(dest.begin(), dest.end(), 0xcc);
			// Only the low byte of the value is used, so 0x1a5 fills with 0xa5.
			EXPECT_EQ(dest.data() + offset,
				boot_memset(dest.data() + offset, 0x1a5, length));
			for (size_t i = 0; i < dest.size(); i++) {
				bool inside = i >= offset && i < offset + length;
				ASSERT_EQ(inside ? 0xa5 : 0xcc, dest[i]) << "memset length "
					<< length << " offset " << offset << " byte " << i;
			}
		}
	}
}

}	// namespace
