// String to integer conversions against the host's.
#include "host_libc.h"
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <climits>
#include <string>

#include <support/status.h>

namespace {

// Feeds the same inputs and bases to the loader's conversions and the host's, then compares value,
// end position and range error. The list mixes signs, white space, prefixes without digits and
// numbers on both sides of the 64-bit limits, also in octal and base 36. Invalid bases, a null end
// pointer and boot_atoi() have tests with fixed results.
const char* const kInputs[] = {
	"0", "1", "-1", "+1", "42", "  42", "\t\n\v\f\r 42", "42abc", "-0",
	"+-1", "--1", " - 1", "", "   ", "abc", "z", "Z", "zz", "0x", "0x1f",
	"0X1F", "-0x1f", "0xg", "0x 1", "017", "08", "0b101", "101", "1e3",
	"9223372036854775807", "9223372036854775808", "-9223372036854775808",
	"-9223372036854775809", "18446744073709551615", "18446744073709551616",
	"-18446744073709551615", "-18446744073709551616",
	"99999999999999999999999999999", "-99999999999999999999999999999",
	"0xffffffffffffffff", "0x10000000000000000", "0x7fffffffffffffff",
	"0x8000000000000000", "-0x8000000000000000", "1777777777777777777777",
	"2000000000000000000000", "3w5e11264sgsf", "3w5e11264sgsg",
	"1y2p0ij32e8e7", "zzzzzzzzzzzzzz", "12 34", "\xe9" "12", "7fffffff",
};

// Base 0 takes the base from the prefix: "017" is 15 there but 17 in base 10. In base 36 the x of
// "0x1f" is an ordinary digit.
const int kBases[] = { 0, 2, 8, 10, 16, 36 };

template<typename Result>
void
expect_like_host(const char* name, const char* input, int base,
	Result ourValue, char* ourEnd, Result hostValue, char* hostEnd,
	bool hostRangeError)
{
	SCOPED_TRACE(std::string(name) + "(\"" + input + "\", "
		+ std::to_string(base) + ")");
	EXPECT_EQ(hostValue, ourValue);
	// As offsets, a mismatch reads as a number of characters; 0 means nothing was converted.
	EXPECT_EQ(hostEnd - input, ourEnd - input);
	// Needs boot_errno cleared before the conversion, or an earlier range error would be taken for
	// this one.
	EXPECT_EQ(hostRangeError, boot_errno == V_RANGE_ERROR);
}

TEST(StrtolTest, AllFourMatchHost)
{
	for (const char* input : kInputs) {
		for (int base : kBases) {
			char* ourEnd;
			char* hostEnd;
			int rangeError;

			boot_errno = 0;
			long ourLong = boot_strtol(input, &ourEnd, base);
			long hostLong = host_strtol(input, &hostEnd, base, &rangeError);
			expect_like_host("strtol", input, base, ourLong, ourEnd, hostLong,
				hostEnd, rangeError);

			boot_errno = 0;
			// A minus sign is accepted for unsigned results too and negates the value: "-1" gives
			// the largest number without a range error.
			unsigned long ourUnsigned = boot_strtoul(input, &ourEnd, base);
			unsigned long hostUnsigned = host_strtoul(input, &hostEnd, base,
				&rangeError);
			expect_like_host("strtoul", input, base, ourUnsigned, ourEnd,
				hostUnsigned, hostEnd, rangeError);

			boot_errno = 0;
			long long ourLongLong = boot_strtoll(input, &ourEnd, base);
			long long hostLongLong = host_strtoll(input, &hostEnd, base,
				&rangeError);
			expect_like_host("strtoll", input, base, ourLongLong, ourEnd,
				hostLongLong, hostEnd, rangeError);

			boot_errno = 0;
			unsigned long long ourUnsignedLong = boot_strtoull(input, &ourEnd,
				base);
			unsigned long long hostUnsignedLong = host_strtoull(input,
				&hostEnd, base, &rangeError);
			expect_like_host("strtoull", input, base, ourUnsignedLong, ourEnd,
				hostUnsignedLong, hostEnd, rangeError);
		}
	}
}

TEST(StrtolTest, InvalidBaseConvertsNothing)
{
	for (int base : { -1, 1, 37, 100 }) {
		const char* input = "123";
		// Starts as null, so the check below shows that the end pointer is set even when the base
		// is refused.
		char* end = nullptr;
		boot_errno = 0;
		EXPECT_EQ(0, boot_strtol(input, &end, base)) << base;
		EXPECT_EQ(input, end) << base;
		EXPECT_EQ(V_BAD_VALUE, boot_errno) << base;
	}
}

TEST(StrtolTest, NullEndPointerIsAllowed)
{
	EXPECT_EQ(-255, boot_strtol("-0xff", nullptr, 0));
	// The leading 0 selects octal: 7 * 64 + 7 * 8 + 7 = 511.
	EXPECT_EQ(511u, boot_strtoul("0777", nullptr, 0));
}

TEST(StrtolTest, AtoiSaturatesOutsideTheIntRange)
{
	EXPECT_EQ(0, boot_atoi(""));
	EXPECT_EQ(-17, boot_atoi("  -17xyz"));
	// boot_atoi() reads decimal, so a leading 0 doesn't mean octal.
	EXPECT_EQ(10, boot_atoi("010"));
	EXPECT_EQ(INT_MAX, boot_atoi("2147483647"));
	EXPECT_EQ(INT_MAX, boot_atoi("2147483648"));
	EXPECT_EQ(INT_MIN, boot_atoi("-2147483648"));
	// Too small even for 64 bits, and still the result is the lowest int, not some cut-off low
	// bits.
	EXPECT_EQ(INT_MIN, boot_atoi("-99999999999999999999"));
}

}	// namespace
