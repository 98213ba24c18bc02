/*
 * Byte streams: VDataIO is sequential, VPositionIO adds random access.
 * Operations return byte counts, or negative status codes on failure.
 */
#ifndef KAVRO_SUPPORT_DATA_IO_H
#define KAVRO_SUPPORT_DATA_IO_H

#include <support/status.h>

class VDataIO {
public:
								VDataIO();
	virtual						~VDataIO();

	// the base versions give V_UNSUPPORTED
	virtual	ssize_t				Read(void* buffer, size_t size);
	virtual	ssize_t				Write(const void* buffer, size_t size);
	virtual	status_code			Flush();

	// Repeat Read or Write until size bytes have been moved: V_PARTIAL_READ
	// or V_PARTIAL_WRITE when the stream delivers 0 bytes first. The count
	// moved is reported on success and failure alike.
			status_code			ReadExactly(void* buffer, size_t size,
									size_t* _bytesRead = nullptr);
			status_code			WriteExactly(const void* buffer, size_t size,
									size_t* _bytesWritten = nullptr);

private:
								VDataIO(const VDataIO&) = delete;
			VDataIO&			operator=(const VDataIO&) = delete;

	virtual	void				_ReservedDataIO1();
	virtual	void				_ReservedDataIO2();
	virtual	void				_ReservedDataIO3();
	virtual	void				_ReservedDataIO4();
	virtual	void				_ReservedDataIO5();
	virtual	void				_ReservedDataIO6();
	virtual	void				_ReservedDataIO7();
	virtual	void				_ReservedDataIO8();
	virtual	void				_ReservedDataIO9();
	virtual	void				_ReservedDataIO10();
	virtual	void				_ReservedDataIO11();
};


class VPositionIO : public VDataIO {
public:
								VPositionIO();
	virtual						~VPositionIO();

	// at Position(), which they advance
	virtual	ssize_t				Read(void* buffer, size_t size);
	virtual	ssize_t				Write(const void* buffer, size_t size);

	virtual	ssize_t				ReadAt(off_t position, void* buffer,
									size_t size) = 0;
	virtual	ssize_t				WriteAt(off_t position, const void* buffer,
									size_t size) = 0;

	// seek modes SEEK_SET, SEEK_CUR, SEEK_END; the new position
	virtual	off_t				Seek(off_t position, uint32 seekMode) = 0;
	virtual	off_t				Position() const = 0;

	// the base version gives V_ERROR
	virtual	status_code			SetSize(off_t size);
	// the end position, found by seeking there and back
	virtual	status_code			GetSize(off_t* size) const;

			status_code			ReadAtExactly(off_t position, void* buffer,
									size_t size, size_t* _bytesRead = nullptr);
			status_code			WriteAtExactly(off_t position,
									const void* buffer, size_t size,
									size_t* _bytesWritten = nullptr);

protected:
	// The position a seek of the memory streams leads to: from the start, the
	// current position or the length; an unknown mode stays at the current
	// position. V_BAD_VALUE when the sum leaves the range of off_t.
	static	status_code			SeekTarget(off_t current, off_t length,
									off_t position, uint32 seekMode,
									off_t* _target);

private:
	virtual	void				_ReservedPositionIO1();
	virtual	void				_ReservedPositionIO2();
	virtual	void				_ReservedPositionIO3();
	virtual	void				_ReservedPositionIO4();
	virtual	void				_ReservedPositionIO5();
	virtual	void				_ReservedPositionIO6();
	virtual	void				_ReservedPositionIO7();
	virtual	void				_ReservedPositionIO8();
	virtual	void				_ReservedPositionIO9();
	virtual	void				_ReservedPositionIO10();
	virtual	void				_ReservedPositionIO11();
};

#endif
