/*
 * Host build only: keeps the loader's C library names apart from the host's.
 *
 * Included by boot/config.h. It includes the host headers first, so that their
 * declarations are seen with the host's names, then renames every name the
 * loader defines to boot_<name>, then includes the loader's own libc headers,
 * whose declarations thereby become the boot_ functions.
 */
#ifndef KAVRO_BOOT_HOST_NAMES_H
#define KAVRO_BOOT_HOST_NAMES_H

#ifdef __cplusplus
#	include <cstdarg>
#	include <cstddef>
#	include <cstdint>
#	include <cstdio>
#	include <cstdlib>
#	include <cstring>
#	include <cctype>
#	include <cerrno>
#	include <climits>
#	include <new>
#	include <algorithm>
#	include <array>
#	include <atomic>
#	include <chrono>
#	include <functional>
#	include <fstream>
#	include <iostream>
#	include <map>
#	include <memory>
#	include <random>
#	include <set>
#	include <sstream>
#	include <string>
#	include <string_view>
#	include <thread>
#	include <utility>
#	include <vector>
#	include <filesystem>
#	include <optional>
#	include <tuple>
#	include <unordered_map>
#endif
// the C names too: in C++ these are wrappers with guards of their own
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <wchar.h>
#include <math.h>
#include <fcntl.h>
#include <unistd.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <strings.h>

#if defined(__SANITIZE_ADDRESS__)
#	include <sanitizer/asan_interface.h>
#endif

#if defined(KAVRO_HOST_GTEST) && defined(__cplusplus)
#	include <gtest/gtest.h>
#	include <gmock/gmock.h>
#endif
#if defined(KAVRO_HOST_BENCHMARK) && defined(__cplusplus)
#	include <benchmark/benchmark.h>
#endif

// POSIX-like file calls of the loader's VFS
#define open boot_open
#define read boot_read
#define write boot_write
#define close boot_close
#define lseek boot_lseek
#define pread boot_pread
#define pwrite boot_pwrite
#define read_pos boot_read_pos
#define write_pos boot_write_pos
#define writev boot_writev
#define dup boot_dup
#define ftruncate boot_ftruncate
#define fstat boot_fstat
#define stat boot_stat
#define opendir boot_opendir
#define readdir boot_readdir
#define rewinddir boot_rewinddir
#define closedir boot_closedir
#undef st_atime
#undef st_mtime
#undef st_ctime
#define DIR boot_DIR
#define dirent boot_dirent
#undef errno
#define errno boot_errno
#define _errnop boot__errnop

// stdio on the loader's console
#define FILE boot_FILE
#undef stdin
#undef stdout
#undef stderr
#define stdin boot_stdin
#define stdout boot_stdout
#define stderr boot_stderr
#define printf boot_printf
#define vprintf boot_vprintf
#define fprintf boot_fprintf
#define vfprintf boot_vfprintf
#define sprintf boot_sprintf
#define vsprintf boot_vsprintf
#define snprintf boot_snprintf
#define vsnprintf boot_vsnprintf
#define puts boot_puts
#define fputs boot_fputs
#define fputc boot_fputc
#define putc boot_putc
#define putchar boot_putchar
#define dprintf boot_dprintf

// heap
#define malloc boot_malloc
#define calloc boot_calloc
#define free boot_free
#define realloc boot_realloc

// strings, memory, conversions, sorting, character classes
#define memcpy boot_memcpy
#define memmove boot_memmove
#define memset boot_memset
#define memcmp boot_memcmp
#define memchr boot_memchr
#define strlen boot_strlen
#define strnlen boot_strnlen
#define strcpy boot_strcpy
#define strncpy boot_strncpy
#define strlcpy boot_strlcpy
#define strlcat boot_strlcat
#define strcat boot_strcat
#define strncat boot_strncat
#define strcmp boot_strcmp
#define strncmp boot_strncmp
#define strcasecmp boot_strcasecmp
#define strncasecmp boot_strncasecmp
#define strchr boot_strchr
#define strrchr boot_strrchr
#define strstr boot_strstr
#define strdup boot_strdup
#define strndup boot_strndup
#define strerror boot_strerror
#define strerror_r boot_strerror_r
#define strtol boot_strtol
#define strtoul boot_strtoul
#define strtoll boot_strtoll
#define strtoull boot_strtoull
#define atoi boot_atoi
#define qsort boot_qsort
#define isalnum boot_isalnum
#define isalpha boot_isalpha
#define isdigit boot_isdigit
#define isxdigit boot_isxdigit
#define isspace boot_isspace
#define isupper boot_isupper
#define islower boot_islower
#define isprint boot_isprint
#define ispunct boot_ispunct
#define iscntrl boot_iscntrl
#define isgraph boot_isgraph
#define toupper boot_toupper
#define tolower boot_tolower

// values of the loader's open flags differ from the host's
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR
#undef O_ACCMODE
#undef O_EXCL
#undef O_CREAT
#undef O_TRUNC
#undef O_APPEND

#include <libc/errno.h>
#include <libc/string.h>
#include <libc/stdlib.h>
#include <libc/stdio.h>
#include <libc/ctype.h>
#include <libc/fcntl.h>
#include <libc/unistd.h>
#include <libc/dirent.h>
#include <libc/sys/stat.h>
#include <libc/sys/uio.h>

#endif	// KAVRO_BOOT_HOST_NAMES_H
