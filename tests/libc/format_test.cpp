// The printf family's formatting against the host's snprintf.
#include "host_libc.h"
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The returned length and the entire buffer, including the terminator and the bytes behind it, not
// just the visible string.
struct Result {
	int			length;
	std::string	text;
};

// Both sides format into a buffer with canaries behind the given size, so a
// write past the limit shows as a mismatch.
template<typename... Args>
Result
ours(size_t size, const char* format, Args... args)
{
	// For size 5 the buffer has 21 bytes, of which the last 16 must remain '@'. With size 0 the
	// function gets a null pointer and the buffer stays untouched.
	std::vector<char> buffer(size + 16, '@');
	int length = boot_snprintf(size == 0 ? nullptr : buffer.data(), size, format,
		args...);
	// The explicit length keeps the bytes after the terminator, which a plain C string conversion
	// would drop.
	return { length, std::string(buffer.data(), buffer.size()) };
}

template<typename... Args>
Result
host(size_t size, const char* format, Args... args)
{
	std::vector<char> buffer(size + 16, '@');
	int length = host_snprintf(size == 0 ? nullptr : buffer.data(), size,
		format, args...);
	return { length, std::string(buffer.data(), buffer.size()) };
}

// Formats the same arguments on both sides and compares length and buffer. The message names only
// the format; the differing texts come from the assertion.
template<typename... Args>
void
expect_like_host(const char* format, Args... args)
{
	Result mine = ours(128, format, args...);
	Result theirs = host(128, format, args...);
	EXPECT_EQ(mine.length, theirs.length) << "format \"" << format << "\"";
	EXPECT_EQ(mine.text, theirs.text) << "format \"" << format << "\"";
}

// Includes flags that cancel each other: '-' overrides '0', a precision switches off '0' for
// integers, and '+' overrides the space. Precision 0 prints no digits for the value 0, except that
// "%#.0o" still gives "0".
const char* const kIntFormats[] = {
	"%d", "%i", "%u", "%x", "%X", "%o", "%5d", "%-5d|", "%05d", "%+d",
	"% d", "%+ d", "%.3d", "%.0d", "%8.3d", "%-+8.3d|", "%+05d", "% 05d",
	"%-05d|", "%08.3d", "%#x", "%#X", "%#o", "%#.0o", "%#5o", "%.0x",
	"%#.0x", "%#08x", "%-#8x|", "%#.4x", "%.5o", "%#.5o", "%hhd", "%hd",
	"%hhu", "%hu", "%hhx", "%hx", "%+.0d", "%02x", "%04x", "%08x", "%3u",
	"%2d", "%02d", "%+u", "% x",
};

// Values around the limits of the narrow types: 128 prints as -128 with "%hhd", and 65536 as 0
// with "%hd". INT_MIN has no positive counterpart in an int.
const int kIntValues[] = {
	0, 1, -1, 7, 8, 42, -42, 127, 128, -128, 255, 256, 4096, 65535, 65536,
	-65536, 123456789, INT_MAX, INT_MIN,
};

TEST(FormatTest, IntConversionsMatchHost)
{
	for (const char* format : kIntFormats) {
		for (int value : kIntValues)
			expect_like_host(format, value);
	}
}

// Every value is passed as long long, so the list relies on long, size_t, ptrdiff_t and intmax_t
// being 64 bits wide as well.
const char* const kLongFormats[] = {
	"%ld", "%li", "%lu", "%lx", "%lX", "%lo", "%#lx", "%lld", "%lli", "%llu",
	"%llx", "%#llo", "%zu", "%zd", "%zx", "%#zx", "%jd", "%ju", "%jx", "%td",
	"%tu", "%tx", "%20ld", "%-20lu|", "%020lx", "%.20ld", "%+ld", "% lld",
	"%-+25lld|", "%#22lo", "%qd",
};

// Values that change when cut to 32 bits: 4294967296 would print as 0.
const long long kLongValues[] = {
	0, 1, -1, 4294967295LL, 4294967296LL, -4294967296LL, 0x7fffffffffffLL,
	LLONG_MAX, LLONG_MIN, (long long)0xffffffff80000000ULL,
};

TEST(FormatTest, WideIntegerConversionsMatchHost)
{
	for (const char* format : kLongFormats) {
		for (long long value : kLongValues)
			expect_like_host(format, value);
	}
}

