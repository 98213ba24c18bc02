/*
 * Reads a number with strtoull and applies an optional suffix by shifting, so "4K" gives 4 << 10 =
 * 4096.
 */
#include "numbers.h"

#include <errno.h>
#include <stdlib.h>

namespace hosttree {

bool parse_number(const std::string& text, uint64_t* value, int base)
{
	// strtoull would accept "-1" and wrap it to 2^64 - 1.
	if (text.empty() || text[0] == '-' || text[0] == '+')
		return false;
	errno = 0;
	char* end = nullptr;
	unsigned long long number = strtoull(text.c_str(), &end, base);
	if (errno != 0 || end == text.c_str())
		return false;

	unsigned shift = 0;
	if (*end == 'K' || *end == 'k')
		shift = 10;
	else if (*end == 'M' || *end == 'm')
		shift = 20;
	else if (*end == 'G' || *end == 'g')
		shift = 30;
	if (shift != 0)
		end++;
	if (*end != '\0')
		return false;
	// Bits the shift would push out must be zero: 2^34 with G is refused.
	if (shift != 0 && (number >> (64 - shift)) != 0)
		return false;

	*value = (uint64_t)number << shift;
	return true;
}

}	// namespace hosttree
