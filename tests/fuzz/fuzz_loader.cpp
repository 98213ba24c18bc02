#include "fuzz_loader.h"

#include <boot/console.h>
#include <boot/debug.h>
#include <boot/heap.h>
#include <host_reset.h>
#include <loader_libc.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>


FuzzRun::FuzzRun(bool withVfs, bool withSerial)
	:
	fArgs(),
	fSerial(withSerial)
{
	if (fSerial) {
		// the log is where the loader prints what it read from the disk
		serial_init();
		serial_enable();
	}
	console_init();
	// The heap comes up before the VFS. A failure here aborts, because no input has been used yet
	// and going on would test nothing.
	if (heap_init(&fArgs) < V_OK || (withVfs && vfs_init(&fArgs) < V_OK))
		abort();
}


FuzzRun::~FuzzRun()
{
	Finish();
}


void
FuzzRun::Finish()
{
	// Fuzz targets call this themselves and the destructor calls it again; the flag makes the
	// second call do nothing.
	if (fFinished)
		return;
	fFinished = true;
	if (fSerial && getenv("KAVRO_FUZZ_TRACE") != nullptr) {
		const std::string& log = fFirmware.SerialOutput();
		fwrite(log.data(), 1, log.size(), stderr);
	}
	host_reset_loader();
	if (fSerial)
		serial_disable();
}


namespace {

uint32_t
get32(const std::vector<uint8_t>& disk, size_t offset)
{
	// memcpy allows any alignment. The bounds are the caller's to check.
	uint32_t value;
	memcpy(&value, disk.data() + offset, 4);
	return value;
}


uint64_t
get64(const std::vector<uint8_t>& disk, size_t offset)
{
	uint64_t value;
	memcpy(&value, disk.data() + offset, 8);
	return value;
}


void
put32(std::vector<uint8_t>& disk, size_t offset, uint32_t value)
{
	memcpy(disk.data() + offset, &value, 4);
}


// A changed byte nearly always breaks a CRC, and the input would then get no further than the
// header check. Recomputing both CRCs lets changed fields reach the code behind it.
void
fix_gpt_header(std::vector<uint8_t>& disk, size_t header, size_t block)
{
	if (header + block > disk.size()
		|| memcmp(disk.data() + header, "EFI PART", 8) != 0)
		return;

	uint64_t entriesBlock = get64(disk, header + 72);
	// The cast makes the product 64 bits wide, so two large 32-bit fields cannot wrap to a small
	// size. 128 entries of 128 bytes give 16384.
	uint64_t entriesSize = (uint64_t)get32(disk, header + 80)
		* get32(disk, header + 84);
	// Comparing block numbers first keeps entriesBlock * block within the disk, so neither the
	// product nor the subtraction can wrap.
	if (entriesBlock < disk.size() / block
		&& entriesSize <= disk.size() - entriesBlock * block) {
		// This field lies inside the header, so it has to be stored before the header's own CRC is
		// taken.
		put32(disk, header + 88, crc32(0, disk.data() + entriesBlock * block,
			entriesSize));
	}

	uint32_t headerSize = get32(disk, header + 12);
	// 92 bytes just cover the field at 88, and the upper bound keeps the CRC within the block
	// checked above.
	if (headerSize >= 92 && headerSize <= block) {
		// The header's CRC is defined with its own field set to zero.
		put32(disk, header + 16, 0);
		put32(disk, header + 16, crc32(0, disk.data() + header, headerSize));
	}
}

// a name and its NUL, as every module hands them out
const size_t kNameLength = 257;

// KAVRO_FUZZ_TRACE=1 in the environment: the walk names what it visits on
// standard error (for replaying an input by hand)
const bool kTrace = getenv("KAVRO_FUZZ_TRACE") != nullptr;

// Every buffer the walk hands to the loader is a host allocation of exactly
// the size it passes, so that a byte written past it hits the sanitizer's
// red zone instead of the rest of a larger buffer.
class ExactBuffer {
public:
	explicit ExactBuffer(size_t size)
		:
		fData(new char[size]),
		fSize(size)
	{
	}
	~ExactBuffer() { delete[] fData; }
	ExactBuffer(const ExactBuffer&) = delete;
	ExactBuffer& operator=(const ExactBuffer&) = delete;

