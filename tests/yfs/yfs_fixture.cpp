// Writing YFS images for the tests with mkyfs, from the host.
#include "yfs_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_io.h"

// Runs mkyfs through a shell, writes the host files it copies, and turns its map listing into a
// YfsLayout that answers where things lie in the image. A test makes an image in a scratch
// directory, reads the map with host_read_layout, computes a byte offset with BlockOffset or
// InodeOffset and hands it to host_peek or host_poke. An empty fPath means that no scratch
// directory was made, and the destructor then removes nothing.
YfsScratch::YfsScratch()
{
	char* path = host_make_temp_dir("kavro-yfs");
	if (path != nullptr) {
		fPath = path;
		free(path);
	}
}


YfsScratch::~YfsScratch()
{
	if (!fPath.empty())
		host_remove_tree(fPath.c_str());
}


// The text from host_run is freed here after copying; a null text becomes an empty output, and
// free accepts null.
int host_shell(const std::string& command, std::string* output)
{
	char* text = nullptr;
	int status = host_run((command + " 2>&1").c_str(), &text);
	if (output != nullptr)
		*output = text != nullptr ? text : "";
	free(text);
	return status;
}


int host_mkyfs(const std::string& arguments, std::string* output)
{
	return host_shell(std::string(KAVRO_MKYFS_PATH) + " " + arguments, output);
}


bool host_put_file(const std::string& path, const std::string& content)
{
	std::ofstream file(path, std::ios::binary | std::ios::trunc);
	file.write(content.data(), (std::streamsize)content.size());
	return (bool)file;
}


bool host_put_directory(const std::string& path)
{
	std::error_code error;
	std::filesystem::create_directories(path, error);
	return !error;
}


bool host_put_symlink(const std::string& target, const std::string& path)
{
	return symlink(target.c_str(), path.c_str()) == 0;
}


bool host_get_file(const std::string& path, std::string* content)
{
	std::ifstream file(path, std::ios::binary);
	if (!file)
		return false;
	std::ostringstream buffer;
	// Inserting an empty file sets the fail bit of buffer, not of file; the result is still true,
	// with empty content.
	buffer << file.rdbuf();
	*content = buffer.str();
	return true;
}


bool host_remove_file(const std::string& path)
{
	return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}


int64_t host_size_of(const std::string& path)
{
	struct stat status;
	if (::stat(path.c_str(), &status) != 0)
		return -1;
	return status.st_size;
}


bool host_peek(const std::string& image, uint64_t offset, void* data,
	size_t size)
{
	int fd = ::open(image.c_str(), O_RDONLY);
	if (fd < 0)
		return false;
	// A short read counts as failure: 8 bytes asked for 4 bytes before the end give 4, hence
	// false.
	bool ok = pread(fd, data, size, (off_t)offset) == (ssize_t)size;
	::close(fd);
	return ok;
}


bool host_poke(const std::string& image, uint64_t offset, const void* data,
	size_t size)
{
	int fd = ::open(image.c_str(), O_RDWR);
	if (fd < 0)
		return false;
	bool ok = pwrite(fd, data, size, (off_t)offset) == (ssize_t)size;
	// close comes first in the expression, so the descriptor is closed even when the write failed.
	ok = ::close(fd) == 0 && ok;
	return ok;
}


static std::string unescape(const std::string& text)
{
	std::string result;
	for (size_t i = 0; i < text.size(); i++) {
		// An escape takes four characters: in a\x20b the backslash is at 1, the digits 20 become a
		// space, and i moves to 4 for the loop to step on to b.
		if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
			result += (char)strtol(text.substr(i + 2, 2).c_str(), nullptr, 16);
			i += 3;
		} else {
			result += text[i];
		}
	}
	return result;
}


bool host_read_layout(const std::string& mapPath, YfsLayout* layout)
{
	std::ifstream map(mapPath);
	if (!map)
		return false;

	std::string line;
	while (std::getline(map, line)) {
		std::istringstream words(line);
		std::string kind, path;
		words >> kind;
		if (kind == "volume") {
			words >> layout->blockSize >> layout->blockCount
				>> layout->groupShift >> layout->groupCount
				>> layout->imageOffset;
			continue;
		}
		words >> path;
		// Decoding waits until the line is split, so an escaped space stays within its path.
		path = unescape(path);
		if (kind == "inode") {
			YfsLayout::Entry entry;
			words >> entry.id >> entry.kind >> entry.size;
			layout->entries[path] = entry;
		} else if (kind == "run") {
			YfsLayout::Run run;
			run.path = path;
			words >> run.fileOffset >> run.block >> run.blocks;
			layout->runs.push_back(run);
		} else if (kind == "array") {
			YfsLayout::Array array;
			array.path = path;
			words >> array.kind >> array.block;
			layout->arrays.push_back(array);
		} else if (kind == "node") {
			YfsLayout::TreeNode node;
			node.path = path;
			words >> node.streamOffset >> node.imageOffset >> node.kind
				>> node.level >> node.count;
			layout->nodes.push_back(node);
		} else {
			return false;
		}
		// A missing or non-numeric field ends the parse; what earlier lines added stays in layout.
		if (words.fail())
			return false;
	}
	// blockSize starts at 0 in a new YfsLayout, so a map without a volume line is refused.
	return layout->blockSize != 0;
}


std::vector<YfsLayout::Run> YfsLayout::RunsOf(const std::string& path) const
{
	std::vector<Run> result;
	for (const Run& run : runs) {
		if (run.path == path)
			result.push_back(run);
	}
	return result;
}


std::vector<YfsLayout::Array> YfsLayout::ArraysOf(const std::string& path,
	const std::string& kind) const
{
	std::vector<Array> result;
	for (const Array& array : arrays) {
		if (array.path == path && array.kind == kind)
			result.push_back(array);
	}
	return result;
}


std::vector<YfsLayout::TreeNode> YfsLayout::NodesOf(const std::string& path,
	const std::string& kind) const
{
	std::vector<TreeNode> result;
	for (const TreeNode& node : nodes) {
		// An empty kind matches every node of the path; ArraysOf has no such wildcard.
		if (node.path == path && (kind.empty() || node.kind == kind))
			result.push_back(node);
	}
	return result;
}


uint64_t YfsLayout::InodeOffset(const std::string& path) const
{
	auto found = entries.find(path);
	// An unknown path gives 0. With imageOffset 1048576 and blockSize 1024, id 10 gives 1058816.
	return found == entries.end() ? 0 : BlockOffset(found->second.id);
}
