/*
 * The compiler's limits.h defines every limit itself once it believes a C
 * library's own limits.h has been seen; without that it goes looking for one,
 * and the freestanding loader has none. It also leaves out the long long
 * limits when compiling C++.
 */
#ifndef KAVRO_LIBC_LIMITS_H
#define KAVRO_LIBC_LIMITS_H

#define _LIBC_LIMITS_H_
#include_next <limits.h>

#ifndef LLONG_MAX
#	define LLONG_MAX __LONG_LONG_MAX__
#endif
#ifndef LLONG_MIN
#	define LLONG_MIN (-LLONG_MAX - 1LL)
#endif
#ifndef ULLONG_MAX
#	define ULLONG_MAX (LLONG_MAX * 2ULL + 1ULL)
#endif

#endif
