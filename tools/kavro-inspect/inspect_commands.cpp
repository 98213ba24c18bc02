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

#include "inspect_image.h"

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

// The volume the first component of path names (a volume or a link of the
// root) and the rest of the path.
status_code
split_volume_path(const char* path, std::string* volume, std::string* rest)
{
	if (path[0] != '/')
		return V_BAD_VALUE;
	std::string text(path + 1);
	size_t slash = text.find('/');
	if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size())
		return V_BAD_VALUE;
	*volume = text.substr(0, slash);
	*rest = text.substr(slash + 1);
	return V_OK;
}


status_code
write_all(int fd, const std::string& content)
{
	size_t done = 0;
	while (done < content.size()) {
		size_t chunk = std::min<size_t>(65536, content.size() - done);
		ssize_t written = boot_write(fd, content.data() + done, chunk);
		if (written < 0)
			return boot_errno;
		if (written == 0)
			return V_ERROR;
		done += written;
	}
	return V_OK;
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


status_code
inspect_put(const std::string& image, const char* path,
	const std::string& localFile)
{
	std::string volumeName;
	std::string rest;
	status_code status = split_volume_path(path, &volumeName, &rest);
	if (status != V_OK)
		return status;

	void* data;
	size_t size;
	if (host_read_file(localFile.c_str(), &data, &size) != 0)
		return V_ENTRY_NOT_FOUND;
	std::string content((const char*)data, size);
	host_free(data);

	// the partition of the volume, as the loader found it
	Node* volume = gRoot->LookupDontTraverse(volumeName.c_str());
	if (volume == nullptr)
		return V_ENTRY_NOT_FOUND;
	boot::Partition* found = nullptr;
	status = gRoot->GetPartitionFor(static_cast<Directory*>(volume), &found);
	volume->Release();
	if (status != V_OK)
		return V_ENTRY_NOT_FOUND;
	if (found->ModuleName() == nullptr
		|| boot_strcmp(found->ModuleName(), "file_systems/dosfs/v1") != 0)
		return V_READ_ONLY_DEVICE;

	// the same partition once more, on the writable image
	InspectImage* disk = new InspectImage(image);
	if (!disk->IsOpen()) {
		disk->Release();
		return V_PERMISSION_DENIED;
	}
	int diskFD = open_node(disk, BOOT_O_RDWR);
	disk->Release();
	if (diskFD < 0)
		return diskFD;
	boot::Partition* partition = new boot::Partition(diskFD);
	boot_close(diskFD);
	partition->offset = found->offset;
	partition->size = found->size;
	partition->block_size = found->block_size;

	Directory* root = nullptr;
	status = gFATFileSystemModule.get_file_system(partition, &root);
	if (status == V_OK) {
		int fd = open_from(root, rest.c_str(),
			BOOT_O_WRONLY | BOOT_O_CREAT | BOOT_O_EXCL, 0644);
		if (fd < 0) {
			status = fd;
		} else {
			status = write_all(fd, content);
			boot_close(fd);
		}
		root->Release();
	}
	partition->Release();
	return status;
}
