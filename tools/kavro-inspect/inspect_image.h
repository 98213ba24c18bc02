/*
 * The image file as a writable device node. The firmware substitute's
 * block devices are read-only (as the loader's devices are); put writes
 * through this node instead, with the loader's own partition and file-system
 * code on top of it. It keeps the bytes each write replaces, so that a put
 * that fails half way can give the image back as it was.
 */
#ifndef KAVRO_INSPECT_IMAGE_H
#define KAVRO_INSPECT_IMAGE_H

#include <boot/vfs.h>

#include <map>
#include <string>
#include <vector>

class InspectImage : public Node {
public:
	explicit InspectImage(const std::string& path, bool writable = true);
	~InspectImage() override;

	bool IsOpen() const { return fFD >= 0; }

	ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize) override;
	ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize) override;
	off_t Size() const override;

	// Writes back every byte replaced since the node was made and cuts the
	// file to its size then; false when a write of that fails.
	bool Restore();

private:
	static const off_t kSectorSize = 512;

	bool _KeepSectors(off_t pos, size_t size);

	int										fFD;
	off_t									fOriginalSize;
	// the bytes each sector written held before its first write (short at
	// the end of the file)
	std::map<off_t, std::vector<uint8_t>>	fReplaced;
	bool									fKeepFailed = false;
};

#endif
