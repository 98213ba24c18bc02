// A TAR boot archive: mounted through the module and read throughout.
//
// An input that starts with gzip's identification bytes is the partition
// as it stands (the gzip header and the deflate data are fuzzed). Any other
// input is the inflated archive: the target compresses it, so that
// mutations reach the tar headers instead of breaking the deflate data, and
// puts it at the start of the partition, or, for inputs of odd size, at the
// second place the module looks (behind bytes that are no archive).
#include <boot/partitions.h>
#include <loader_libc.h>

#include <string.h>

#include <vector>

#include <zlib.h>

#include "fuzz_loader.h"

namespace {

const size_t kSecondArchiveOffset = 327680;
// deflate with a gzip header and trailer
const int kGzipWindowBits = 15 + 16;


bool
gzip(const uint8_t* data, size_t size, std::vector<uint8_t>& output)
{
	z_stream stream = {};
	if (deflateInit2(&stream, 1, Z_DEFLATED, kGzipWindowBits, 8,
			Z_DEFAULT_STRATEGY) != Z_OK)
		return false;
	size_t start = output.size();
	output.resize(start + deflateBound(&stream, size) + 32);
	stream.next_in = (Bytef*)data;
	stream.avail_in = size;
	stream.next_out = output.data() + start;
	stream.avail_out = output.size() - start;
	int result = deflate(&stream, Z_FINISH);
	output.resize(start + stream.total_out);
	deflateEnd(&stream);
	return result == Z_STREAM_END;
}

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::vector<uint8_t> bytes;
	if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B)
		bytes.assign(data, data + size);
	else {
		if (size % 2 != 0) {
			// a first place whose gzip header is there, its data not
			static const uint8_t kBrokenMember[] = { 0x1F, 0x8B, 8, 0, 0, 0,
				0, 0, 0, 3, 0xFF, 0xFF, 0xFF };
			bytes.assign(kBrokenMember, kBrokenMember + sizeof(kBrokenMember));
			bytes.resize(kSecondArchiveOffset);
		}
		if (!gzip(data, size, bytes))
			return 0;
	}

	FuzzRun run;
	MemoryDisk* disk = new MemoryDisk(bytes.data(), bytes.size(), "tar");
	int fd = open_node(disk, BOOT_O_RDONLY);
	if (fd >= 0) {
		boot::Partition* partition = new boot::Partition(fd);
		partition->offset = 0;
		partition->size = bytes.size();
		partition->block_size = 2048;

		Directory* root = nullptr;
		if (gTarFileSystemModule.get_file_system(partition, &root) == V_OK) {
			WalkLimits limits;
			limits.nextNodeReferenced = false;
			walk_tree(root, limits);
			root->Release();
		}
		partition->Release();
		boot_close(fd);
	}
	disk->Release();
	run.Finish();
	return 0;
}
