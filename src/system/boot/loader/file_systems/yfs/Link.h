/* A symbolic link of a YFS volume: its target is inline or the file data. */
#ifndef KAVRO_YFS_LINK_H
#define KAVRO_YFS_LINK_H

#include "File.h"

namespace YFS {

class Link : public File {
public:
							Link(Volume& volume, block_run run);
							Link(const Stream& stream);

	virtual	ssize_t			ReadAt(void* cookie, off_t pos, void* buffer,
								size_t bufferSize);
	virtual	ssize_t			WriteAt(void* cookie, off_t pos,
								const void* buffer, size_t bufferSize);

	virtual	status_code		ReadLink(char* buffer, size_t bufferSize);
	virtual	int32			Type() const;
};

}	// namespace YFS

#endif	// KAVRO_YFS_LINK_H
