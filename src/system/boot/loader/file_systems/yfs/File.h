/* A regular file of a YFS volume. */
#ifndef KAVRO_YFS_FILE_H
#define KAVRO_YFS_FILE_H

#include <boot/vfs.h>

#include "Stream.h"

namespace YFS {

class File : public ReadOnlyFile {
public:
							File(Volume& volume, block_run run);
							File(const Stream& stream);
	virtual					~File();

			// The constructors report nothing, so an inode header that could not be read shows up
			// here as an error.
			status_code		InitCheck();

	virtual	ssize_t			ReadAt(void* cookie, off_t pos, void* buffer,
								size_t bufferSize);

	virtual	status_code		GetName(char* nameBuffer, size_t bufferSize) const;
	virtual	off_t			Size() const;
	virtual	ino_t			Inode() const;
	virtual	void			StatDetails(node_stat_details& details) const;

			const Stream&	GetStream() const { return fStream; }

protected:
			Stream			fStream;
};

// permissions and times of an inode, for the Stat of its node
void stat_details(const Stream& stream, node_stat_details& details);

}	// namespace YFS

#endif	// KAVRO_YFS_FILE_H
