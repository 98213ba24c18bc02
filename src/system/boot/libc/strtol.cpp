/*
 * String to integer conversions. All four share one parser that reads the
 * magnitude as an unsigned 64-bit value and saturates on overflow; each
 * entry point then applies its own range. Out-of-range results set errno to
 * V_RANGE_ERROR, an invalid base to V_BAD_VALUE, as the C library's ERANGE
 * and EINVAL would.
 */
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <support/status.h>

namespace {

struct ParsedNumber {
	unsigned long long	magnitude;
	bool				negative;
	bool				overflow;	// the magnitude did not fit 64 bits
};

int
digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'Z')
		return c - 'A' + 10;
	return 36;
}

// Sets *end to the first character not used; without any digit that is the
// start of the string.
ParsedNumber
parse_number(const char* string, char** end, int base)
{
	ParsedNumber number = { 0, false, false };
	const char* position = string;

	if (base != 0 && (base < 2 || base > 36)) {
		errno = V_BAD_VALUE;
		if (end != NULL)
			*end = (char*)string;
		return number;
	}

	while (isspace((unsigned char)*position))
		position++;

	if (*position == '+' || *position == '-')
		number.negative = *position++ == '-';

	// "0x" only counts as a prefix when a hex digit follows; otherwise the
	// number is the 0 and the parse stops at the x
	if ((base == 0 || base == 16) && position[0] == '0'
		&& (position[1] == 'x' || position[1] == 'X')
		&& digit_value(position[2]) < 16) {
		position += 2;
		base = 16;
	} else if (base == 0)
		base = position[0] == '0' ? 8 : 10;

	const char* digits = position;
	unsigned long long limit = ULLONG_MAX / base;
	int limitDigit = ULLONG_MAX % base;
	for (;; position++) {
		int digit = digit_value(*position);
		if (digit >= base)
			break;
		if (number.magnitude > limit
			|| (number.magnitude == limit && digit > limitDigit)) {
			number.overflow = true;
			number.magnitude = ULLONG_MAX;
		} else if (!number.overflow)
			number.magnitude = number.magnitude * base + digit;
	}

	if (end != NULL)
		*end = (char*)(position == digits ? string : position);
	return number;
}

// A signed result in [-(maxPositive + 1), maxPositive].
long long
signed_result(const ParsedNumber& number, unsigned long long maxPositive)
{
	if (!number.negative) {
		if (number.overflow || number.magnitude > maxPositive) {
			errno = V_RANGE_ERROR;
			return (long long)maxPositive;
		}
		return (long long)number.magnitude;
	}

	if (number.overflow || number.magnitude > maxPositive + 1) {
		errno = V_RANGE_ERROR;
		return -(long long)maxPositive - 1;
	}
	return (long long)(0 - number.magnitude);
}

// An unsigned result; a minus sign negates it in unsigned arithmetic, as C
// asks, but a magnitude beyond the range is still an overflow.
unsigned long long
unsigned_result(const ParsedNumber& number, unsigned long long max)
{
	if (number.overflow || number.magnitude > max) {
		errno = V_RANGE_ERROR;
		return max;
	}
	if (number.negative)
		return (0 - number.magnitude) & max;
	return number.magnitude;
}

}	// namespace


extern "C" long
strtol(const char* string, char** end, int base)
{
	return signed_result(parse_number(string, end, base), LONG_MAX);
}


extern "C" unsigned long
strtoul(const char* string, char** end, int base)
{
	return unsigned_result(parse_number(string, end, base), ULONG_MAX);
}


extern "C" long long
strtoll(const char* string, char** end, int base)
{
	return signed_result(parse_number(string, end, base), LLONG_MAX);
}


extern "C" unsigned long long
strtoull(const char* string, char** end, int base)
{
	return unsigned_result(parse_number(string, end, base), ULLONG_MAX);
}


// C leaves an out-of-range atoi undefined; here it saturates like strtol.
extern "C" int
atoi(const char* string)
{
	long value = strtol(string, NULL, 10);
	if (value > INT_MAX)
		return INT_MAX;
	if (value < INT_MIN)
		return INT_MIN;
	return (int)value;
}
