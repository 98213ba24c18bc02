/* Number parsing for the command lines and descriptions of mkyfs and mkkpar. */
#ifndef KAVRO_TOOLS_NUMBERS_H
#define KAVRO_TOOLS_NUMBERS_H

#include <stdint.h>

#include <string>

namespace hosttree {

// A whole number in the given base (0: C rules), optionally followed by K, M
// or G (powers of 1024). False for anything else or an overflow.
bool parse_number(const std::string& text, uint64_t* value, int base = 0);

inline bool is_power_of_two(uint64_t value)
{
	return value != 0 && (value & (value - 1)) == 0;
}

inline uint32_t log2_of(uint64_t value)
{
	uint32_t shift = 0;
	while ((1ULL << shift) < value)
		shift++;
	return shift;
}

}	// namespace hosttree

#endif	// KAVRO_TOOLS_NUMBERS_H
