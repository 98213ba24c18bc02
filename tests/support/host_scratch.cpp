/*
 * Implements the host-side helpers for test images: a scratch directory tied to an object's
 * lifetime, shell commands, file access and repeatable data.
 */
#include "host_scratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host_io.h"

namespace fixture {

Scratch::Scratch(const char* prefix)
{
	char* path = host_make_temp_dir(prefix);
	// On failure fPath stays empty, and the destructor then removes nothing.
	if (path != nullptr) {
		fPath = path;
		free(path);
	}
}


Scratch::~Scratch()
{
	if (!fPath.empty())
		host_remove_tree(fPath.c_str());
}


std::string
quote(const std::string& text)
{
	std::string quoted = "'";
	for (char c : text) {
		// Single quotes cannot hold a quote, so it is closed, escaped and reopened: it's becomes
		// 'it'\''s'.
		if (c == '\'')
			quoted += "'\\''";
		else
			quoted += c;
	}
	return quoted + "'";
}


int
shell(const std::string& command, std::string* output)
{
	char* text = nullptr;
	// The braces make the redirection cover the whole command, even a list of several.
	int status = host_run(("{ " + command + " ; } 2>&1").c_str(), &text);
	if (output != nullptr)
		*output = text != nullptr ? text : "";
	free(text);
	return status;
}


bool
put_file(const std::string& path, const std::string& content)
{
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file.write(content.data(), (std::streamsize)content.size());
	return (bool)file;
}


bool
get_file(const std::string& path, std::string* content)
{
	std::ifstream file(path, std::ios::binary);
	if (!file)
		return false;
	std::ostringstream buffer;
	buffer << file.rdbuf();
	*content = buffer.str();
	return true;
}


bool
peek(const std::string& image, uint64_t offset, void* data, size_t size)
{
	int fd = ::open(image.c_str(), O_RDONLY);
	if (fd < 0)
		return false;
	// A short read, as at the end of the image, counts as failure.
	bool ok = pread(fd, data, size, (off_t)offset) == (ssize_t)size;
	::close(fd);
	return ok;
}


bool
poke(const std::string& image, uint64_t offset, const void* data, size_t size)
{
	int fd = ::open(image.c_str(), O_RDWR);
	if (fd < 0)
		return false;
	bool ok = pwrite(fd, data, size, (off_t)offset) == (ssize_t)size;
	// close comes first in the expression so that it runs even after a failed write.
	ok = ::close(fd) == 0 && ok;
	return ok;
}


std::string
pattern(uint64_t seed, size_t size)
{
	std::string bytes(size, '\0');
	// Adding 1 gives seed 0 the state 1; from state 0 the shifts below would yield zeros for ever.
	uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
	for (size_t i = 0; i < size; i++) {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		bytes[i] = (char)(state >> 24);
	}
	return bytes;
}

}	// namespace fixture
