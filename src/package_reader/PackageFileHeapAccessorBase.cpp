/*
 * Serves byte ranges of the uncompressed heap from a file that stores it in separately compressed
 * chunks. Both public read methods go through _ReadChunks, which gets one chunk at a time from
 * ReadAndDecompressChunk. That method works out where the chunk lies and calls back into
 * ReadAndDecompressChunkData, which reads the file and decompresses where needed. The heap sizes
 * start at zero and are filled in by the derived reader; until then every non-empty read is
 * refused.
 */
#include <package_reader/PackageFileHeapReader.h>

#include <stdlib.h>
#include <string.h>
#include <support/DataIO.h>

namespace VPackageKit {
namespace VKPAR {
namespace VPrivate {

PackageFileHeapAccessorBase::PackageFileHeapAccessorBase(
	VErrorOutput* errorOutput, VPositionIO* file, off_t heapOffset,
	DecompressionAlgorithmOwner* compressionAlgorithm)
	:
	fErrorOutput(errorOutput),
	fFile(file),
	fHeapOffset(heapOffset),
	fCompressedHeapSize(0),
	fUncompressedHeapSize(0),
	fCompressionAlgorithm(compressionAlgorithm)
{
	// The owner is shared, for instance with clones of a reader, so each accessor holds its own
	// reference and gives it back in the destructor.
	if (fCompressionAlgorithm != nullptr)
		fCompressionAlgorithm->AcquireReference();
}


PackageFileHeapAccessorBase::~PackageFileHeapAccessorBase()
{
	if (fCompressionAlgorithm != nullptr)
		fCompressionAlgorithm->ReleaseReference();
}


status_code
PackageFileHeapAccessorBase::ReadData(off_t offset, void* buffer, size_t size)
{
	return _ReadChunks(offset, size, (uint8*)buffer, nullptr);
}


status_code
PackageFileHeapAccessorBase::ReadDataToOutput(off_t offset, size_t size,
	VDataIO* output)
{
	return _ReadChunks(offset, size, nullptr, output);
}


// Into target, or else written to output. Chunks the range covers whole
// go straight into target; every other piece passes through the chunk
// buffer.
status_code
PackageFileHeapAccessorBase::_ReadChunks(off_t offset, size_t size,
	uint8* target, VDataIO* output)
{
	if (size == 0)
		return V_OK;
	// The offset is checked first so that the subtraction cannot wrap, and comparing size with
	// what is left avoids an overflowing offset + size.
	if (offset < 0 || (uint64)offset > fUncompressedHeapSize
		|| size > fUncompressedHeapSize - offset)
		return V_BAD_VALUE;

	void* compressedBuffer = malloc(KPAR_HEAP_CHUNK_SIZE);
	if (compressedBuffer == nullptr)
		return V_NO_MEMORY;
	// Allocated on first need, since a read made up of whole chunks never uses it.
	void* chunkBuffer = nullptr;

	status_code status = V_OK;
	size_t chunkIndex = (uint64)offset / KPAR_HEAP_CHUNK_SIZE;
	size_t inChunkOffset = (uint64)offset % KPAR_HEAP_CHUNK_SIZE;
	size_t remaining = size;
	// With 65536-byte chunks and a 200000-byte heap, reading 130000 bytes at 70000 starts in chunk
	// 1 at 4464 and takes 61072 bytes, then all 65536 of chunk 2, then the 3392 bytes that make up
	// chunk 3.
	while (remaining > 0) {
		uint64 chunkStart = (uint64)chunkIndex * KPAR_HEAP_CHUNK_SIZE;
		size_t chunkSize = KPAR_HEAP_CHUNK_SIZE;
		// The last chunk holds only what remains of the heap.
		if (fUncompressedHeapSize - chunkStart < chunkSize)
			chunkSize = fUncompressedHeapSize - chunkStart;
		size_t toCopy = chunkSize - inChunkOffset;
		if (toCopy > remaining)
			toCopy = remaining;

		// The two are equal only when inChunkOffset is 0, so the target has room for everything
		// the chunk expands to. A short last chunk qualifies too.
		if (target != nullptr && toCopy == chunkSize) {
			status = ReadAndDecompressChunk(chunkIndex, compressedBuffer,
				target);
		} else {
			if (chunkBuffer == nullptr) {
				chunkBuffer = malloc(KPAR_HEAP_CHUNK_SIZE);
				if (chunkBuffer == nullptr) {
					status = V_NO_MEMORY;
					break;
				}
			}
			status = ReadAndDecompressChunk(chunkIndex, compressedBuffer,
				chunkBuffer);
			const uint8* piece = (const uint8*)chunkBuffer + inChunkOffset;
			if (status == V_OK && target != nullptr)
				memcpy(target, piece, toCopy);
			else if (status == V_OK)
				status = output->WriteExactly(piece, toCopy);
		}
		if (status != V_OK)
			break;

		if (target != nullptr)
			target += toCopy;
		remaining -= toCopy;
		chunkIndex++;
		// Only the first chunk can be entered part way; later ones are read from their start.
		inChunkOffset = 0;
	}

	free(compressedBuffer);
	free(chunkBuffer);
	return status;
}


status_code
PackageFileHeapAccessorBase::ReadAndDecompressChunkData(uint64 offset,
	size_t compressedSize, size_t uncompressedSize,
	void* compressedDataBuffer, void* uncompressedDataBuffer)
{
	// a chunk that would not shrink is stored as is
	if (compressedSize == uncompressedSize)
		return ReadFileData(offset, uncompressedDataBuffer, compressedSize);

	status_code status = ReadFileData(offset, compressedDataBuffer,
		compressedSize);
	if (status != V_OK)
		return status;
	return DecompressChunkData(compressedDataBuffer, compressedSize,
		uncompressedDataBuffer, uncompressedSize);
}


status_code
PackageFileHeapAccessorBase::DecompressChunkData(void* compressedDataBuffer,
	size_t compressedSize, void* uncompressedDataBuffer,
	size_t uncompressedSize)
{
	// an uncompressed heap stores every chunk as is; a chunk of another size
	// cannot be made sense of
	if (fCompressionAlgorithm == nullptr
		|| fCompressionAlgorithm->Algorithm() == nullptr) {
		fErrorOutput->PrintError("Failed to decompress chunk data: %s\n",
			strerror(V_BAD_DATA));
		return V_BAD_DATA;
	}

	size_t actualSize;
	status_code status = fCompressionAlgorithm->Algorithm()->DecompressBuffer(
		compressedDataBuffer, compressedSize, uncompressedDataBuffer,
		uncompressedSize, actualSize, fCompressionAlgorithm->Parameters());
	if (status != V_OK) {
		fErrorOutput->PrintError("Failed to decompress chunk data: %s\n",
			strerror(status));
		return status;
	}
	// A shorter result would leave stale bytes at the end of the buffer that callers would take
	// for chunk data.
	if (actualSize != uncompressedSize) {
		fErrorOutput->PrintError("Failed to decompress chunk data: size "
			"mismatch\n");
		return V_ERROR;
	}
	return V_OK;
}


status_code
PackageFileHeapAccessorBase::ReadFileData(uint64 offset, void* buffer,
	size_t size)
{
	// Offsets count from the start of the heap, so the heap's position in the file is added here
	// and nowhere else.
	status_code status = fFile->ReadAtExactly(fHeapOffset + (off_t)offset,
		buffer, size);
	if (status != V_OK) {
		fErrorOutput->PrintError("ReadFileData(%lu, %p, %zu) failed to read "
			"data: %s\n", (unsigned long)offset, buffer, size,
			strerror(status));
		return status;
	}
	return V_OK;
}

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit
