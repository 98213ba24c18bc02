/* A regular file of a YFS volume. */
#ifndef KAVRO_YFS_FILE_H
#define KAVRO_YFS_FILE_H

#include <boot/vfs.h>

#include "Stream.h"

namespace YFS {

// Link derives from this class and reaches the stream through the protected member, replacing
// reads, writes and the type.
class File : public Node {
public:
							File(Volume& volume, block_run run);
							File(const Stream& stream);
	virtual					~File();

			// The constructors report nothing, so an inode header that could not be read shows up
			// here as an error.
			status_code		InitCheck();

	virtual	ssize_t			ReadAt(void* cookie, off_t pos, void* buffer,
								size_t bufferSize);
	virtual	ssize_t			WriteAt(void* cookie, off_t pos,
								const void* buffer, size_t bufferSize);

	virtual	status_code		GetName(char* nameBuffer, size_t bufferSize) const;
	virtual	int32			Type() const;
	virtual	off_t			Size() const;
	virtual	ino_t			Inode() const;

			const Stream&	GetStream() const { return fStream; }

protected:
			Stream			fStream;
};

}	// namespace YFS

#endif	// KAVRO_YFS_FILE_H
