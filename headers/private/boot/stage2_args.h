/* What the platform entry hands to main. */
#ifndef KAVRO_BOOT_STAGE2_ARGS_H
#define KAVRO_BOOT_STAGE2_ARGS_H

#include <support/types.h>

struct stage2_args {
	uint64			reserved;
	const char**	arguments;
	int32			argument_count;
};

#endif
