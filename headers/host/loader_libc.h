/*
 * The loader's C library as host programs see it.
 *
 * In the host library libkavro_host.a every C-level name the loader defines
 * and the host's C library defines too (open, read, malloc, printf, errno,
 * stdout ...) carries the prefix boot_ (cmake/loader_libc_symbols.txt). Host
 * tests and tools call the loader's routines by those names, declared here,
 * and keep the plain names for the host's own C library. Types of the
 * loader's libc that a host program has under the same name with another
 * layout appear here as boot_ types; src/system/boot/host/libc_mirror.cpp
 * checks at compile time that every declaration here matches the loader's.
 *
 * This header is also compiled against the loader's own libc headers (by
 * that check), so it uses nothing but the freestanding headers below.
 */
#ifndef KAVRO_HOST_LOADER_LIBC_H
#define KAVRO_HOST_LOADER_LIBC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

// struct stat of the loader's fstat and VFS. (A host's sys/stat.h may make
// st_atime and its siblings macros; here they are plain fields.)
#pragma push_macro("st_atime")
#pragma push_macro("st_mtime")
#pragma push_macro("st_ctime")
#undef st_atime
#undef st_mtime
#undef st_ctime
struct boot_stat {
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
#pragma pop_macro("st_atime")
#pragma pop_macro("st_mtime")
#pragma pop_macro("st_ctime")

#define BOOT_STAT_KEPT_PERMISSIONS	0x1
#define BOOT_STAT_KEPT_MTIME		0x2
#define BOOT_STAT_KEPT_CRTIME		0x4

#define BOOT_S_IFMT		0xF000
#define BOOT_S_IFLNK	0xA000
#define BOOT_S_IFREG	0x8000
#define BOOT_S_IFDIR	0x4000
#define BOOT_S_ISDIR(mode)	(((mode) & BOOT_S_IFMT) == BOOT_S_IFDIR)
#define BOOT_S_ISREG(mode)	(((mode) & BOOT_S_IFMT) == BOOT_S_IFREG)
#define BOOT_S_ISLNK(mode)	(((mode) & BOOT_S_IFMT) == BOOT_S_IFLNK)

// open's modes
#define BOOT_O_RDONLY	0x0000
#define BOOT_O_WRONLY	0x0001
#define BOOT_O_RDWR		0x0002
#define BOOT_O_ACCMODE	0x0003
#define BOOT_O_EXCL		0x0100
#define BOOT_O_CREAT	0x0200
#define BOOT_O_TRUNC	0x0400
#define BOOT_O_APPEND	0x0800

// lseek's modes (the same values as the host's)
#define BOOT_SEEK_SET	0
#define BOOT_SEEK_CUR	1
#define BOOT_SEEK_END	2

struct boot_dirent {
	int32_t		d_dev;
	int32_t		d_pdev;
	uint64_t	d_ino;
	uint64_t	d_pino;
	uint16_t	d_reclen;
	char		d_name[256];
};

// the loader's DIR and FILE, opaque here
typedef struct __DIR boot_DIR;
typedef struct boot_stream boot_FILE;

// file descriptors
int boot_open(const char* path, int mode, ...);
ssize_t boot_read(int fd, void* buffer, size_t size);
ssize_t boot_write(int fd, const void* buffer, size_t size);
ssize_t boot_read_pos(int fd, int64_t pos, void* buffer, size_t size);
ssize_t boot_write_pos(int fd, int64_t pos, const void* buffer, size_t size);
ssize_t boot_pread(int fd, void* buffer, size_t size, int64_t pos);
ssize_t boot_pwrite(int fd, const void* buffer, size_t size, int64_t pos);
ssize_t boot_writev(int fd, const struct iovec* vectors, int count);
int64_t boot_lseek(int fd, int64_t offset, int mode);
int boot_ftruncate(int fd, int64_t newSize);
int boot_dup(int fd);
int boot_close(int fd);
int boot_fstat(int fd, struct boot_stat* stat);

boot_DIR* boot_opendir(const char* path);
struct boot_dirent* boot_readdir(boot_DIR* dir);
void boot_rewinddir(boot_DIR* dir);
int boot_closedir(boot_DIR* dir);

// the last failure of a call above (a negative status code)
extern int boot_errno;
int* boot__errnop(void);

// the standard streams on the loader's console
extern boot_FILE* boot_stdin;
extern boot_FILE* boot_stdout;
extern boot_FILE* boot_stderr;
int boot_printf(const char* format, ...)
	__attribute__((format(__printf__, 1, 2)));
int boot_vprintf(const char* format, va_list args);
int boot_fprintf(boot_FILE* stream, const char* format, ...)
	__attribute__((format(__printf__, 2, 3)));
int boot_vfprintf(boot_FILE* stream, const char* format, va_list args);
int boot_sprintf(char* buffer, const char* format, ...)
	__attribute__((format(__printf__, 2, 3)));
int boot_vsprintf(char* buffer, const char* format, va_list args);
int boot_snprintf(char* buffer, size_t size, const char* format, ...)
	__attribute__((format(__printf__, 3, 4)));
int boot_vsnprintf(char* buffer, size_t size, const char* format,
	va_list args);
int boot_puts(const char* text);
int boot_fputs(const char* text, boot_FILE* stream);
int boot_fputc(int character, boot_FILE* stream);
int boot_putc(int character, boot_FILE* stream);
int boot_putchar(int character);
// the loader log (and the serial port while it is on)
void boot_dprintf(const char* format, ...)
	__attribute__((format(__printf__, 1, 2)));

// the loader heap
void* boot_malloc(size_t size);
void* boot_calloc(size_t count, size_t size);
void* boot_realloc(void* pointer, size_t newSize);
void boot_free(void* pointer);

// strings, memory, conversions, sorting, character classes
void* boot_memcpy(void* dest, const void* source, size_t length);
void* boot_memmove(void* dest, const void* source, size_t length);
void* boot_memset(void* dest, int value, size_t length);
int boot_memcmp(const void* a, const void* b, size_t length);
void* boot_memchr(const void* source, int value, size_t length);
size_t boot_strlen(const char* string);
size_t boot_strnlen(const char* string, size_t maxLength);
char* boot_strcpy(char* dest, const char* source);
char* boot_strncpy(char* dest, const char* source, size_t length);
size_t boot_strlcpy(char* dest, const char* source, size_t size);
size_t boot_strlcat(char* dest, const char* source, size_t size);
char* boot_strcat(char* dest, const char* source);
char* boot_strncat(char* dest, const char* source, size_t length);
int boot_strcmp(const char* a, const char* b);
int boot_strncmp(const char* a, const char* b, size_t length);
int boot_strcasecmp(const char* a, const char* b);
int boot_strncasecmp(const char* a, const char* b, size_t length);
char* boot_strchr(const char* string, int character);
char* boot_strrchr(const char* string, int character);
char* boot_strstr(const char* string, const char* search);
char* boot_strdup(const char* string);
char* boot_strndup(const char* string, size_t maxLength);
char* boot_strerror(int code);
int boot_strerror_r(int code, char* buffer, size_t size);
long boot_strtol(const char* string, char** end, int base);
unsigned long boot_strtoul(const char* string, char** end, int base);
long long boot_strtoll(const char* string, char** end, int base);
unsigned long long boot_strtoull(const char* string, char** end, int base);
int boot_atoi(const char* string);
void boot_qsort(void* base, size_t count, size_t size,
	int (*compare)(const void*, const void*));
int boot_isalnum(int c);
int boot_isalpha(int c);
int boot_isdigit(int c);
int boot_isxdigit(int c);
int boot_isspace(int c);
int boot_isupper(int c);
int boot_islower(int c);
int boot_isprint(int c);
int boot_ispunct(int c);
int boot_iscntrl(int c);
int boot_isgraph(int c);
int boot_toupper(int c);
int boot_tolower(int c);

// the loader's main sequence
struct stage2_args;
int boot_main(struct stage2_args* args);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
class Node;
class Directory;

// Node::Stat and get_stat with the loader's struct stat
int32_t boot_node_stat(Node* node, struct boot_stat* stat);
int32_t boot_get_stat(Directory* base, const char* path,
	struct boot_stat* stat);
// open_directory and directory_from with the loader's DIR
boot_DIR* boot_open_directory(Directory* base, const char* path);
Directory* boot_directory_from(boot_DIR* dir);
#endif

#endif	// KAVRO_HOST_LOADER_LIBC_H
