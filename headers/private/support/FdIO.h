/*
 * A random-access stream over a descriptor of the loader's file calls.
 * Failures give the status the failing call left in errno.
 */
#ifndef KAVRO_SUPPORT_FD_IO_H
#define KAVRO_SUPPORT_FD_IO_H

#include <support/DataIO.h>

class VFdIO : public VPositionIO {
public:
								VFdIO();
	// keepFD: the stream owns the descriptor and closes it
								VFdIO(int fd, bool keepFD);
	virtual						~VFdIO();

			int					FD() const { return fFD; }

			void				SetTo(int fd, bool keepFD);
			void				Unset();

	// at the descriptor's own file position
	virtual	ssize_t				Read(void* buffer, size_t size);
	virtual	ssize_t				Write(const void* buffer, size_t size);

	virtual	ssize_t				ReadAt(off_t position, void* buffer,
									size_t size);
	virtual	ssize_t				WriteAt(off_t position, const void* buffer,
									size_t size);

	virtual	off_t				Seek(off_t position, uint32 seekMode);
	virtual	off_t				Position() const;

	virtual	status_code			SetSize(off_t size);
	virtual	status_code			GetSize(off_t* size) const;

private:
			int					fFD;
			bool				fOwnsFD;
};

#endif
