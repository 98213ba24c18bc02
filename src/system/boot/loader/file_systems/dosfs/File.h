/* A regular file of a FAT32 volume. */
#ifndef KAVRO_DOSFS_FILE_H
#define KAVRO_DOSFS_FILE_H

#include <boot/vfs.h>

#include "Stream.h"

namespace FATFS {

class File : public Node {
public:
							File(Volume& volume, off_t dirEntryOffset,
								uint32 firstCluster, off_t size,
								const char* name);
	virtual					~File();

	virtual	status_code		Open(void** cookie, int mode);
	virtual	status_code		Close(void* cookie);

	// Returns the bytes read, fewer than asked near the end of the file and 0 from there on. A
	// failure gives a status code instead, even if part of the data was already copied.
	virtual	ssize_t			ReadAt(void* cookie, off_t pos, void* buffer,
								size_t bufferSize);
	virtual	ssize_t			WriteAt(void* cookie, off_t pos,
								const void* buffer, size_t bufferSize);

	virtual	status_code		GetName(char* nameBuffer, size_t bufferSize) const;
	virtual	status_code		GetFileMap(struct file_map_run* runs,
								int32* count);
	virtual	int32			Type() const;
	virtual	off_t			Size() const;
	virtual	ino_t			Inode() const;
	virtual	void			StatDetails(node_stat_details& details) const;

			Stream&			GetStream() { return fStream; }
			// where its directory entry lies on the volume (0: the root)
			off_t			DirEntryOffset() const { return fDirEntryOffset; }

private:
			// Held by reference without acquiring it, so the volume has to outlive this node.
			Volume&			fVolume;
			// Holds the current size and first cluster; a write changes them here before the
			// directory entry follows.
			Stream			fStream;
			off_t			fDirEntryOffset;
};

}	// namespace FATFS

#endif	// KAVRO_DOSFS_FILE_H
