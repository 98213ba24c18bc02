/*
 * What mbedTLS's headers ask of <time.h>. The loader has no clock it could
 * trust, and Secure Boot checks no validity dates; these declarations only
 * let the headers compile.
 */
#ifndef KAVRO_SECURE_BOOT_TIME_H
#define KAVRO_SECURE_BOOT_TIME_H

#include <stdint.h>

typedef int64_t time_t;

struct tm {
	int	tm_sec;
	int	tm_min;
	int	tm_hour;
	int	tm_mday;
	int	tm_mon;
	int	tm_year;
	int	tm_wday;
	int	tm_yday;
	int	tm_isdst;
};

#endif
