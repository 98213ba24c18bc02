/*
 * Creates, resizes, writes and reads disk image files in a temporary directory for the partition
 * tests. make_zero_image creates an empty file and leaves its size to resize_image, which goes
 * through the shell with run_command. Failed opens, writes and commands are recorded with
 * ADD_FAILURE, which does not stop the test, so callers must also look at the returned value.
 */
#include "disk_image.h"

#include <fixture_commands.h>
#include <host_io.h>

#include <gtest/gtest.h>

const char* const kSystemPartitionType = "59465331-3BA3-10F1-802A-4B6176726F21";


ImageDirectory::ImageDirectory()
{
	char* path = host_make_temp_dir("kavro-partitions");
	if (path == nullptr) {
		ADD_FAILURE() << "no temporary directory";
		return;
	}
	fPath = path;
	host_free(path);
}


ImageDirectory::~ImageDirectory()
{
	if (!fPath.empty())
		host_remove_tree(fPath.c_str());
}


std::string
ImageDirectory::Path(const std::string& name) const
{
	return fPath + "/" + name;
}


bool
run_command(const std::string& command)
{
	// The output buffer belongs to this function once host_run returns: text copies it, with null
	// counting as empty, before it is freed.
	char* output = nullptr;
	int status = host_run((command + " 2>&1").c_str(), &output);
	std::string text = output != nullptr ? output : "";
	host_free(output);
	if (status != 0) {
		ADD_FAILURE() << "command failed (" << status << "): " << command
			<< "\n" << text;
		return false;
	}
	return true;
}


bool
require_tool(const char* name)
{
	if (host_have_tool(name))
		return true;
	ADD_FAILURE() << name << " is not installed (tools/setup/install-deps)";
	return false;
}


bool
make_zero_image(const std::string& path, uint64 size)
{
	int fd = host_file_create(path.c_str());
	if (fd < 0) {
		ADD_FAILURE() << "cannot create " << path;
		return false;
	}
	host_file_close(fd);
	return resize_image(path, size);
}


bool
resize_image(const std::string& path, uint64 size)
{
	return run_command("truncate -s " + std::to_string(size) + " '" + path
		+ "'");
}


bool
write_bytes(const std::string& path, uint64 offset, const void* data,
	size_t size)
{
	int fd = host_file_open(path.c_str(), 1);
	if (fd < 0) {
		ADD_FAILURE() << "cannot open " << path;
		return false;
	}
	int64 written = host_file_pwrite(fd, data, size, offset);
	host_file_close(fd);
	if (written != (int64)size) {
		ADD_FAILURE() << "cannot write " << path;
		return false;
	}
	return true;
}


std::vector<uint8>
read_bytes(const std::string& path, uint64 offset, size_t size)
{
	std::vector<uint8> bytes(size);
	int fd = host_file_open(path.c_str(), 0);
	if (fd < 0) {
		ADD_FAILURE() << "cannot open " << path;
		return {};
	}
	int64 bytesRead = host_file_pread(fd, bytes.data(), size, offset);
	host_file_close(fd);
	// A short read, such as one reaching the end of the image, shrinks the result, and zero or a
	// negative count empties it, so callers must check size().
	bytes.resize(bytesRead > 0 ? bytesRead : 0);
	return bytes;
}
