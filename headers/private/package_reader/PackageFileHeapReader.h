/*
 * Random access to the uncompressed heap of a package file. The heap is
 * stored in chunks of 65536 uncompressed bytes, each zlib-compressed on its
 * own (or stored as is when that is not smaller); a compressed heap ends
 * with a table of the stored sizes of all chunks but the last (big-endian
 * uint16, size - 1).
 */
#ifndef KAVRO_PACKAGE_READER_PACKAGE_FILE_HEAP_READER_H
#define KAVRO_PACKAGE_READER_PACKAGE_FILE_HEAP_READER_H

#include <package_reader/DataReader.h>
#include <package_reader/ErrorOutput.h>
#include <package_reader/kpar.h>
#include <support/GenericCompressionAlgorithmOwner.h>

class VPositionIO;

namespace VPackageKit {
namespace VKPAR {
namespace VPrivate {

typedef GenericCompressionAlgorithmOwner<VDecompressionParameters>
	DecompressionAlgorithmOwner;


class PackageFileHeapAccessorBase : public VAbstractBufferedDataReader {
public:
	// Element 0 holds the index of the first chunk whose offset is stored as
	// a 64-bit pair (0: all are 32-bit); chunk 0's offset is always 0.
	class OffsetArray {
	public:
								OffsetArray();
								~OffsetArray();

			bool				InitUncompressedChunksOffsets(
									size_t totalChunkCount);
			bool				InitChunksOffsets(size_t totalChunkCount,
									size_t baseIndex, const uint16* chunkSizes,
									size_t chunkCount);
			bool				Init(size_t totalChunkCount,
									const OffsetArray& other);

			uint64				operator[](size_t index) const;

	private:
			uint32*				_AllocateOffsetArray(size_t totalChunkCount,
									size_t offset32BitChunkCount);

			uint32*				fOffsets;
	};

public:
								PackageFileHeapAccessorBase(
									VErrorOutput* errorOutput,
									VPositionIO* file, off_t heapOffset,
									DecompressionAlgorithmOwner*
										compressionAlgorithm);
	virtual						~PackageFileHeapAccessorBase();

			off_t				HeapOffset() const { return fHeapOffset; }
			uint64				CompressedHeapSize() const
									{ return fCompressedHeapSize; }
			uint64				UncompressedHeapSize() const
									{ return fUncompressedHeapSize; }

			VErrorOutput*		ErrorOutput() const { return fErrorOutput; }
			void				SetErrorOutput(VErrorOutput* errorOutput)
									{ fErrorOutput = errorOutput; }
			VPositionIO*		File() const { return fFile; }
			void				SetFile(VPositionIO* file) { fFile = file; }

	// Whole chunks are inflated straight into the buffer, and runs of whole
	// stored chunks read into it at once; the pieces of other chunks come
	// from the last kCachedChunkCount chunks inflated for them, so that small
	// reads of one chunk inflate it once.
	virtual	status_code			ReadData(off_t offset, void* buffer,
									size_t size);
	virtual	status_code			ReadDataToOutput(off_t offset, size_t size,
									VDataIO* output);

	// chunks inflated since the reader was made (each of a cached chunk's
	// pieces after the first costs none)
			uint64				ChunksInflated() const
									{ return fChunksInflated; }

	static	const size_t		kCachedChunkCount = 8;

			// takes copies of the chunks other holds inflated, so that a
			// reader over the same heap inflates none of them again
			void				CopyCachedChunks(
									const PackageFileHeapAccessorBase& other);

private:
			struct CachedChunk {
				uint8*			data;
				size_t			index;
				size_t			size;
				uint64			lastUse;
			};

			status_code			_ReadChunks(off_t offset, size_t size,
									uint8* target, VDataIO* output);
			CachedChunk*		_CachedChunk(size_t chunkIndex, size_t size,
									status_code& _status);
			// the whole chunks from chunkIndex on, up to count, that are
			// stored as they are and lie one after the other in the file
			size_t				_StoredRun(size_t chunkIndex, size_t count);

protected:
	// where a chunk's stored bytes lie in the heap; false past the last
	virtual	bool				GetChunkExtent(size_t chunkIndex,
									uint64& _offset, size_t& _compressedSize,
									size_t& _uncompressedSize) const = 0;
	virtual	status_code			ReadAndDecompressChunk(size_t chunkIndex,
									void* compressedDataBuffer,
									void* uncompressedDataBuffer);

			status_code			ReadAndDecompressChunkData(uint64 offset,
									size_t compressedSize,
									size_t uncompressedSize,
									void* compressedDataBuffer,
									void* uncompressedDataBuffer);
			status_code			DecompressChunkData(
									void* compressedDataBuffer,
									size_t compressedSize,
									void* uncompressedDataBuffer,
									size_t uncompressedSize);
			status_code			ReadFileData(uint64 offset, void* buffer,
									size_t size);

protected:
			VErrorOutput*		fErrorOutput;
			VPositionIO*		fFile;
			off_t				fHeapOffset;
			uint64				fCompressedHeapSize;
			uint64				fUncompressedHeapSize;
			DecompressionAlgorithmOwner* fCompressionAlgorithm;

private:
			uint8*				fCompressedBuffer;
			CachedChunk			fCachedChunks[kCachedChunkCount];
			uint64				fChunkClock;
			uint64				fChunksInflated;
};


class PackageFileHeapReader : public PackageFileHeapAccessorBase {
public:
								PackageFileHeapReader(
									VErrorOutput* errorOutput,
									VPositionIO* file, off_t heapOffset,
									off_t compressedHeapSize,
									uint64 uncompressedHeapSize,
									DecompressionAlgorithmOwner*
										compressionAlgorithm);
	virtual						~PackageFileHeapReader();

			status_code			Init();

	// an independent reader over the same heap (needs no Init), with copies
	// of the chunks this one holds inflated, or null
			PackageFileHeapReader* Clone() const;

protected:
	virtual	bool				GetChunkExtent(size_t chunkIndex,
									uint64& _offset, size_t& _compressedSize,
									size_t& _uncompressedSize) const;

private:
			OffsetArray			fOffsets;
};

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit

#endif
