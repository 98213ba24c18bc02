/*
 * Host services for the firmware substitute, tests and tools: the page arena
 * that stands in for physical memory, host files, processes.
 */
#ifndef KAVRO_FAKEFW_HOST_IO_H
#define KAVRO_FAKEFW_HOST_IO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The page arena that stands in for physical memory. It lies below 2 GiB so
// that "physical" addresses look like those of a small PC (and stay outside
// the sanitizer's shadow ranges). Returns its base, or 0 on failure.
uint64_t host_arena_base(void);
uint64_t host_arena_size(void);
// Pages below 1 MiB, for the code that needs real-mode memory: from 64 KiB
// to 640 KiB (the lowest pages cannot be mapped everywhere). 0 when they
// cannot be had.
uint64_t host_low_memory_base(void);
uint64_t host_low_memory_size(void);

// Host files. Descriptors are host descriptors. Negative results are -errno.
int host_file_open(const char* path, int writable);
int host_file_create(const char* path);
int64_t host_file_size(int fd);
int64_t host_file_pread(int fd, void* buffer, size_t size, int64_t offset);
int64_t host_file_pwrite(int fd, const void* buffer, size_t size, int64_t offset);
int host_file_close(int fd);
const char* host_error_text(int negativeErrno);

// Whole files; the buffer is host malloc'd (free with host_free).
int host_read_file(const char* path, void** _data, size_t* _size);
int host_write_file(const char* path, const void* data, size_t size);
void host_free(void* pointer);

// Standard output and error of the host process.
void host_stdout_write(const void* data, size_t size);
void host_stderr_write(const void* data, size_t size);

// Runs a shell command; returns its exit status (or -1). Output is captured
// into a host malloc'd string when _output is not null.
int host_run(const char* command, char** _output);

// A fresh temporary directory (host malloc'd path), removed with
// host_remove_tree.
char* host_make_temp_dir(const char* prefix);
int host_remove_tree(const char* path);

#ifdef __cplusplus
}
#endif

#endif
