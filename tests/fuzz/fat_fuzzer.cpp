// A FAT32 volume alone: mounted through the module, read throughout, then
// written the way the loader writes (a new file in the root and in a
// subdirectory, as the syslog is saved; an existing file overwritten and
// extended), and read throughout again.
#include <boot/partitions.h>
#include <loader_libc.h>

#include <string.h>

#include <string>
#include <vector>

#include "fuzz_loader.h"

namespace {

// The device's block size: the volume's sector size when it is one the
// loader takes, else 512; inputs of odd size are read in 2048-byte blocks
// (a FAT of smaller sectors on a medium of larger ones).
uint32_t
fat_block_size(const uint8_t* data, size_t size)
{
	if (size % 2 != 0)
		return 2048;
	if (size < 13)
		return 512;
	uint32_t bytesPerSector = data[11] | (uint32_t)data[12] << 8;
	return bytesPerSector == 1024 || bytesPerSector == 2048
		? bytesPerSector : 512;
}


std::vector<uint8_t>
pattern(size_t size, uint8_t seed)
{
	std::vector<uint8_t> bytes(size);
	for (size_t i = 0; i < size; i++)
		bytes[i] = (uint8_t)(seed + i * 7);
	return bytes;
}


// A new file as the syslog is saved: created exclusively, written from two
// pieces of a ring, then extended behind a gap.
void
write_new_file(Directory* directory, const char* name)
{
	int fd = open_from(directory, name,
		BOOT_O_RDWR | BOOT_O_CREAT | BOOT_O_EXCL, 0644);
	if (fd < 0)
		return;
	std::vector<uint8_t> first = pattern(3000, 1);
	std::vector<uint8_t> second = pattern(5000, 2);
	struct iovec vectors[2] = {
		{ first.data(), first.size() },
		{ second.data(), second.size() }
	};
	boot_writev(fd, vectors, 2);
	std::vector<uint8_t> tail = pattern(700, 3);
	boot_write_pos(fd, 12000, tail.data(), tail.size());

	std::vector<uint8_t> back(13000);
	boot_read_pos(fd, 0, back.data(), back.size());
	boot_close(fd);

	// a second one of that name is refused
	fd = open_from(directory, name, BOOT_O_RDWR | BOOT_O_CREAT | BOOT_O_EXCL,
		0644);
	if (fd >= 0)
		boot_close(fd);
}


// Names the module refuses or takes apart.
void
create_odd_names(Directory* directory)
{
	static const char* const kNames[] = { "lower.txt", ".TXT", "NAME.",
		"NINECHARS.TXT", "A.TEXT", "A B.C", "", "SYSLOG00.TXT" };
	for (const char* name : kNames) {
		Node* node = nullptr;
		if (directory->CreateFile(name, 0644, &node) == V_OK)
			node->Release();
	}
}


// The first entry of a directory of the given type, with a reference.
Node*
first_of_type(Directory* directory, int32 type)
{
	void* cookie;
	if (directory->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return nullptr;
	Node* found = nullptr;
	char name[257];
	int entries = 0;
	while (found == nullptr && entries++ < 200
		&& directory->GetNextEntry(cookie, name, sizeof(name)) == V_OK) {
		if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
			continue;
		Node* node = directory->LookupDontTraverse(name);
		if (node == nullptr)
			continue;
		if ((node->Type() & BOOT_S_IFMT) == type)
			found = node;
		else
			node->Release();
	}
	directory->Close(cookie);
	return found;
}


// An existing file: its start overwritten, then written past its end.
void
rewrite_file(Node* file)
{
	void* cookie;
	if (file->Open(&cookie, BOOT_O_RDWR) != V_OK)
		return;
	off_t size = file->Size();
	std::vector<uint8_t> bytes = pattern(1500, 4);
	file->WriteAt(cookie, 0, bytes.data(), bytes.size());
	file->WriteAt(cookie, size, bytes.data(), bytes.size());
	file->WriteAt(cookie, size + 5000, bytes.data(), 10);
	file->Close(cookie);
}


void
write_volume(Directory* root)
{
	write_new_file(root, "SYSLOG00.TXT");
	// enough entries that the directory grows by a cluster
	for (int i = 0; i < 20; i++) {
		char name[16];
		boot_snprintf(name, sizeof(name), "F%02d.TXT", i);
		Node* node = nullptr;
		if (root->CreateFile(name, 0644, &node) == V_OK) {
			if (i % 5 == 0)
				node->WriteAt(nullptr, 0, name, strlen(name));
			node->Release();
		}
	}
	create_odd_names(root);

	if (Node* node = first_of_type(root, BOOT_S_IFDIR)) {
		Directory* directory = static_cast<Directory*>(node);
		write_new_file(directory, "SYSLOG01.TXT");
		if (Node* file = first_of_type(directory, BOOT_S_IFREG)) {
			rewrite_file(file);
			file->Release();
		}
		directory->Release();
	}
	if (Node* file = first_of_type(root, BOOT_S_IFREG)) {
		rewrite_file(file);
		file->Release();
	}
}

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzRun run;
	WritableMemoryDisk* disk = new WritableMemoryDisk(data, size);
	int fd = open_node(disk, BOOT_O_RDWR);
	if (fd >= 0) {
		boot::Partition* partition = new boot::Partition(fd);
		partition->offset = 0;
		partition->size = size;
		partition->block_size = fat_block_size(data, size);

		gFATFileSystemModule.identify_file_system(partition);
		Directory* root = nullptr;
		if (gFATFileSystemModule.get_file_system(partition, &root) == V_OK) {
			walk_tree(root);
			write_volume(root);
			walk_tree(root);
			// the volume goes with its root
			root->Release();
		}
		partition->Release();
		boot_close(fd);
	}
	disk->Release();
	run.Finish();
	return 0;
}
