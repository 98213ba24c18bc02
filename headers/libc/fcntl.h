/*
 * Gives open its mode argument: one access mode combined with independent flag bits.
 */
#ifndef KAVRO_LIBC_FCNTL_H
#define KAVRO_LIBC_FCNTL_H

#include <sys/types.h>

#define O_RDONLY	0x0000
#define O_WRONLY	0x0001
#define O_RDWR		0x0002
/* O_RDONLY is 0, so mask with this and compare. */
#define O_ACCMODE	0x0003
#define O_EXCL		0x0100
#define O_CREAT		0x0200
#define O_TRUNC		0x0400
#define O_APPEND	0x0800

#ifdef __cplusplus
extern "C" {
#endif

int open(const char* path, int mode, ...);

#ifdef __cplusplus
}
#endif

#endif
