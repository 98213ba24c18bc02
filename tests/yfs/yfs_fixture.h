/*
 * Host side of the YFS tests (built as plain host code): scratch
 * directories, host trees to copy, runs of mkyfs, its layout listing
 * (--map) and byte patches of images.
 */
#ifndef KAVRO_TESTS_YFS_FIXTURE_H
#define KAVRO_TESTS_YFS_FIXTURE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// A temporary directory, removed with everything in it at destruction.
class YfsScratch {
public:
	YfsScratch();
	~YfsScratch();

	const std::string& Path() const { return fPath; }
	std::string Join(const std::string& name) const
		{ return fPath + "/" + name; }

private:
	std::string	fPath;
};

// Runs mkyfs with the given arguments (shell words); answers its exit status
// and its standard output and error.
int host_mkyfs(const std::string& arguments, std::string* output = nullptr);
// Runs a shell command; answers its exit status.
int host_shell(const std::string& command, std::string* output = nullptr);

bool host_put_file(const std::string& path, const std::string& content);
bool host_put_directory(const std::string& path);
bool host_put_symlink(const std::string& target, const std::string& path);
bool host_get_file(const std::string& path, std::string* content);
// Removes a file; true when it is gone, also when it was not there.
bool host_remove_file(const std::string& path);
int64_t host_size_of(const std::string& path);

// Reads or overwrites bytes of an image in place.
bool host_peek(const std::string& image, uint64_t offset, void* data,
	size_t size);
bool host_poke(const std::string& image, uint64_t offset, const void* data,
	size_t size);

template<typename Value>
bool host_poke_value(const std::string& image, uint64_t offset, Value value)
{
	return host_poke(image, offset, &value, sizeof(value));
}

template<typename Value>
Value host_peek_value(const std::string& image, uint64_t offset)
{
	Value value = {};
	host_peek(image, offset, &value, sizeof(value));
	return value;
}

// The layout listing of mkyfs --map.
struct YfsLayout {
	struct Entry {
		int64_t		id = -1;
		std::string	kind;
		int64_t		size = 0;
	};
	struct Run {
		std::string	path;
		uint64_t	fileOffset;
		int64_t		block;
		uint32_t	blocks;
	};
	struct Array {
		std::string	path;
		std::string	kind;
		int64_t		block;
	};
	struct TreeNode {
		std::string	path;
		int64_t		streamOffset;
		int64_t		imageOffset;
		std::string	kind;
		uint32_t	level;
		uint32_t	count;
	};

	uint32_t	blockSize = 0;
	int64_t		blockCount = 0;
	uint32_t	groupShift = 0;
	int32_t		groupCount = 0;
	uint64_t	imageOffset = 0;

	std::map<std::string, Entry>	entries;
	std::vector<Run>				runs;
	std::vector<Array>				arrays;
	std::vector<TreeNode>			nodes;

	std::vector<Run> RunsOf(const std::string& path) const;
	std::vector<Array> ArraysOf(const std::string& path,
		const std::string& kind) const;
	std::vector<TreeNode> NodesOf(const std::string& path,
		const std::string& kind) const;
	// the image offset of an entry's inode block
	uint64_t InodeOffset(const std::string& path) const;
	uint64_t BlockOffset(int64_t block) const
		{ return imageOffset + (uint64_t)block * blockSize; }
};

bool host_read_layout(const std::string& mapPath, YfsLayout* layout);

#endif	// KAVRO_TESTS_YFS_FIXTURE_H
