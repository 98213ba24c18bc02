/* The loader's errno: one global integer that holds the last negative status. */
#ifndef KAVRO_LIBC_ERRNO_H
#define KAVRO_LIBC_ERRNO_H

#ifdef __cplusplus
extern "C" {
#endif

extern int errno;
int* _errnop(void);

#ifdef __cplusplus
}
#endif

#endif
