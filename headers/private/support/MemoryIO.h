/* A random-access stream over a caller's fixed buffer (not owned). */
#ifndef KAVRO_SUPPORT_MEMORY_IO_H
#define KAVRO_SUPPORT_MEMORY_IO_H

#include <support/DataIO.h>

class VMemoryIO : public VPositionIO {
public:
	// writable; the data is the whole buffer
								VMemoryIO(void* buffer, size_t size);
	// read-only
								VMemoryIO(const void* buffer, size_t size);
	virtual						~VMemoryIO();

	virtual	ssize_t				ReadAt(off_t position, void* buffer,
									size_t size);
	// writes only up to the buffer's capacity; the count written
	virtual	ssize_t				WriteAt(off_t position, const void* buffer,
									size_t size);

	virtual	off_t				Seek(off_t position, uint32 seekMode);
	virtual	off_t				Position() const;

	// sets the data's length within the buffer's capacity
	virtual	status_code			SetSize(off_t size);

private:
	virtual	void				_ReservedMemoryIO1();
	virtual	void				_ReservedMemoryIO2();

private:
			bool				fReadOnly;
			uint8*				fBuffer;
			size_t				fLength;		// of the data
			size_t				fBufferSize;	// capacity
			off_t				fPosition;
};

#endif
