/*
 * Debian's mbedTLS is built with pthread mutexes inside some of its
 * structures (none the loader allocates itself). The type keeps glibc's size
 * and alignment on x86-64 so that the headers describe the library's layout;
 * the loader runs on one thread and never locks.
 */
#ifndef KAVRO_SECURE_BOOT_PTHREAD_H
#define KAVRO_SECURE_BOOT_PTHREAD_H

typedef union {
	char	size[40];
	long	align;
} pthread_mutex_t;

#endif
