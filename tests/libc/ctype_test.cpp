// Character classes against the host's "C" locale.
#include "host_libc.h"
#include <gtest/gtest.h>
#include <loader_libc.h>

namespace {

TEST(CtypeTest, EveryClassMatchesHostForEveryByteAndEof)
{
	const struct {
		const char*	name;
		int			(*function)(int);
	} kClasses[] = {
		{ "alnum", boot_isalnum }, { "alpha", boot_isalpha }, { "digit", boot_isdigit },
		{ "xdigit", boot_isxdigit }, { "space", boot_isspace }, { "upper", boot_isupper },
		{ "lower", boot_islower }, { "print", boot_isprint }, { "punct", boot_ispunct },
		{ "cntrl", boot_iscntrl }, { "graph", boot_isgraph },
	};
	// -1 stands for EOF, and 0 to 255 are the unsigned char values; the host functions are defined
	// for nothing else.
	for (int c = -1; c < 256; c++) {
		for (const auto& entry : kClasses) {
			// The standard promises only zero or nonzero for a class test, so truth values are
			// compared. The case conversions below must match exactly.
			EXPECT_EQ(host_ctype(entry.name, c) != 0, entry.function(c) != 0)
				<< "is" << entry.name << "(" << c << ")";
		}
		EXPECT_EQ(host_ctype("toupper", c), boot_toupper(c)) << c;
		EXPECT_EQ(host_ctype("tolower", c), boot_tolower(c)) << c;
	}
}

}	// namespace
