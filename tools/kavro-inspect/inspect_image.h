/*
 * The image file as a writable device node. The firmware substitute's
 * block devices are read-only (as the loader's devices are); put writes
 * through this node instead, with the loader's own partition and file-system
 * code on top of it.
 */
#ifndef KAVRO_INSPECT_IMAGE_H
#define KAVRO_INSPECT_IMAGE_H

#include <boot/vfs.h>

#include <string>

class InspectImage : public Node {
public:
	explicit InspectImage(const std::string& path);
	~InspectImage() override;

	bool IsOpen() const { return fFD >= 0; }

	ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize) override;
	ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize) override;
	off_t Size() const override;

private:
	int	fFD;
};

#endif
