/*
 * A directory of a YFS volume: its inode and the B+tree in its data stream,
 * which maps entry names to inode ids. The open cookie is a TreeIterator.
 */
#ifndef KAVRO_YFS_DIRECTORY_H
#define KAVRO_YFS_DIRECTORY_H

#include <boot/vfs.h>

#include "BPlusTree.h"
#include "Stream.h"

namespace YFS {

class Directory : public ::Directory {
public:
							Directory(Volume& volume, block_run run);
							Directory(const Stream& stream);
	virtual					~Directory();

			status_code		InitCheck();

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

			const Stream&	GetStream() const { return fStream; }
			BPlusTree&		Tree() { return fTree; }

private:
			Stream			fStream;
			BPlusTree		fTree;
};

}	// namespace YFS

#endif	// KAVRO_YFS_DIRECTORY_H
