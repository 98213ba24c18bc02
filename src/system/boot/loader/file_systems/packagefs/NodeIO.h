/*
 * The package file as the heap reader's stream: positional reads straight
 * from the file's node, of which the stream holds an open reference, with no
 * descriptor in between.
 */
#ifndef KAVRO_PACKAGEFS_NODE_IO_H
#define KAVRO_PACKAGEFS_NODE_IO_H

#include <boot/vfs.h>
#include <support/DataIO.h>

namespace PackageFS {

class NodeIO : public VPositionIO {
public:
								// opens node read-only; InitCheck says
								// whether that worked
								NodeIO(Node* node);
	virtual						~NodeIO();

			status_code			InitCheck() const { return fStatus; }

	virtual	ssize_t				ReadAt(off_t position, void* buffer,
									size_t size);
	// the package file is read-only
	virtual	ssize_t				WriteAt(off_t position, const void* buffer,
									size_t size);

	virtual	off_t				Seek(off_t position, uint32 seekMode);
	virtual	off_t				Position() const { return fPosition; }
	virtual	status_code			GetSize(off_t* size) const;

private:
								NodeIO(const NodeIO&);
			NodeIO&				operator=(const NodeIO&);

			Node*				fNode;
			void*				fCookie;
			status_code			fStatus;
			off_t				fPosition;
};

}	// namespace PackageFS

#endif
