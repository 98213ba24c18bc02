// Host services for the firmware substitute, tests and tools: files, the
// page arena, processes.
#include "host_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// The arena sits at 1 GiB and spans just under 1 GiB, so that every address
// stays below the 2 GiB limit of the sanitizer's low application range.
const uint64_t kArenaBase = 0x40000000;
// The arena ends at 0x40000000 + 0x3ff00000 = 0x7ff00000, 1 MiB short of 2 GiB.
const uint64_t kArenaSize = 0x3ff00000;

uint64_t sArena = 0;

const uint64_t kLowMemoryBase = 0x10000;
const uint64_t kLowMemorySize = 0x90000;

uint64_t sLowMemory = 0;

}

extern "C" uint64_t
host_arena_base(void)
{
	if (sArena != 0)
		return sArena;
	// MAP_FIXED_NOREPLACE fails where something is mapped already instead of replacing it. Kernels
	// that don't know the flag take the address as a hint, so the result is compared with the base
	// as well. MAP_NORESERVE keeps the large range from being charged before it is used.
	void* address = mmap((void*)kArenaBase, kArenaSize, PROT_READ | PROT_WRITE,
		MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
	if (address == MAP_FAILED || (uint64_t)address != kArenaBase) {
		fprintf(stderr, "fakefw: cannot map the page arena at %#llx: %s\n",
			(unsigned long long)kArenaBase, strerror(errno));
		// Failure ends the process here, whereas host_low_memory_base returns 0 and lets its
		// caller go on.
		abort();
	}
	sArena = kArenaBase;
	return sArena;
}

extern "C" uint64_t
host_arena_size(void)
{
	return kArenaSize;
}

extern "C" uint64_t
host_low_memory_base(void)
{
	if (sLowMemory != 0)
		return sLowMemory;
	void* address = mmap((void*)kLowMemoryBase, kLowMemorySize,
		PROT_READ | PROT_WRITE,
		MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
	// sLowMemory stays 0 on failure, so the next call tries the mapping again.
	if (address == MAP_FAILED || (uint64_t)address != kLowMemoryBase)
		return 0;
	sLowMemory = kLowMemoryBase;
	return sLowMemory;
}

extern "C" uint64_t
host_low_memory_size(void)
{
	return kLowMemorySize;
}

extern "C" int
host_file_open(const char* path, int writable)
{
	int fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
	return fd < 0 ? -errno : fd;
}

extern "C" int
host_file_create(const char* path)
{
	int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	return fd < 0 ? -errno : fd;
}

extern "C" int64_t
host_file_size(int fd)
{
	struct stat st;
	if (::fstat(fd, &st) != 0)
		return -errno;
	// a block device has no size in its status; its end is its size
	if (S_ISBLK(st.st_mode)) {
		// This moves the descriptor's file offset, which pread and pwrite don't use.
		off_t end = ::lseek(fd, 0, SEEK_END);
		return end < 0 ? -errno : (int64_t)end;
	}
	return st.st_size;
}

extern "C" int64_t
host_file_pread(int fd, void* buffer, size_t size, int64_t offset)
{
	size_t done = 0;
	while (done < size) {
		ssize_t bytes = ::pread(fd, (char*)buffer + done, size - done,
			offset + done);
		if (bytes < 0) {
			// An interrupted call has transferred nothing; the loop repeats it with done
			// unchanged.
			if (errno == EINTR)
				continue;
			// An error after a partial read returns only the error; the bytes already counted are
			// not reported.
			return -errno;
		}
		// End of file: the caller gets the short count, not an error.
		if (bytes == 0)
			break;
		done += bytes;
	}
	return done;
}

extern "C" int64_t
host_file_pwrite(int fd, const void* buffer, size_t size, int64_t offset)
{
	size_t done = 0;
	while (done < size) {
		ssize_t bytes = ::pwrite(fd, (const char*)buffer + done, size - done,
			offset + done);
		if (bytes < 0) {
			if (errno == EINTR)
				continue;
			return -errno;
		}
		done += bytes;
	}
	return done;
}

extern "C" int
host_file_close(int fd)
{
	return ::close(fd) != 0 ? -errno : 0;
}

extern "C" const char*
host_error_text(int negativeErrno)
{
	return strerror(-negativeErrno);
}

extern "C" int
host_read_file(const char* path, void** _data, size_t* _size)
{
	int fd = host_file_open(path, 0);
	if (fd < 0)
		return fd;
	int64_t size = host_file_size(fd);
	if (size < 0) {
		::close(fd);
		return (int)size;
	}
	// malloc(0) may return NULL, which would look like a lack of memory for an empty file.
	void* data = malloc(size > 0 ? size : 1);
	if (data == NULL) {
		::close(fd);
		return -ENOMEM;
	}
	int64_t bytes = host_file_pread(fd, data, size, 0);
	::close(fd);
	// A file that shrank after its size was taken gives a short read, reported as -EIO. The
	// outputs are set only on success.
	if (bytes != size) {
		free(data);
		return bytes < 0 ? (int)bytes : -EIO;
	}
	*_data = data;
	*_size = size;
	return 0;
}

extern "C" int
host_write_file(const char* path, const void* data, size_t size)
{
	int fd = host_file_create(path);
	if (fd < 0)
		return fd;
	int64_t bytes = host_file_pwrite(fd, data, size, 0);
	::close(fd);
	if (bytes < 0)
		return (int)bytes;
	return (size_t)bytes == size ? 0 : -EIO;
}

extern "C" void
host_free(void* pointer)
{
	free(pointer);
}

extern "C" void
host_stdout_write(const void* data, size_t size)
{
	fwrite(data, 1, size, stdout);
	fflush(stdout);
}

extern "C" void
host_stderr_write(const void* data, size_t size)
{
	fwrite(data, 1, size, stderr);
	fflush(stderr);
}

extern "C" int
host_run(const char* command, char** _output)
{
	FILE* pipe = popen(command, "r");
	if (pipe == NULL)
		return -1;
	std::string output;
	char buffer[4096];
	size_t bytes;
	while ((bytes = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		output.append(buffer, bytes);
	// The output has been read to its end by now, so the command can't be stuck on a full pipe
	// while pclose waits for it.
	int status = pclose(pipe);
	// The copy ends at the first zero byte of the output. The caller gets it even when the command
	// failed.
	if (_output != NULL)
		*_output = strdup(output.c_str());
	if (status == -1)
		return -1;
	// A command ended by a signal has no exit status and gives -1.
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

extern "C" char*
host_make_temp_dir(const char* prefix)
{
	const char* base = getenv("TMPDIR");
	std::string templ = std::string(base != NULL ? base : "/tmp") + "/"
		+ (prefix != NULL ? prefix : "kavro") + "-XXXXXX";
	// mkdtemp writes the final name over the X characters, so it needs a writable copy.
	char* path = strdup(templ.c_str());
	if (mkdtemp(path) == NULL) {
		free(path);
		return NULL;
	}
	return path;
}

extern "C" int
host_remove_tree(const char* path)
{
	std::error_code error;
	// The error_code form reports failure without an exception, which must not cross the C
	// interface. A path that doesn't exist is no error.
	std::filesystem::remove_all(path, error);
	return error ? -error.value() : 0;
}
