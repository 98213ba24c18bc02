// Character classes against the host's "C" locale.
#include "host_libc.h"

namespace {

TEST(CtypeTest, EveryClassMatchesHostForEveryByteAndEof)
{
	const struct {
		const char*	name;
		int			(*function)(int);
	} kClasses[] = {
		{ "alnum", isalnum }, { "alpha", isalpha }, { "digit", isdigit },
		{ "xdigit", isxdigit }, { "space", isspace }, { "upper", isupper },
		{ "lower", islower }, { "print", isprint }, { "punct", ispunct },
		{ "cntrl", iscntrl }, { "graph", isgraph },
	};
	for (int c = -1; c < 256; c++) {
		for (const auto& entry : kClasses) {
			EXPECT_EQ(host_ctype(entry.name, c) != 0, entry.function(c) != 0)
				<< "is" << entry.name << "(" << c << ")";
		}
		EXPECT_EQ(host_ctype("toupper", c), toupper(c)) << c;
		EXPECT_EQ(host_ctype("tolower", c), tolower(c)) << c;
	}
}

}	// namespace