// Each string is passed twice for the format with two directives; the others ignore the surplus
// argument. The bytes above 0x7f show whether characters are handled without sign trouble.
TEST(FormatTest, StringAndCharacterConversionsMatchHost)
{
	const char* const formats[] = {
		"%s", "%10s", "%-10s|", "%.3s", "%10.3s", "%-10.3s|", "%.0s",
		"%.10s", "%1s", "<%s>%s", "%20.15s",
	};
	const char* const strings[] = {
		"", "a", "hello", "hello world and more", "\xe9t\xe9",
	};
	for (const char* format : formats) {
		for (const char* string : strings)
			expect_like_host(format, string, string);
	}

	const char* const charFormats[] = { "%c", "%3c", "%-3c|", "[%c%c]" };
	// "%c" converts its argument to unsigned char, so -1 comes out as byte 0xff.
	const int chars[] = { 'a', 'Z', ' ', '%', 0x7f, 0xe9, -1 };
	for (const char* format : charFormats) {
		for (int c : chars)
			expect_like_host(format, c, c);
	}
}

// Standard C leaves a null "%s" argument undefined, so the host's behaviour is the only reference,
// also for precisions too short for its replacement text.
TEST(FormatTest, NullStringMatchesHost)
{
	const char* null = nullptr;
	for (const char* format : { "%s", "%10s", "%-8s|", "%.6s", "%.3s" })
		expect_like_host(format, null);
}

TEST(FormatTest, PointersMatchHost)
{
	int local = 0;
	void* const pointers[] = {
		nullptr, (void*)0x1, (void*)0x1234, &local,
		(void*)0xffffffff80000000ULL, (void*)UINTPTR_MAX,
	};
	for (const char* format : { "%p", "%20p", "%-20p|", "<%p>" }) {
		for (void* pointer : pointers)
			expect_like_host(format, pointer);
	}
}

TEST(FormatTest, StarWidthAndPrecisionMatchHost)
{
	// A negative width means left-justified with the absolute value, a negative precision counts
	// as not given. For width 1 the halved precision is 0, so the value 0 prints no digits, only
	// padding.
	for (int width : { -12, -1, 0, 1, 5, 12 }) {
		for (int value : { 0, 42, -42 }) {
			expect_like_host("%*d|", width, value);
			expect_like_host("%-*d|", width, value);
			expect_like_host("%0*x|", width, value);
			expect_like_host("%.*d|", width, value);
			expect_like_host("%*.*d|", width, width / 2, value);
		}
		expect_like_host("%*s|", width, "text");
		expect_like_host("%.*s|", width, "a longer text");
		expect_like_host("%*.*s|", width, width, "a longer text");
	}
}

TEST(FormatTest, PercentAndMixedFormatsMatchHost)
{
	expect_like_host("100%%");
	expect_like_host("%%d %% %%|");
	expect_like_host("plain text without directives");
	expect_like_host("[%3u] partition type: %s\n", 7u, "EFI system");
	expect_like_host("%s:%d: %s\n", "src/file.cpp", 123, "Bad data");
	expect_like_host("%lu - %lu  %lu%%", 10ul, 33ul, 45ul);
	expect_like_host("maximum boot loader heap usage: %zu, currently used: %zu\n",
		(size_t)123456, (size_t)7890);
	expect_like_host("%02x:%02x:%02x %#zx %lld %c", 1, 0xab, 0x100,
		(size_t)0xdeadbeef, -5LL, 'q');
}

TEST(FormatTest, TruncationMatchesHost)
{
	// The first text has 14 characters and the second 29. That length is returned whatever the
	// size, while at most size - 1 characters and a terminator are stored.
	const size_t sizes[] = { 0, 1, 2, 5, 11, 12, 13, 100 };
	for (size_t size : sizes) {
		Result mine = ours(size, "hello %d %s", 42, "world");
		Result theirs = host(size, "hello %d %s", 42, "world");
		EXPECT_EQ(mine.length, theirs.length) << "size " << size;
		EXPECT_EQ(mine.text, theirs.text) << "size " << size;

		mine = ours(size, "%-20s|%08x", "padding", 0xbeef);
		theirs = host(size, "%-20s|%08x", "padding", 0xbeef);
		EXPECT_EQ(mine.length, theirs.length) << "size " << size;
		EXPECT_EQ(mine.text, theirs.text) << "size " << size;
	}
}

TEST(FormatTest, PrecisionBoundsStringReads)
{
	// not terminated: only the precision may be read (the sanitizer watches)
	char* bytes = new char[4] { 'Y', 'F', 'S', '2' };
	char buffer[16];
	EXPECT_EQ(4, boot_snprintf(buffer, sizeof(buffer), "%.4s", bytes));
	EXPECT_STREQ("YFS2", buffer);
	EXPECT_EQ(2, boot_snprintf(buffer, sizeof(buffer), "%.*s", 2, bytes));
	EXPECT_STREQ("YF", buffer);
	delete[] bytes;
}

