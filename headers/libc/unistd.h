/*
 * Declares descriptor I/O, both at the current position and at an explicit one.
 */
#ifndef KAVRO_LIBC_UNISTD_H
#define KAVRO_LIBC_UNISTD_H

#include <sys/types.h>

#ifndef SEEK_SET
#	define SEEK_SET 0
#	define SEEK_CUR 1
#	define SEEK_END 2
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* May return fewer bytes than size, so callers needing all of them must loop. */
ssize_t read(int fd, void* buffer, size_t size);
ssize_t write(int fd, const void* buffer, size_t size);
/* pos precedes the buffer here but comes last in pread and pwrite. */
ssize_t read_pos(int fd, off_t pos, void* buffer, size_t size);
ssize_t write_pos(int fd, off_t pos, const void* buffer, size_t size);
ssize_t pread(int fd, void* buffer, size_t size, off_t pos);
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t pos);
off_t lseek(int fd, off_t offset, int mode);
int ftruncate(int fd, off_t newSize);
int dup(int fd);
int close(int fd);

#ifdef __cplusplus
}
#endif

#endif
