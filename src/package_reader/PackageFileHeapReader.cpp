/*
 * Turns a heap chunk index into the place of that chunk's bytes in the package file. Init() checks
 * the heap sizes and fills an offset array, either computed for an uncompressed heap or summed
 * from the chunk-size table that follows the compressed chunks. GetChunkExtent() then derives each
 * chunk's size from two neighbouring offsets, and the base class's read methods rely on it. Init()
 * must succeed before the first read, except on a clone, which receives finished offsets.
 */
#include <package_reader/PackageFileHeapReader.h>

#include <new>
#include <stdlib.h>
#include <string.h>
#include <support/DataIO.h>

namespace VPackageKit {
namespace VKPAR {
namespace VPrivate {

namespace {

// entries of the chunk-size table read at a time
const size_t kChunkSizeTablePiece = 32768;

// Table entries are big-endian; the swap is unconditional, which suits a little-endian host.
inline uint16
big_endian_16(uint16 value)
{
	return __builtin_bswap16(value);
}

}	// namespace


PackageFileHeapAccessorBase::OffsetArray::OffsetArray()
	:
	fOffsets(nullptr)
{
}


PackageFileHeapAccessorBase::OffsetArray::~OffsetArray()
{
	free(fOffsets);
}


// Chunk 0 starts at offset 0, so element 0 is free to hold the index of the first chunk with a
// 64-bit offset, or 0 when all offsets fit 32 bits. With 5 chunks and a first 64-bit index of 3, 7
// elements are needed: chunk 3 uses elements 3 and 4, chunk 4 uses 5 and 6.
uint32*
PackageFileHeapAccessorBase::OffsetArray::_AllocateOffsetArray(
	size_t totalChunkCount, size_t offset32BitChunkCount)
{
	// 32-bit elements up to offset32BitChunkCount, 64-bit pairs after
	size_t elements = totalChunkCount;
	if (offset32BitChunkCount != 0)
		elements = 2 * totalChunkCount - offset32BitChunkCount;
	uint32* offsets = (uint32*)calloc(elements, sizeof(uint32));
	if (offsets == nullptr)
		return nullptr;
	offsets[0] = offset32BitChunkCount;
	return offsets;
}


bool
PackageFileHeapAccessorBase::OffsetArray::InitUncompressedChunksOffsets(
	size_t totalChunkCount)
{
	// A lone chunk needs no array, as operator[] gives 0 without one.
	if (totalChunkCount <= 1)
		return true;

	// With 64 KiB chunks, chunk 65536 starts at exactly 4 GiB, the first offset that 32 bits
	// cannot hold.
	const size_t max32BitChunks = (uint64)1 << 16;
	size_t chunks32Bit = totalChunkCount <= max32BitChunks
		? 0 : max32BitChunks;

	free(fOffsets);
	fOffsets = _AllocateOffsetArray(totalChunkCount, chunks32Bit);
	if (fOffsets == nullptr)
		return false;

	size_t limit = chunks32Bit != 0 ? chunks32Bit : totalChunkCount;
	for (size_t i = 1; i < limit; i++)
		fOffsets[i] = (uint32)(i * KPAR_HEAP_CHUNK_SIZE);
	for (size_t i = limit; i < totalChunkCount; i++) {
		uint64 offset = (uint64)i * KPAR_HEAP_CHUNK_SIZE;
		fOffsets[2 * i - chunks32Bit] = (uint32)offset;
		fOffsets[2 * i - chunks32Bit + 1] = (uint32)(offset >> 32);
	}
	return true;
}


// Adds one piece of the size table. Pieces must come in ascending order without gaps, since each
// continues from the offset the previous one stored at baseIndex.
bool
PackageFileHeapAccessorBase::OffsetArray::InitChunksOffsets(
	size_t totalChunkCount, size_t baseIndex, const uint16* chunkSizes,
	size_t chunkCount)
{
	if (totalChunkCount <= 1)
		return true;

	if (fOffsets == nullptr) {
		fOffsets = _AllocateOffsetArray(totalChunkCount, 0);
		if (fOffsets == nullptr)
			return false;
	}

	uint64 offset = baseIndex == 0 ? 0 : (*this)[baseIndex];
	for (size_t i = 0; i < chunkCount; i++) {
		// Entries hold the size minus one, so 65536 fits 16 bits. Entries 99 and 199 put chunk 1
		// at offset 100 and chunk 2 at 300.
		offset += (uint64)big_endian_16(chunkSizes[i]) + 1;
		size_t index = baseIndex + 1 + i;
		if (index >= totalChunkCount)
			break;

		size_t first64Bit = fOffsets[0];
		if (first64Bit == 0 && offset <= 0xffffffffu) {
			fOffsets[index] = (uint32)offset;
			continue;
		}

		// The first offset beyond 32 bits: move to an array whose 64-bit pairs begin at this
		// index. Element 0 is not copied, because the new array already holds the new boundary
		// there.
		if (first64Bit == 0) {
			uint32* offsets = _AllocateOffsetArray(totalChunkCount, index);
			if (offsets == nullptr)
				return false;
			memcpy(offsets + 1, fOffsets + 1, (index - 1) * sizeof(uint32));
			free(fOffsets);
			fOffsets = offsets;
			first64Bit = index;
		}
		fOffsets[2 * index - first64Bit] = (uint32)offset;
		fOffsets[2 * index - first64Bit + 1] = (uint32)(offset >> 32);
	}
	return true;
}


// The count must be the one the other array was built with, as it determines how many elements are
// copied.
bool
PackageFileHeapAccessorBase::OffsetArray::Init(size_t totalChunkCount,
	const OffsetArray& other)
{
	free(fOffsets);
	fOffsets = nullptr;
	if (other.fOffsets == nullptr)
		return true;

	size_t first64Bit = other.fOffsets[0];
	size_t elements = first64Bit == 0
		? totalChunkCount : 2 * totalChunkCount - first64Bit;
	fOffsets = (uint32*)malloc(elements * sizeof(uint32));
	if (fOffsets == nullptr)
		return false;
	memcpy(fOffsets, other.fOffsets, elements * sizeof(uint32));
	return true;
}


uint64
PackageFileHeapAccessorBase::OffsetArray::operator[](size_t index) const
{
	if (index == 0 || fOffsets == nullptr)
		return 0;
	size_t first64Bit = fOffsets[0];
	if (first64Bit == 0 || index < first64Bit)
		return fOffsets[index];
	return (uint64)fOffsets[2 * index - first64Bit]
		| (uint64)fOffsets[2 * index - first64Bit + 1] << 32;
}


// #pragma mark - PackageFileHeapReader


PackageFileHeapReader::PackageFileHeapReader(VErrorOutput* errorOutput,
	VPositionIO* file, off_t heapOffset, off_t compressedHeapSize,
	uint64 uncompressedHeapSize,
	DecompressionAlgorithmOwner* compressionAlgorithm)
	:
	PackageFileHeapAccessorBase(errorOutput, file, heapOffset,
		compressionAlgorithm)
{
	fCompressedHeapSize = compressedHeapSize;
	fUncompressedHeapSize = uncompressedHeapSize;
}


PackageFileHeapReader::~PackageFileHeapReader()
{
}


status_code
PackageFileHeapReader::Init()
{
	// An empty heap has no chunks, so GetChunkExtent() refuses every index and no offsets are
	// needed.
	if (fUncompressedHeapSize == 0) {
		if (fCompressedHeapSize != 0) {
			fErrorOutput->PrintError("Invalid total compressed heap size "
				"(!= 0, empty heap)\n");
			return V_BAD_DATA;
		}
		return V_OK;
	}

	size_t chunkCount = (fUncompressedHeapSize + KPAR_HEAP_CHUNK_SIZE - 1)
		/ KPAR_HEAP_CHUNK_SIZE;

	if (fCompressionAlgorithm == nullptr) {
		if (fCompressedHeapSize != fUncompressedHeapSize) {
			fErrorOutput->PrintError("Compressed and uncompressed heap sizes "
				"(%lu vs. %lu) don't match for uncompressed heap.\n",
				(unsigned long)fCompressedHeapSize,
				(unsigned long)fUncompressedHeapSize);
			return V_BAD_DATA;
		}
		if (!fOffsets.InitUncompressedChunksOffsets(chunkCount))
			return V_NO_MEMORY;
		return V_OK;
	}

	// The last chunk has no table entry; its size is whatever remains. At least one byte must be
	// left for chunk data, which also keeps the subtraction below from wrapping.
	uint64 tableSize = 2 * (uint64)(chunkCount - 1);
	if (tableSize >= fCompressedHeapSize) {
		fErrorOutput->PrintError("Invalid total compressed heap size (%lu, "
			"uncompressed %lu)\n", (unsigned long)fCompressedHeapSize,
			(unsigned long)fUncompressedHeapSize);
		return V_BAD_DATA;
	}
	// From here on the size covers the chunks alone and is also the table's offset in the heap. A
	// second Init() would subtract the table again.
	fCompressedHeapSize -= tableSize;

	uint16* buffer = (uint16*)malloc(KPAR_HEAP_CHUNK_SIZE);
	if (buffer == nullptr)
		return V_NO_MEMORY;

	size_t entriesDone = 0;
	size_t entries = chunkCount - 1;
	while (entriesDone < entries) {
		size_t piece = entries - entriesDone;
		if (piece > kChunkSizeTablePiece)
			piece = kChunkSizeTablePiece;
		status_code status = ReadFileData(fCompressedHeapSize
			+ 2 * (uint64)entriesDone, buffer, piece * 2);
		if (status != V_OK) {
			free(buffer);
			return status;
		}
		if (!fOffsets.InitChunksOffsets(chunkCount, entriesDone, buffer,
				piece)) {
			free(buffer);
			return V_NO_MEMORY;
		}
		entriesDone += piece;
	}
	free(buffer);

	// The last chunk must take at least one byte and no more than its uncompressed size. Earlier
	// chunks need no such check, as a 16-bit entry cannot exceed 65536 bytes.
	uint64 lastChunkOffset = fOffsets[chunkCount - 1];
	uint64 lastChunkSize = fUncompressedHeapSize
		- (uint64)(chunkCount - 1) * KPAR_HEAP_CHUNK_SIZE;
	if (fCompressedHeapSize <= lastChunkOffset
		|| fCompressedHeapSize - lastChunkOffset > KPAR_HEAP_CHUNK_SIZE
		|| fCompressedHeapSize - lastChunkOffset > lastChunkSize) {
		fErrorOutput->PrintError("Invalid total compressed heap size (%lu, "
			"uncompressed: %lu, last chunk offset: %lu)\n",
			(unsigned long)fCompressedHeapSize,
			(unsigned long)fUncompressedHeapSize,
			(unsigned long)lastChunkOffset);
		return V_BAD_DATA;
	}
	return V_OK;
}


// The caller owns the clone, which shares the file, error output and algorithm. It must not be
// initialized again: the size passed on already excludes the table.
PackageFileHeapReader*
PackageFileHeapReader::Clone() const
{
	PackageFileHeapReader* clone = new(std::nothrow) PackageFileHeapReader(
		fErrorOutput, fFile, fHeapOffset, fCompressedHeapSize,
		fUncompressedHeapSize, fCompressionAlgorithm);
	if (clone == nullptr)
		return nullptr;

	size_t chunkCount = (fUncompressedHeapSize + KPAR_HEAP_CHUNK_SIZE - 1)
		/ KPAR_HEAP_CHUNK_SIZE;
	if (!clone->fOffsets.Init(chunkCount, fOffsets)) {
		delete clone;
		return nullptr;
	}
	clone->CopyCachedChunks(*this);
	return clone;
}


bool
PackageFileHeapReader::GetChunkExtent(size_t chunkIndex, uint64& _offset,
	size_t& _compressedSize, size_t& _uncompressedSize) const
{
	uint64 chunkStart = (uint64)chunkIndex * KPAR_HEAP_CHUNK_SIZE;
	if (chunkStart >= fUncompressedHeapSize)
		return false;

	_offset = fOffsets[chunkIndex];
	// The last chunk has no successor to bound it, so it ends where the compressed data ends.
	if (chunkStart + KPAR_HEAP_CHUNK_SIZE >= fUncompressedHeapSize) {
		_compressedSize = fCompressedHeapSize - _offset;
		_uncompressedSize = fUncompressedHeapSize - chunkStart;
	} else {
		_compressedSize = fOffsets[chunkIndex + 1] - _offset;
		_uncompressedSize = KPAR_HEAP_CHUNK_SIZE;
	}
	return true;
}

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit
