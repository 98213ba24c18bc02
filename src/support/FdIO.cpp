/*
 * Wraps a file descriptor as a positionable stream by passing calls on to the matching system
 * calls and turning their failures into a status through failure_status(). fOwnsFD decides whether
 * Unset(), and with it SetTo() and the destructor, closes the descriptor.
 */
#include <support/FdIO.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// what the failing call left in errno; never a count that passes for success
status_code
failure_status()
{
	// Systems with positive errno values, such as Linux, end up with V_ERROR here.
	return errno < 0 ? errno : V_ERROR;
}

}	// namespace


VFdIO::VFdIO()
	:
	fFD(-1),
	fOwnsFD(false)
{
}


VFdIO::VFdIO(int fd, bool keepFD)
	:
	fFD(fd),
	fOwnsFD(keepFD)
{
}


VFdIO::~VFdIO()
{
	Unset();
}


void
VFdIO::SetTo(int fd, bool keepFD)
{
	Unset();
	fFD = fd;
	fOwnsFD = keepFD;
}


void
VFdIO::Unset()
{
	if (fOwnsFD && fFD >= 0)
		close(fFD);
	// Forgotten after closing, so that a second Unset() cannot close a number the system has since
	// given to another file.
	fFD = -1;
	fOwnsFD = false;
}


ssize_t
VFdIO::Read(void* buffer, size_t size)
{
	ssize_t result = read(fFD, buffer, size);
	return result < 0 ? failure_status() : result;
}


ssize_t
VFdIO::Write(const void* buffer, size_t size)
{
	ssize_t result = write(fFD, buffer, size);
	return result < 0 ? failure_status() : result;
}


// pread() takes its own position and leaves the one used by Read() unchanged.
ssize_t
VFdIO::ReadAt(off_t position, void* buffer, size_t size)
{
	ssize_t result = pread(fFD, buffer, size, position);
	return result < 0 ? failure_status() : result;
}


ssize_t
VFdIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	ssize_t result = pwrite(fFD, buffer, size, position);
	return result < 0 ? failure_status() : result;
}


off_t
VFdIO::Seek(off_t position, uint32 seekMode)
{
	off_t result = lseek(fFD, position, seekMode);
	return result < 0 ? failure_status() : result;
}


off_t
VFdIO::Position() const
{
	return const_cast<VFdIO*>(this)->Seek(0, SEEK_CUR);
}


status_code
VFdIO::SetSize(off_t size)
{
	return ftruncate(fFD, size) < 0 ? failure_status() : V_OK;
}


status_code
VFdIO::GetSize(off_t* size) const
{
	if (size == nullptr)
		return V_BAD_VALUE;

	struct stat stat;
	if (fstat(fFD, &stat) < 0)
		return failure_status();
	*size = stat.st_size;
	return V_OK;
}
