#ifndef KAVRO_LIBC_SYS_STAT_H
#define KAVRO_LIBC_SYS_STAT_H

#include <stdint.h>
#include <sys/types.h>

#ifndef S_IFMT
#	define S_IFMT	0xF000
#	define S_IFSOCK	0xC000
#	define S_IFLNK	0xA000
#	define S_IFREG	0x8000
#	define S_IFBLK	0x6000
#	define S_IFDIR	0x4000
#	define S_IFCHR	0x2000
#	define S_IFIFO	0x1000
#endif
#ifndef S_ISDIR
#	define S_ISDIR(mode)	(((mode) & S_IFMT) == S_IFDIR)
#	define S_ISREG(mode)	(((mode) & S_IFMT) == S_IFREG)
#	define S_ISLNK(mode)	(((mode) & S_IFMT) == S_IFLNK)
#endif

/* Every node's Stat fills st_ino, st_mode's type bits, st_size and st_nlink;
 * what a file system's format may lack (permissions, times) is filled only
 * where the format keeps it, and st_kept says which of these are filled.
 * Times are microseconds since 1970; FAT keeps local time without a zone,
 * which is taken as UTC. */
/* The tag makes the type part of the symbol of every C++ function that
 * takes it, so that code built against another C library's struct stat
 * cannot link to such a function by accident. */
struct __attribute__((abi_tag("kavro"))) stat {
	int32_t		st_dev;
	uint64_t	st_ino;
	uint32_t	st_mode;
	uint32_t	st_nlink;
	uint32_t	st_uid;
	uint32_t	st_gid;
	int64_t		st_size;
	int32_t		st_blksize;
	int64_t		st_atime;
	int64_t		st_mtime;
	int64_t		st_ctime;
	int64_t		st_crtime;
	uint32_t	st_type;
	int64_t		st_blocks;
	uint32_t	st_kept;
};

/* bits of st_kept */
#define STAT_KEPT_PERMISSIONS	0x1	/* st_mode's 07777 bits */
#define STAT_KEPT_MTIME			0x2
#define STAT_KEPT_CRTIME		0x4

#ifdef __cplusplus
extern "C" {
#endif

int fstat(int fd, struct stat* stat);

#ifdef __cplusplus
}
#endif

#endif
