#ifndef KAVRO_LIBC_DIRENT_H
#define KAVRO_LIBC_DIRENT_H

#include <stdint.h>
#include <sys/types.h>

/* The tag makes the type part of the symbol of every C++ function that
 * takes it, so that code built against another C library's struct dirent
 * cannot link to such a function by accident. */
struct __attribute__((abi_tag("kavro"))) dirent {
	int32_t		d_dev;
	int32_t		d_pdev;
	uint64_t	d_ino;
	uint64_t	d_pino;
	uint16_t	d_reclen;
	char		d_name[256];
};

struct __DIR;
typedef struct __DIR DIR;

#ifdef __cplusplus
extern "C" {
#endif

DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
void rewinddir(DIR* dir);
int closedir(DIR* dir);

#ifdef __cplusplus
}
#endif

#endif
