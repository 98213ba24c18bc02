/*
 * Host programs declare the loader's C library under boot_ names
 * (headers/host/loader_libc.h) while the loader's objects define the plain
 * names, renamed when the host library is archived. This file sees both
 * declarations and checks that they agree; it also gives host programs the
 * few C++ calls of the VFS that take the loader's struct stat or DIR.
 */
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boot/stage2_args.h>
#include <boot/vfs.h>

#include <loader_libc.h>


// Declared here to give the comparison with boot_main below a type to look at.
extern int main(stage2_args* args);

// the format attributes of the printf family are not part of their types
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace {

// The general case, two different types, is false; the specialization below matches only when both
// arguments are one and the same type. Types of equal size but different names, such as long and
// long long, still count as different.
template<typename A, typename B> struct same_type { static constexpr bool value = false; };
template<typename A> struct same_type<A, A> { static constexpr bool value = true; };

// Compares the types of the two functions' addresses, and so the return type and every parameter.
// SAME_CALL(read) sets ::read against ::boot_read. decltype does not evaluate its operand, so the
// checks produce no calls and need no definitions at link time.
#define SAME_CALL(name) \
	static_assert(same_type<decltype(&::name), decltype(&::boot_##name)>::value, \
		"boot_" #name " is not declared as the loader's " #name)

// A name missing from either header stops the build here as undeclared. A function left out of
// this list is not compared, so a new mirrored call needs its own entry.
SAME_CALL(open); SAME_CALL(read); SAME_CALL(write); SAME_CALL(read_pos);
SAME_CALL(write_pos); SAME_CALL(pread); SAME_CALL(pwrite); SAME_CALL(lseek);
SAME_CALL(ftruncate); SAME_CALL(dup); SAME_CALL(close); SAME_CALL(writev);
SAME_CALL(rewinddir); SAME_CALL(closedir); SAME_CALL(_errnop);
SAME_CALL(printf); SAME_CALL(vprintf); SAME_CALL(sprintf); SAME_CALL(vsprintf);
SAME_CALL(snprintf); SAME_CALL(vsnprintf); SAME_CALL(puts); SAME_CALL(putchar);
SAME_CALL(fprintf); SAME_CALL(vfprintf); SAME_CALL(fputs); SAME_CALL(fputc);
SAME_CALL(putc); SAME_CALL(dprintf);
SAME_CALL(malloc); SAME_CALL(calloc); SAME_CALL(realloc); SAME_CALL(free);
SAME_CALL(memcpy); SAME_CALL(memmove); SAME_CALL(memset); SAME_CALL(memcmp);
SAME_CALL(memchr); SAME_CALL(strlen); SAME_CALL(strnlen); SAME_CALL(strcpy);
SAME_CALL(strncpy); SAME_CALL(strlcpy); SAME_CALL(strlcat); SAME_CALL(strcat);
SAME_CALL(strncat); SAME_CALL(strcmp); SAME_CALL(strncmp); SAME_CALL(strcasecmp);
SAME_CALL(strncasecmp); SAME_CALL(strchr); SAME_CALL(strrchr); SAME_CALL(strstr);
SAME_CALL(strdup); SAME_CALL(strndup); SAME_CALL(strerror); SAME_CALL(strerror_r);
SAME_CALL(strtol); SAME_CALL(strtoul); SAME_CALL(strtoll); SAME_CALL(strtoull);
SAME_CALL(atoi); SAME_CALL(qsort);
SAME_CALL(isalnum); SAME_CALL(isalpha); SAME_CALL(isdigit); SAME_CALL(isxdigit);
SAME_CALL(isspace); SAME_CALL(isupper); SAME_CALL(islower); SAME_CALL(isprint);
SAME_CALL(ispunct); SAME_CALL(iscntrl); SAME_CALL(isgraph); SAME_CALL(toupper);
SAME_CALL(tolower);

// Taking the address needs errno to be a plain variable, as a macro that expands to an expression
// could not follow the "::".
static_assert(same_type<decltype(&::errno), decltype(&::boot_errno)>::value);
static_assert(same_type<decltype(&::stdout), decltype(&::boot_stdout)>::value);
// The identity of these two types is what lets the directory functions at the end pass pointers
// through without a cast.
static_assert(same_type<DIR, boot_DIR>::value);
static_assert(same_type<FILE, boot_FILE>::value);

// fstat, readdir and main differ only in the spelling of their types
// (struct boot_stat, struct boot_dirent, checked below)
static_assert(same_type<decltype(&::main), decltype(&::boot_main)>::value);

// Checks place and size, not type: a signed and an unsigned 32-bit field at the same offset would
// pass. The null pointer is never followed, since sizeof does not evaluate its operand.
#define SAME_FIELD(type, mirror, field) \
	static_assert(offsetof(type, field) == offsetof(mirror, field) \
		&& sizeof(((type*)0)->field) == sizeof(((mirror*)0)->field), #field)

// The functions below reinterpret one structure as the other, so the layouts must match byte for
// byte. The total size also catches a field appended to one side that makes it larger.
static_assert(sizeof(struct stat) == sizeof(boot_stat));
SAME_FIELD(struct stat, boot_stat, st_dev); SAME_FIELD(struct stat, boot_stat, st_ino);
SAME_FIELD(struct stat, boot_stat, st_mode); SAME_FIELD(struct stat, boot_stat, st_nlink);
SAME_FIELD(struct stat, boot_stat, st_uid); SAME_FIELD(struct stat, boot_stat, st_gid);
SAME_FIELD(struct stat, boot_stat, st_size); SAME_FIELD(struct stat, boot_stat, st_blksize);
SAME_FIELD(struct stat, boot_stat, st_atime); SAME_FIELD(struct stat, boot_stat, st_mtime);
SAME_FIELD(struct stat, boot_stat, st_ctime); SAME_FIELD(struct stat, boot_stat, st_crtime);
SAME_FIELD(struct stat, boot_stat, st_type); SAME_FIELD(struct stat, boot_stat, st_blocks);
SAME_FIELD(struct stat, boot_stat, st_kept);
static_assert(STAT_KEPT_PERMISSIONS == BOOT_STAT_KEPT_PERMISSIONS
	&& STAT_KEPT_MTIME == BOOT_STAT_KEPT_MTIME
	&& STAT_KEPT_CRTIME == BOOT_STAT_KEPT_CRTIME);

// For d_name the size comparison covers the declared length of the array as well.
static_assert(sizeof(struct dirent) == sizeof(boot_dirent));
SAME_FIELD(struct dirent, boot_dirent, d_dev); SAME_FIELD(struct dirent, boot_dirent, d_pdev);
SAME_FIELD(struct dirent, boot_dirent, d_ino); SAME_FIELD(struct dirent, boot_dirent, d_pino);
SAME_FIELD(struct dirent, boot_dirent, d_reclen);
SAME_FIELD(struct dirent, boot_dirent, d_name);

// Mode bits and open flags cross between the two sides as bare numbers, so a value that differed
// would silently change its meaning.
static_assert(S_IFMT == BOOT_S_IFMT && S_IFLNK == BOOT_S_IFLNK
	&& S_IFREG == BOOT_S_IFREG && S_IFDIR == BOOT_S_IFDIR);
static_assert(O_RDONLY == BOOT_O_RDONLY && O_WRONLY == BOOT_O_WRONLY
	&& O_RDWR == BOOT_O_RDWR && O_ACCMODE == BOOT_O_ACCMODE
	&& O_EXCL == BOOT_O_EXCL && O_CREAT == BOOT_O_CREAT
	&& O_TRUNC == BOOT_O_TRUNC && O_APPEND == BOOT_O_APPEND);
static_assert(SEEK_SET == BOOT_SEEK_SET && SEEK_CUR == BOOT_SEEK_CUR
	&& SEEK_END == BOOT_SEEK_END);

}	// namespace


int32_t
boot_node_stat(Node* node, struct boot_stat* stat)
{
	// The loader fills the host program's structure in place, relying on the layout checks above.
	// Both node and stat must be valid, as they are dereferenced without a test; the status is
	// handed back unchanged.
	return node->Stat(*reinterpret_cast<struct stat*>(stat));
}


int32_t
boot_get_stat(Directory* base, const char* path, struct boot_stat* stat)
{
	// The same reinterpretation as in boot_node_stat, so stat must not be null here either.
	return get_stat(base, path, *reinterpret_cast<struct stat*>(stat));
}


boot_DIR*
boot_open_directory(Directory* base, const char* path)
{
	// The result is returned as it comes, whatever open_directory reports on failure included.
	return open_directory(base, path);
}


Directory*
boot_directory_from(boot_DIR* dir)
{
	return directory_from(dir);
}
