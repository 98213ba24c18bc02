#include "tarfs.h"

#include <boot/partitions.h>
#include <boot/platform.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <support/zlib_memory.h>

namespace TarFS {

namespace {

// readable and writable
const uint8 kRegionProtection = 3;
// raw deflate: the gzip header is skipped by hand, the trailer not read
const int kRawDeflateWindowBits = -15;
const char* const kZlibVersion = "1.2.11";


bool
is_tar_magic(const tar_header* header)
{
	// POSIX: "ustar" and a NUL; the older GNU form: "ustar", two blanks
	// and a NUL, into the version field
	return memcmp(header->magic, "ustar\0", 6) == 0
		|| memcmp(header->magic, "ustar  \0", 8) == 0;
}

}	// namespace


status_code
RegionDeleter::Allocate(size_t size)
{
	// A region already held is freed first; the fields are set only on success, so Address() is
	// null after a failure.
	Delete();
	void* address = nullptr;
	status_code status = platform_allocate_region(&address, size,
		kRegionProtection, false);
	if (status != V_OK)
		return status;
	fAddress = address;
	fSize = size;
	return V_OK;
}


void
RegionDeleter::Delete()
{
	if (fAddress != nullptr)
		platform_free_region(fAddress, fSize);
	// Clearing the fields makes a repeated call harmless, as when the destructor runs after Init
	// has already freed the region.
	fAddress = nullptr;
	fSize = 0;
}


bool
skip_gzip_header(z_stream* stream)
{
	enum {
		kFlagHeaderCRC	= 0x02,
		kFlagExtra		= 0x04,
		kFlagName		= 0x08,
		kFlagComment	= 0x10
	};

	const uint8* bytes = stream->next_in;
	size_t available = stream->avail_in;
	if (available < 10 || bytes[0] != 0x1F || bytes[1] != 0x8B)
		return false;
	uint8 flags = bytes[3];
	size_t length = 10;

	if ((flags & kFlagExtra) != 0) {
		if (length + 2 > available)
			return false;
		// The extra field has a two-byte little-endian length in front. The sum may pass the end
		// of the input; the checks of length against available below catch that.
		length += 2 + (bytes[length] | (size_t)bytes[length + 1] << 8);
	}
	// The order matters: the name precedes the comment in the header.
	const uint8 kTextFlags[] = { kFlagName, kFlagComment };
	for (uint8 flag : kTextFlags) {
		if ((flags & flag) == 0)
			continue;
		if (length >= available)
			return false;
		const uint8* end = (const uint8*)memchr(bytes + length, '\0',
			available - length);
		if (end == nullptr)
			return false;
		// Moves behind the NUL: with only the name "a.tar" present, the NUL is at 15 and length
		// becomes 16.
		length = end - bytes + 1;
	}
	if ((flags & kFlagHeaderCRC) != 0)
		length += 2;

	// the deflate data must begin within these bytes
	if (length >= available)
		return false;

	stream->next_in += length;
	stream->avail_in -= length;
	return true;
}


Volume::Volume()
	:
	TarFS::Directory(nullptr, "Boot from CD-ROM")
{
	// The base constructor was given no parent; without this, LookupEntry would answer null for
	// ".." at the root.
	fParent = this;
}


Volume::~Volume()
{
	// the entries point into the region
	_ReleaseEntries();
	fRegion.Delete();
}


status_code
Volume::_Inflate(boot::Partition* partition, void* cookie, off_t offset,
	RegionDeleter& region, size_t* _inflatedBytes)
{
	z_stream stream;
	memset(&stream, 0, sizeof(stream));
	stream.zalloc = zlib_allocate;
	stream.zfree = zlib_free;

	uint8 input[kReadSize];
	bool started = false;
	while (true) {
		ssize_t bytesRead = partition->ReadAt(cookie, offset, input,
			sizeof(input));
		if (bytesRead <= 0) {
			if (started)
				inflateEnd(&stream);
			return V_BAD_DATA;
		}
		offset += bytesRead;
		stream.next_in = input;
		stream.avail_in = bytesRead;

		if (!started) {
			// Done on the first read only, so the whole gzip header has to fit into it. Nothing
			// needs inflateEnd yet.
			if (!skip_gzip_header(&stream))
				return V_BAD_DATA;
			// A region left by a failed attempt at the first offset is used again and written from
			// its start.
			if (region.Address() == nullptr
				&& region.Allocate(kRegionSize) != V_OK)
				return V_NO_MEMORY;
			stream.next_out = (Bytef*)region.Address();
			stream.avail_out = kRegionSize;
			if (inflateInit2_(&stream, kRawDeflateWindowBits, kZlibVersion,
					(int)sizeof(z_stream)) != Z_OK)
				return V_ERROR;
			started = true;
		}

		int result = inflate(&stream, Z_SYNC_FLUSH);
		if (stream.avail_in != 0 && result != Z_STREAM_END) {
			dprintf("tarfs: didn't read whole block: %s\n",
				stream.msg != nullptr ? stream.msg : "");
		}

		if (result == Z_OK)
			continue;
		if (result == Z_STREAM_END) {
			// Frees zlib's state only; total_out remains readable afterwards.
			inflateEnd(&stream);
			*_inflatedBytes = stream.total_out;
			return V_OK;
		}
		inflateEnd(&stream);
		return V_BAD_DATA;
	}
}


status_code
Volume::Init(boot::Partition* partition)
{
	void* cookie = nullptr;
	status_code status = partition->Open(&cookie, O_RDONLY);
	if (status != V_OK)
		return status;

	size_t inflatedBytes = 0;
	status = _Inflate(partition, cookie, 0, fRegion, &inflatedBytes);
	if (status != V_OK) {
		status = _Inflate(partition, cookie, kSecondArchiveOffset, fRegion,
			&inflatedBytes);
	}

	uint8* data = (uint8*)fRegion.Address();
	// Rounds down, so a partial block at the end is never read as a header. After two failed
	// attempts the count is 0 and status keeps the loop from starting.
	uint64 blockCount = inflatedBytes / kBlockSize;
	for (uint64 block = 0; status == V_OK && block < blockCount; ) {
		tar_header* header = (tar_header*)(data + block * kBlockSize);
		if (header->magic[0] == '\0')
			break;
		// Must come before AddFile: a Symlink with a full linkname field overwrites the first
		// magic byte.
		if (!is_tar_magic(header)) {
			dprintf("Bad tar header magic in block %d.\n", (int)block);
			status = V_BAD_DATA;
			break;
		}
		uint64 size = tar_size(header);

		// A name that fills its field ends with it: the byte behind it
		// belongs to the mode, which is not read.
		if (memchr(header->name, '\0', sizeof(header->name)) == nullptr)
			header->mode[0] = '\0';

		switch (header->type) {
			case '0':
			case '\0':
			case '2':
				status = AddFile(header, data + inflatedBytes);
				break;
			case '5':
				status = AddDirectory(header->name, nullptr);
				break;
			default:
				dprintf("tarfs: unsupported file type: %d ('%c')\n",
					header->type, header->type);
				// One unsupported entry fails the whole mount, as the loop ends on a bad status.
				status = V_ERROR;
				break;
		}

		// One header block plus the data rounded up: size 1000 takes 2 data blocks, so block moves
		// on by 3.
		block += 1 + (size + kBlockSize - 1) / kBlockSize;
	}

	if (status != V_OK) {
		_ReleaseEntries();
		fRegion.Delete();
	}
	partition->Close(cookie);
	return status;
}

}	// namespace TarFS
