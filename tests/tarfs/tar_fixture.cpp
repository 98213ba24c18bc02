/*
 * Builds tar archives in memory, compresses them with the host's gzip, places them in partition
 * images and mounts those through the tar module. A typical test chains make_tar, gzip_bytes and
 * make_partition, then gives the image path to a MountedTar. That object owns the disk,
 * descriptor, partition and root until it is destroyed.
 */
#include "tar_fixture.h"

#include <loader_libc.h>

#include <string.h>
#include "node_path.h"

using fixture::quote;


std::string
make_tar(const std::vector<TarRecord>& records)
{
	std::string archive;
	for (const TarRecord& record : records) {
		// Starting from zeros terminates the shorter fields; a name of 100 bytes fills its field
		// without a NUL.
		std::string header(512, '\0');
		memcpy(&header[0], record.name.data(),
			std::min<size_t>(record.name.size(), 100));
		memcpy(&header[100], "0000644", 7);
		memcpy(&header[108], "0000000", 7);
		memcpy(&header[116], "0000000", 7);
		char size[13];
		snprintf(size, sizeof(size), "%011llo",
			(unsigned long long)record.content.size());
		std::string sizeField = record.sizeField.empty() ? std::string(size)
			: record.sizeField;
		memcpy(&header[124], sizeField.data(),
			std::min<size_t>(sizeField.size(), 12));
		memcpy(&header[136], "00000000000", 11);
		header[156] = record.type;
		memcpy(&header[157], record.linkname.data(),
			std::min<size_t>(record.linkname.size(), 100));
		memcpy(&header[257], record.magic.data(),
			std::min<size_t>(record.magic.size(), 8));

		// The sum counts the checksum field as eight spaces. Six octal digits and a NUL then
		// replace seven of them, and the last space stays.
		unsigned sum = 0;
		memset(&header[148], ' ', 8);
		for (char c : header)
			sum += (uint8)c;
		char checksum[8];
		snprintf(checksum, sizeof(checksum), "%06o", sum);
		memcpy(&header[148], checksum, 7);

		archive += header;
		archive += record.content;
		// Content of 513 bytes gets 511 bytes of padding, 500 gets 12, and 0 or 512 gets none.
		archive.append((512 - record.content.size() % 512) % 512, '\0');
	}
	archive.append(1024, '\0');
	return archive;
}


std::string
gzip_bytes(const fixture::Scratch& scratch, const std::string& bytes,
	const std::string& options)
{
	std::string input = scratch.Join("gzip-input");
	std::string output = scratch.Join("gzip-output");
	fixture::put_file(input, bytes);
	std::string text;
	if (fixture::shell("gzip -c " + options + " < " + quote(input) + " > "
			+ quote(output), &text) != 0) {
		ADD_FAILURE() << "gzip: " << text;
		return "";
	}
	std::string compressed;
	fixture::get_file(output, &compressed);
	return compressed;
}


bool
make_partition(const std::string& path, const std::string& archive,
	uint64 offset, uint64 size, const std::string& filler)
{
	// Cutting and then padding the filler puts the archive exactly at offset, whatever the
	// filler's length.
	std::string bytes = filler.substr(0, offset);
	bytes.resize(offset, '\0');
	bytes += archive;
	if (bytes.size() < size)
		bytes.resize(size, '\0');
	return fixture::put_file(path, bytes);
}


MountedTar::MountedTar(const std::string& image, off_t offset, off_t size)
{
	fDisk = new HostImageDisk(image, false);
	// An early return leaves later members at their defaults, which the destructor checks.
	if (!fDisk->IsOpen()) {
		fStatus = V_ENTRY_NOT_FOUND;
		return;
	}
	fDeviceFD = open_node(fDisk, BOOT_O_RDONLY);
	if (fDeviceFD < 0) {
		fStatus = fDeviceFD;
		return;
	}
	fPartition = new boot::Partition(fDeviceFD);
	fPartition->offset = offset;
	fPartition->size = size >= 0 ? size : fDisk->Size() - offset;
	fPartition->block_size = 512;

	Directory* root = nullptr;
	fStatus = gTarFileSystemModule.get_file_system(fPartition, &root);
	if (fStatus == V_OK)
		fRoot = static_cast<TarFS::Volume*>(root);
}


MountedTar::~MountedTar()
{
	// Released in reverse order of creation, since each layer was built on the one before.
	if (fRoot != nullptr)
		fRoot->Release();
	if (fPartition != nullptr)
		fPartition->Release();
	if (fDeviceFD >= 0)
		boot_close(fDeviceFD);
	fDisk->Release();
}


Node*
MountedTar::Find(const std::string& path)
{
	return find_node(fRoot, path);
}
