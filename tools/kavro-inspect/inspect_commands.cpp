/*
 * The commands, answered with the loader's own VFS calls: what they print is
 * what the loader sees.
 */
#include "inspect_commands.h"
#include <loader_libc.h>

#include <iostream>

#include <boot/partitions.h>
#include <boot/vfs.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <host_io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t kMaxPath = 1024;


const char*
text_or_dash(const char* text)
{
	return text != nullptr && text[0] != '\0' ? text : "-";
}


// The node a path names without following a link in its last component:
// stat and readlink describe the link itself.
status_code
lookup_without_last_link(const char* path, Node** _node)
{
	if (path[0] != '/')
		return V_BAD_VALUE;
	if (boot_strlen(path) >= kMaxPath)
		return V_NAME_TOO_LONG;

	char parent[kMaxPath];
	boot_strlcpy(parent, path, sizeof(parent));
	// trailing slashes belong to the last component
	size_t length = boot_strlen(parent);
	while (length > 1 && parent[length - 1] == '/')
		parent[--length] = '\0';

	char* slash = boot_strrchr(parent, '/');
	const char* name = slash + 1;
	if (*name == '\0') {
		// the root itself
		gRoot->Acquire();
		*_node = gRoot;
		return V_OK;
	}
	char nameBuffer[kMaxPath];
	boot_strlcpy(nameBuffer, name, sizeof(nameBuffer));
	slash[1] = '\0';

	int fd = boot_open(parent, BOOT_O_RDONLY);
	if (fd < 0)
		return boot_errno;
	Node* directory = get_node_from(fd);
	status_code status = V_OK;
	if (directory == nullptr || !BOOT_S_ISDIR(directory->Type())) {
		status = V_NOT_A_DIRECTORY;
	} else {
		Node* node = static_cast<Directory*>(directory)
			->LookupDontTraverse(nameBuffer);
		if (node == nullptr)
			status = V_ENTRY_NOT_FOUND;
		else
			*_node = node;
	}
	boot_close(fd);
	return status;
}

}	// namespace


void
inspect_print(const std::string& text)
{
	std::cout << text;
}


status_code
inspect_scan()
{
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		char line[256];
		boot_snprintf(line, sizeof(line), "offset=%lld size=%lld type=%s name=%s\n",
			(long long)partition->offset, (long long)partition->size,
			text_or_dash(partition->type), text_or_dash(partition->name));
		inspect_print(line);
	}
	return V_OK;
}


status_code
inspect_partitions()
{
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		if (!partition->IsFileSystem())
			continue;
		char line[256];
		boot_snprintf(line, sizeof(line), "offset=%lld size=%lld content=%s\n",
			(long long)partition->offset, (long long)partition->size,
			text_or_dash(partition->content_type));
		inspect_print(line);
	}
	return V_OK;
}


status_code
inspect_ls(const char* path)
{
	boot_DIR* directory = boot_opendir(path);
	if (directory == nullptr)
		return boot_errno;

	boot_errno = V_OK;
	while (boot_dirent* entry = boot_readdir(directory))
		inspect_print(std::string(entry->d_name) + "\n");
	boot_closedir(directory);
	return V_OK;
}


status_code
inspect_cat(const char* path)
{
	int fd = boot_open(path, BOOT_O_RDONLY);
	if (fd < 0)
		return boot_errno;

	struct boot_stat stat;
	if (boot_fstat(fd, &stat) == 0 && BOOT_S_ISDIR(stat.st_mode)) {
		boot_close(fd);
		return V_IS_A_DIRECTORY;
	}

	char buffer[65536];
	status_code status = V_OK;
	while (true) {
		ssize_t bytesRead = boot_read(fd, buffer, sizeof(buffer));
		if (bytesRead < 0) {
			status = boot_errno;
			break;
		}
		if (bytesRead == 0)
			break;
		std::cout.write(buffer, bytesRead);
	}
	boot_close(fd);
	return status;
}


status_code
inspect_stat(const char* path)
{
	Node* node;
	status_code status = lookup_without_last_link(path, &node);
	if (status != V_OK)
		return status;

	struct boot_stat stat = {};
	boot_node_stat(node, &stat);
	node->Release();

	const char* type = BOOT_S_ISDIR(stat.st_mode) ? "dir"
		: BOOT_S_ISLNK(stat.st_mode) ? "link" : "file";
	char line[128];
	boot_snprintf(line, sizeof(line), "type=%s size=%lld inode=%llu\n", type,
		(long long)stat.st_size, (unsigned long long)stat.st_ino);
	inspect_print(line);
	return V_OK;
}


status_code
inspect_readlink(const char* path)
{
	Node* node;
	status_code status = lookup_without_last_link(path, &node);
	if (status != V_OK)
		return status;

	char target[kMaxPath];
	status = node->ReadLink(target, sizeof(target));
	node->Release();
	if (status != V_OK)
		return status;

	inspect_print(std::string(target) + "\n");
	return V_OK;
}
