/* Basic POSIX types of the freestanding loader. */
#ifndef KAVRO_LIBC_SYS_TYPES_H
#define KAVRO_LIBC_SYS_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef int64_t off_t;
typedef int64_t ssize_t;
typedef uint32_t mode_t;
typedef int64_t ino_t;
typedef int32_t dev_t;

#endif
