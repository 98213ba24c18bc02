/*
 * A directory of a FAT32 volume: 32-byte entries in its cluster chain,
 * long names in the entries before the 8.3 entry they name. The open cookie
 * is a dir_cookie.
 */
#ifndef KAVRO_DOSFS_DIRECTORY_H
#define KAVRO_DOSFS_DIRECTORY_H

#include <boot/vfs.h>

#include "Stream.h"
#include "dosfs.h"

namespace FATFS {

struct dir_cookie {
	int32		index;			// the last entry read, -1 before the first
	dir_entry	entry;			// a copy of it
	off_t		entryOffset;	// its device position
	// While a long name is collected: its UTF-16 units, filled from the
	// end. Afterwards the entry's name as a NUL-terminated UTF-8 string.
	char		name[kMaxLongNameUnits * 2];
	uint32		nameLength;		// UTF-16 units collected
};

class Directory : public ::Directory {
public:
							Directory(Volume& volume, off_t dirEntryOffset,
								uint32 firstCluster, const char* name);
	virtual					~Directory();

	virtual	status_code		Open(void** cookie, int mode);
	virtual	status_code		Close(void* cookie);

	virtual	status_code		GetName(char* nameBuffer, size_t bufferSize) const;
	virtual	ino_t			Inode() const;
	virtual	void			StatDetails(node_stat_details& details) const;

	virtual	Node*			LookupDontTraverse(const char* name);

	virtual	status_code		GetNextEntry(void* cookie, char* nameBuffer,
								size_t bufferSize);
	virtual	status_code		GetNextNode(void* cookie, Node** _node);
	virtual	status_code		Rewind(void* cookie);
	virtual	bool			IsEmpty();

	virtual	status_code		CreateFile(const char* name, mode_t permissions,
								Node** _node);

			// The entry reader: the next entry whose attributes, masked
			// with mask, equal match (volume labels and deleted entries
			// are passed over).
			status_code		GetNextEntry(void* cookie, uint8 mask,
								uint8 match);

			static status_code UpdateDirEntry(Volume& volume,
								off_t entryOffset, uint32 cluster,
								uint32 size);
			// the times of the entry at entryOffset (none for the root,
			// which has no entry, or an entry that cannot be read)
			static void		StatOfDirEntry(Volume& volume,
								off_t entryOffset, node_stat_details& details);

			Stream&			GetStream() { return fStream; }
			// where its directory entry lies on the volume (0: the root)
			off_t			DirEntryOffset() const { return fDirEntryOffset; }

private:
			void			_InitCookie(dir_cookie* cookie);
			off_t			_GetStreamSize();
			status_code		_AddEntry(dir_entry& entry, off_t& entryOffset);
			status_code		_ClearNewCluster(off_t position);
			bool			_HasShortName(const dir_entry& entry);

			Volume&			fVolume;
			Stream			fStream;
			off_t			fDirEntryOffset;
};

}	// namespace FATFS

#endif	// KAVRO_DOSFS_DIRECTORY_H