// Formats the tests pass through a variable, since the compiler rightly
// complains about them as literals.
int
format_dynamic(char* buffer, size_t size, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	// Goes through the va_list form, so these tests cover that entry point as well.
	int length = boot_vsnprintf(buffer, size, format, args);
	va_end(args);
	return length;
}

TEST(FormatTest, UnsupportedDirectivesKeepArgumentsInStep)
{
	char buffer[64];

	// %n never writes through its pointer
	int count = 123;
	// The directive prints nothing; had it stored the count so far, count would be 2 instead of
	// 123.
	EXPECT_EQ(2, format_dynamic(buffer, sizeof(buffer), "ab%n", &count));
	EXPECT_STREQ("ab", buffer);
	EXPECT_EQ(123, count);

	// floating point other than %g: the directive stays visible, its
	// argument is used up
	format_dynamic(buffer, sizeof(buffer), "%.2f|%Lf|%s", 1.5, 2.5L, "x");
	EXPECT_STREQ("%.2f|%Lf|x", buffer);

	// an unknown conversion takes no argument
	format_dynamic(buffer, sizeof(buffer), "%y|%d", 5);
	EXPECT_STREQ("%y|5", buffer);

	// a format that ends inside a directive
	EXPECT_EQ(4, format_dynamic(buffer, sizeof(buffer), "abc%"));
	EXPECT_STREQ("abc%", buffer);
	format_dynamic(buffer, sizeof(buffer), "x%-08");
	EXPECT_STREQ("x%-08", buffer);
}

TEST(FormatTest, HugeWidthsAreCountedWithoutOverflow)
{
	char buffer[8];
	// The width alone reaches INT_MAX, the largest length that can be returned. The buffer takes
	// seven spaces and the terminator.
	EXPECT_EQ(INT_MAX, format_dynamic(buffer, sizeof(buffer),
		"%2147483647d", 1));
	EXPECT_STREQ("       ", buffer);

	// saturated, not wrapped to a small or negative width
	EXPECT_EQ(INT_MAX, format_dynamic(buffer, sizeof(buffer),
		"%99999999999999d", 1));

	// the total no longer fits the result type
	EXPECT_EQ(-1, format_dynamic(buffer, sizeof(buffer), "%2147483647d%d",
		1, 2));
	// INT_MAX digits plus one more exceed an int, hence -1. The buffer is filled all the same,
	// here with the leading zeros the precision asks for.
	EXPECT_EQ(-1, format_dynamic(buffer, sizeof(buffer), "%.2147483647d%d",
		1, 2));
	EXPECT_STREQ("0000000", buffer);
}

TEST(FormatTest, BufferFormsWriteTheWholeText)
{
	char buffer[64];
	EXPECT_EQ(12, boot_sprintf(buffer, "%s=%#x", "value", 0x1234));
	EXPECT_STREQ("value=0x1234", buffer);

	// a null buffer of size 0 only measures
	EXPECT_EQ(5, boot_snprintf(nullptr, 0, "%d", 12345));
}

}	// namespace


TEST(FormatTest, GeneralFloatingPointMatchesTheHost)
{
	// Chosen around the switch between notations: with six digits 999999.5 rounds up to 1e+06,
	// 0.0001 is still written plainly and 0.00001234 needs an exponent. Negative zero must keep
	// its sign.
	const double values[] = { 0, 64, 0.5, 1.5, 2.5, 100, 1048576, 123456,
		1234567, 999999.5, 0.0001, 0.00001234, 1e20, 3.25e-7, -3.75, 65535.9,
		0.1, 1.0 / 3, 2.0 / 3, 1e100, -0.0, 7e-300 };
	const char* formats[] = { "%g", "%G", "%.3g", "%.10g", "%10g", "%-9g|",
		"%+g", "% g", "%.0g", "size: %g MB" };
	for (const char* format : formats) {
		for (double value : values) {
			// These arrays hide the helper templates of the same names. Only the terminated texts
			// are compared here, not the returned lengths.
			char ours[128];
			char host[128];
			boot_snprintf(ours, sizeof(ours), format, value);
			host_snprintf(host, sizeof(host), format, value);
			EXPECT_STREQ(host, ours) << format << " " << value;
		}
	}
}
