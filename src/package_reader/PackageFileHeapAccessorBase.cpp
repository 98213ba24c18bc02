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
	fCompressionAlgorithm(compressionAlgorithm),
	fCompressedBuffer(nullptr),
	fChunkClock(0),
	fChunksInflated(0)
{
	if (fCompressionAlgorithm != nullptr)
		fCompressionAlgorithm->AcquireReference();
	for (CachedChunk& chunk : fCachedChunks)
		chunk = CachedChunk{ nullptr, (size_t)-1, 0, 0 };
}


PackageFileHeapAccessorBase::~PackageFileHeapAccessorBase()
{
	for (CachedChunk& chunk : fCachedChunks)
		free(chunk.data);
	free(fCompressedBuffer);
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


status_code
PackageFileHeapAccessorBase::ReadAndDecompressChunk(size_t chunkIndex,
	void* compressedDataBuffer, void* uncompressedDataBuffer)
{
	uint64 offset;
	size_t compressedSize;
	size_t uncompressedSize;
	if (!GetChunkExtent(chunkIndex, offset, compressedSize, uncompressedSize))
		return V_BAD_VALUE;
	return ReadAndDecompressChunkData(offset, compressedSize,
		uncompressedSize, compressedDataBuffer, uncompressedDataBuffer);
}


// Into target, or else written to output. A whole chunk read into target
// is inflated straight into it; any other piece comes from a cached chunk,
// inflated into its slot when it is not there.
status_code
PackageFileHeapAccessorBase::_ReadChunks(off_t offset, size_t size,
	uint8* target, VDataIO* output)
{
	if (size == 0)
		return V_OK;
	if (offset < 0 || (uint64)offset > fUncompressedHeapSize
		|| size > fUncompressedHeapSize - offset)
		return V_BAD_VALUE;

	status_code status = V_OK;
	size_t chunkIndex = (uint64)offset / KPAR_HEAP_CHUNK_SIZE;
	size_t inChunkOffset = (uint64)offset % KPAR_HEAP_CHUNK_SIZE;
	size_t remaining = size;
	while (remaining > 0) {
		uint64 chunkStart = (uint64)chunkIndex * KPAR_HEAP_CHUNK_SIZE;
		size_t chunkSize = KPAR_HEAP_CHUNK_SIZE;
		if (fUncompressedHeapSize - chunkStart < chunkSize)
			chunkSize = fUncompressedHeapSize - chunkStart;
		size_t toCopy = chunkSize - inChunkOffset;
		if (toCopy > remaining)
			toCopy = remaining;

		uint64 chunkOffset;
		size_t compressedSize;
		size_t uncompressedSize;
		if (!GetChunkExtent(chunkIndex, chunkOffset, compressedSize,
				uncompressedSize))
			return V_BAD_VALUE;

		bool whole = target != nullptr && toCopy == chunkSize;
		size_t run = whole
			? _StoredRun(chunkIndex, remaining / KPAR_HEAP_CHUNK_SIZE) : 0;
		if (run > 0) {
			// whole stored chunks one after the other: one read
			toCopy = run * KPAR_HEAP_CHUNK_SIZE;
			status = ReadFileData(chunkOffset, target, toCopy);
			chunkIndex += run - 1;
		} else {
			CachedChunk* chunk = whole ? nullptr
				: _CachedChunk(chunkIndex, chunkSize, status);
			bool inflate = status == V_OK
				&& (chunk == nullptr || chunk->index != chunkIndex);
			if (inflate && fCompressedBuffer == nullptr) {
				fCompressedBuffer = (uint8*)malloc(KPAR_HEAP_CHUNK_SIZE);
				if (fCompressedBuffer == nullptr)
					status = V_NO_MEMORY;
			}
			if (inflate && status == V_OK) {
				status = ReadAndDecompressChunkData(chunkOffset,
					compressedSize, uncompressedSize, fCompressedBuffer,
					whole ? target : chunk->data);
				if (status == V_OK && chunk != nullptr) {
					chunk->index = chunkIndex;
					chunk->size = chunkSize;
					chunk->lastUse = ++fChunkClock;
				}
			}
			if (status == V_OK && chunk != nullptr) {
				const uint8* piece = chunk->data + inChunkOffset;
				if (target != nullptr)
					memcpy(target, piece, toCopy);
				else
					status = output->WriteExactly(piece, toCopy);
			}
		}
		if (status != V_OK)
			break;

		if (target != nullptr)
			target += toCopy;
		remaining -= toCopy;
		chunkIndex++;
		inChunkOffset = 0;
	}

	return status;
}


// The cache slot of the chunk: the one that holds it, or else (emptied for
// it) the least recently used one, with its memory; null with the status
// when there is no memory for it.
PackageFileHeapAccessorBase::CachedChunk*
PackageFileHeapAccessorBase::_CachedChunk(size_t chunkIndex, size_t size,
	status_code& _status)
{
	CachedChunk* victim = &fCachedChunks[0];
	for (CachedChunk& chunk : fCachedChunks) {
		if (chunk.index == chunkIndex && chunk.size == size) {
			chunk.lastUse = ++fChunkClock;
			return &chunk;
		}
		if (chunk.lastUse < victim->lastUse)
			victim = &chunk;
	}

	if (victim->data == nullptr)
		victim->data = (uint8*)malloc(KPAR_HEAP_CHUNK_SIZE);
	if (victim->data == nullptr) {
		_status = V_NO_MEMORY;
		return nullptr;
	}

	// until it is filled, the slot holds nothing: a failed read leaves it
	// empty (and first to go), not half filled
	victim->index = (size_t)-1;
	victim->lastUse = 0;
	return victim;
}


void
PackageFileHeapAccessorBase::CopyCachedChunks(
	const PackageFileHeapAccessorBase& other)
{
	for (size_t i = 0; i < kCachedChunkCount; i++) {
		const CachedChunk& source = other.fCachedChunks[i];
		CachedChunk& chunk = fCachedChunks[i];
		if (source.index == (size_t)-1 || source.data == nullptr)
			continue;
		if (chunk.data == nullptr)
			chunk.data = (uint8*)malloc(KPAR_HEAP_CHUNK_SIZE);
		// without the memory the chunk is inflated again when asked for
		if (chunk.data == nullptr)
			continue;
		memcpy(chunk.data, source.data, source.size);
		chunk.index = source.index;
		chunk.size = source.size;
		chunk.lastUse = source.lastUse;
	}
	fChunkClock = other.fChunkClock;
}


size_t
PackageFileHeapAccessorBase::_StoredRun(size_t chunkIndex, size_t count)
{
	size_t run = 0;
	uint64 expectedOffset = 0;
	while (run < count) {
		uint64 offset;
		size_t compressedSize;
		size_t uncompressedSize;
		if (!GetChunkExtent(chunkIndex + run, offset, compressedSize,
				uncompressedSize)
			|| compressedSize != uncompressedSize
			|| uncompressedSize != KPAR_HEAP_CHUNK_SIZE
			|| (run > 0 && offset != expectedOffset))
			break;
		expectedOffset = offset + compressedSize;
		run++;
	}
	return run;
}


status_code
PackageFileHeapAccessorBase::ReadAndDecompressChunkData(uint64 offset,
	size_t compressedSize, size_t uncompressedSize,
	void* compressedDataBuffer, void* uncompressedDataBuffer)
{
	// a chunk that would not shrink is stored as is
	bool stored = compressedSize == uncompressedSize;
	status_code status = ReadFileData(offset,
		stored ? uncompressedDataBuffer : compressedDataBuffer, compressedSize);
	if (status != V_OK || stored)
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

	fChunksInflated++;
	size_t actualSize;
	status_code status = fCompressionAlgorithm->Algorithm()->DecompressBuffer(
		compressedDataBuffer, compressedSize, uncompressedDataBuffer,
		uncompressedSize, actualSize, fCompressionAlgorithm->Parameters());
	if (status != V_OK) {
		fErrorOutput->PrintError("Failed to decompress chunk data: %s\n",
			strerror(status));
		return status;
	}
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
	// one read normally brings it all; the loop is for a short one
	ssize_t bytesRead = fFile->ReadAt(fHeapOffset + (off_t)offset, buffer,
		size);
	status_code status = bytesRead < 0 ? (status_code)bytesRead : V_OK;
	if (bytesRead >= 0 && (size_t)bytesRead < size) {
		status = fFile->ReadAtExactly(fHeapOffset + (off_t)offset + bytesRead,
			(uint8*)buffer + bytesRead, size - bytesRead);
	}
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
