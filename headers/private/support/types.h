/* Fixed-width names used throughout the loader. */
#ifndef KAVRO_SUPPORT_TYPES_H
#define KAVRO_SUPPORT_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_code;
/* Always 64 bits wide, so converting to a pointer on a 32-bit target loses the upper half. */
typedef uint64 addr_t;
typedef uint64 phys_addr_t;
typedef uint64 phys_size_t;
typedef int64 bigtime_t;
typedef int32 partition_id;

#ifndef B_PAGE_SIZE
#	define B_PAGE_SIZE 4096
#endif

/* Removes padding between members and lowers the type's alignment to 1, so a member may lie at an
   unaligned address. */
#define KAVRO_PACKED __attribute__((packed))

#endif
