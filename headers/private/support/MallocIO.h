/*
 * A random-access stream over a heap buffer of its own that grows in whole
 * blocks, so that appending in small pieces does not reallocate every time.
 */
#ifndef KAVRO_SUPPORT_MALLOC_IO_H
#define KAVRO_SUPPORT_MALLOC_IO_H

#include <support/DataIO.h>

class VMallocIO : public VPositionIO {
public:
								VMallocIO();
	virtual						~VMallocIO();

	virtual	ssize_t				ReadAt(off_t position, void* buffer,
									size_t size);
	// grows the buffer as needed; bytes never written read as zero
	virtual	ssize_t				WriteAt(off_t position, const void* buffer,
									size_t size);

	virtual	off_t				Seek(off_t position, uint32 seekMode);
	virtual	off_t				Position() const;

	// 0 releases the buffer
	virtual	status_code			SetSize(off_t size);

			void				SetBlockSize(size_t blockSize);

			const void*			Buffer() const { return fData; }
			size_t				BufferLength() const { return fLength; }

private:
	virtual	void				_ReservedMallocIO1();
	virtual	void				_ReservedMallocIO2();

private:
			size_t				fBlockSize;
			size_t				fMallocSize;
			size_t				fLength;
			uint8*				fData;
			off_t				fPosition;
};

#endif
