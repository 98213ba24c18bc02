/*
 * Reads and writes the image file by position and, before each write, saves the old contents of
 * the 512-byte sectors it touches. Restore() writes the saved sectors back and then sets the file
 * to the size recorded at construction. A write whose old contents cannot be saved is refused
 * before it reaches the file.
 */
#include "inspect_image.h"

#include <host_io.h>

#include <unistd.h>

InspectImage::InspectImage(const std::string& path, bool writable)
	:
	fFD(host_file_open(path.c_str(), writable ? 1 : 0)),
	fOriginalSize(fFD >= 0 ? host_file_size(fFD) : 0)
{
}


InspectImage::~InspectImage()
{
	if (fFD >= 0)
		host_file_close(fFD);
}


ssize_t
InspectImage::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	if (pos < 0)
		return V_BAD_VALUE;
	int64_t bytes = host_file_pread(fFD, buffer, bufferSize, pos);
	return bytes < 0 ? (ssize_t)V_IO_ERROR : (ssize_t)bytes;
}


ssize_t
InspectImage::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	if (pos < 0)
		return V_BAD_VALUE;
	if (!_KeepSectors(pos, bufferSize))
		return V_IO_ERROR;
	int64_t bytes = host_file_pwrite(fFD, buffer, bufferSize, pos);
	return bytes < 0 ? (ssize_t)V_IO_ERROR : (ssize_t)bytes;
}


off_t
InspectImage::Size() const
{
	return fFD >= 0 ? host_file_size(fFD) : 0;
}


bool
InspectImage::_KeepSectors(off_t pos, size_t size)
{
	if (size == 0)
		return true;
	off_t first = pos / kSectorSize;
	// The last sector is inclusive: 100 bytes at 1000 end at byte 1099, so first is 1 and last is
	// 2.
	off_t last = (pos + (off_t)size - 1) / kSectorSize;
	for (off_t sector = first; sector <= last; sector++) {
		// The first copy must stay, since after one write the sector in the file already holds new
		// data.
		if (fReplaced.count(sector) != 0)
			continue;
		std::vector<uint8_t> bytes(kSectorSize);
		int64_t read = host_file_pread(fFD, bytes.data(), kSectorSize,
			sector * kSectorSize);
		if (read < 0) {
			fKeepFailed = true;
			return false;
		}
		// A read of zero bytes leaves an empty entry, which Restore() skips because cutting the
		// file removes that sector.
		bytes.resize(read);
		fReplaced[sector] = std::move(bytes);
	}
	return true;
}


bool
InspectImage::Restore()
{
	bool restored = !fKeepFailed;
	for (const auto& sector : fReplaced) {
		const std::vector<uint8_t>& bytes = sector.second;
		if (!bytes.empty() && host_file_pwrite(fFD, bytes.data(), bytes.size(),
				sector.first * kSectorSize) != (int64_t)bytes.size())
			restored = false;
	}
	if (host_file_size(fFD) != fOriginalSize
		&& ftruncate(fFD, fOriginalSize) != 0)
		restored = false;
	fReplaced.clear();
	return restored;
}