	char* Data() { return fData; }
	size_t Size() const { return fSize; }

	// a text the loader answered V_OK with must end within the buffer
	void CheckTerminated() const
	{
		if (memchr(fData, '\0', fSize) == nullptr)
			abort();
	}

private:
	char*	fData;
	size_t	fSize;
};

// the reads through a file: all of it in large pieces, then its start in
// odd ones that begin and end inside blocks
struct ReadPass {
	size_t	size;
	off_t	end;
};
const ReadPass kReadPasses[] = { { 16384, -1 }, { 4097, 65536 },
	{ 511, 16384 } };

struct WalkState {
	const WalkLimits&	limits;
	int					entries = 0;
	size_t				bytes = 0;
};


// Reads at pos into a buffer of exactly size bytes; a count beyond it is a
// fault of the module.
ssize_t
read_exact(Node* node, void* cookie, off_t pos, size_t size)
{
	ExactBuffer buffer(size);
	ssize_t bytes = node->ReadAt(cookie, pos, buffer.Data(), size);
	if (bytes > 0 && (size_t)bytes > size)
		abort();
	return bytes;
}


void
read_file(Node* node, WalkState& state)
{
	void* cookie = nullptr;
	if (node->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return;

	off_t size = node->Size();
	for (const ReadPass& pass : kReadPasses) {
		off_t position = 0;
		while (state.bytes < state.limits.bytes
			&& (pass.end < 0 || position < pass.end)) {
			ssize_t bytes = read_exact(node, cookie, position, pass.size);
			if (bytes <= 0)
				break;
			position += bytes;
			state.bytes += bytes;
		}
	}
	// the edges: the last byte, the end, past the end
	if (size > 0) {
		read_exact(node, cookie, size - 1, 1);
		read_exact(node, cookie, size, 1);
		read_exact(node, cookie, size + 4096, 1);
	}

	file_map_run runs[8];
	int32 count = 8;
	node->GetFileMap(runs, &count);
	node->Close(cookie);
}


// The node's name and, for a link, its target, into buffers of exact sizes,
// down to ones too small for them.
void
check_names(Node* node, bool isLink)
{
	static const size_t kSizes[] = { kNameLength, 7, 1 };
	for (size_t size : kSizes) {
		ExactBuffer name(size);
		if (node->GetName(name.Data(), size) == V_OK)
			name.CheckTerminated();
		if (!isLink)
			continue;
		ExactBuffer target(size == kNameLength ? 1024 : size);
		if (node->ReadLink(target.Data(), target.Size()) == V_OK)
			target.CheckTerminated();
	}
}


// The entries once more into a buffer too small for most names: whatever
// comes back with V_OK is terminated within it.
void
list_into_small_buffer(Directory* directory, void* cookie, WalkState& state)
{
	directory->Rewind(cookie);
	ExactBuffer name(6);
	for (int i = 0; i < 64 && state.entries < state.limits.entries; i++) {
		state.entries++;
		status_code status = directory->GetNextEntry(cookie, name.Data(),
			name.Size());
		if (status == V_OK)
			name.CheckTerminated();
		else if (status != V_BUFFER_OVERFLOW)
			break;
	}
}


void
walk(Directory* directory, int depth, WalkState& state)
{
	void* cookie = nullptr;
	if (directory->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return;

	ExactBuffer nameBuffer(kNameLength);
	const char* name = nameBuffer.Data();
	while (state.entries < state.limits.entries
		&& directory->GetNextEntry(cookie, nameBuffer.Data(),
			nameBuffer.Size()) == V_OK) {
		state.entries++;
		nameBuffer.CheckTerminated();
		if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
			continue;

		Node* node = directory->LookupDontTraverse(name);
		if (node == nullptr)
			continue;

		struct boot_stat stat;
		boot_node_stat(node, &stat);
		int32 type = node->Type() & BOOT_S_IFMT;
		check_names(node, type == BOOT_S_IFLNK);
		if (kTrace) {
			fprintf(stderr, "walk: %*s%s (type %#x, size %lld)\n", depth * 2,
				"", name, (unsigned)type, (long long)node->Size());
		}
		if (type == BOOT_S_IFDIR) {
			if (depth < state.limits.depth)
				walk(static_cast<Directory*>(node), depth + 1, state);
		} else if (type == BOOT_S_IFLNK) {
			// once through the path resolution, links and all
			if (Node* resolved = directory->Lookup(name, true))
				resolved->Release();
		} else {
			read_file(node, state);
		}
		node->Release();
	}
	// names that are not there, or are special
	static const char* const kOtherNames[] = { "", ".", "..", "no such name",
		"a/b", "boot" };
	for (const char* other : kOtherNames) {
		if (Node* node = directory->LookupDontTraverse(other))
			node->Release();
	}
	std::string longName(300, 'n');
	if (Node* node = directory->LookupDontTraverse(longName.c_str()))
		node->Release();

	list_into_small_buffer(directory, cookie, state);

	// the same entries as nodes (gRoot hands out its volumes without a
	// reference)
	directory->Rewind(cookie);
	Node* node;
	while (directory != gRoot && state.entries < state.limits.entries
		&& directory->GetNextNode(cookie, &node) == V_OK) {
		state.entries++;
		node->Type();
		if (state.limits.nextNodeReferenced)
			node->Release();
	}
	directory->IsEmpty();
	directory->Close(cookie);
}

}	// namespace


// Works on a copy, because the fuzzer's input must not be modified.
WritableMemoryDisk::WritableMemoryDisk(const uint8_t* data, size_t size)
	:
	fBytes(data, data + size)
{
}


ssize_t
WritableMemoryDisk::ReadAt(void* cookie, off_t pos, void* buffer,
	size_t bufferSize)
{
	// Tested before the cast below, which would turn a negative position into a huge one and
	// report the end of the disk instead.
	if (pos < 0)
		return V_BAD_VALUE;
	if ((uint64_t)pos >= fBytes.size())
		return 0;
	// A request across the end is cut short: on a disk of 1000 bytes, 512 bytes at 600 give 400.
	size_t length = std::min<uint64_t>(bufferSize, fBytes.size() - pos);
	memcpy(buffer, fBytes.data() + pos, length);
	return length;
}


ssize_t
WritableMemoryDisk::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	if (pos < 0)
		return V_BAD_VALUE;
	// a disk does not grow
	if ((uint64_t)pos >= fBytes.size())
		return 0;
	size_t length = std::min<uint64_t>(bufferSize, fBytes.size() - pos);
	memcpy(fBytes.data() + pos, buffer, length);
	return length;
}


uint32_t
disk_block_size(const uint8_t* data, size_t size)
{
	// A GPT header sits in block 1, so a signature at byte 4096 points to 4096-byte blocks. The
	// size test keeps memcmp() inside the input.
	return size >= 2 * 4096 && memcmp(data + 4096, "EFI PART", 8) == 0
		? 4096 : 512;
}


std::vector<uint8_t>
disk_with_gpt_checksums(const uint8_t* data, size_t size, uint32_t blockSize)
{
	std::vector<uint8_t> disk(data, data + size);
	// Inputs of odd size keep their checksums as they are, so the handling of wrong ones is
	// exercised too.
	if (size % 2 == 0 && size >= 2 * blockSize) {
		fix_gpt_header(disk, blockSize, blockSize);
		// The backup header is in the last whole block: 10000 bytes in blocks of 512 make 19
		// blocks, so it is at 9216.
		fix_gpt_header(disk, (size / blockSize - 1) * blockSize, blockSize);
	}
	return disk;
}


void
walk_tree(Directory* directory, const WalkLimits& limits)
{
	if (directory == nullptr)
		return;
	// Each call starts with fresh counters, so a second walk of the same volume has the full
	// budget again.
	WalkState state{limits};
	walk(directory, 0, state);
}
