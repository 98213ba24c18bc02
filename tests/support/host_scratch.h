/*
 * Host side of image fixtures: a scratch directory, shell commands of the
 * independent image producers, whole host files, byte patches of images and
 * deterministic file contents.
 */
#ifndef KAVRO_TESTS_HOST_SCRATCH_H
#define KAVRO_TESTS_HOST_SCRATCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fixture {

// A temporary directory, removed with everything in it at destruction.
class Scratch {
public:
	explicit Scratch(const char* prefix = "kavro-test");
	~Scratch();

	const std::string& Path() const { return fPath; }
	std::string Join(const std::string& name) const
		{ return fPath + "/" + name; }

private:
	Scratch(const Scratch&);
	Scratch& operator=(const Scratch&);

	std::string	fPath;
};

// A word for sh: text in single quotes.
std::string quote(const std::string& text);

// Runs a shell command with its standard error joined to its output;
// answers the exit status.
int shell(const std::string& command, std::string* output = nullptr);

bool put_file(const std::string& path, const std::string& content);
bool get_file(const std::string& path, std::string* content);

bool peek(const std::string& image, uint64_t offset, void* data, size_t size);
bool poke(const std::string& image, uint64_t offset, const void* data,
	size_t size);

template<typename Value>
bool poke_value(const std::string& image, uint64_t offset, Value value)
{
	return poke(image, offset, &value, sizeof(value));
}

template<typename Value>
Value peek_value(const std::string& image, uint64_t offset)
{
	Value value = {};
	peek(image, offset, &value, sizeof(value));
	return value;
}

// size bytes that depend on seed and on their position only
std::string pattern(uint64_t seed, size_t size);

}	// namespace fixture

#endif	// KAVRO_TESTS_HOST_SCRATCH_H
