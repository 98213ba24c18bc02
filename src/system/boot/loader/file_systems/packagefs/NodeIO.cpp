/*
 * Opens a node for reading and passes positional reads on to it with the cookie from that open.
 * The seek position is kept apart: reads neither use nor move it.
 */
#include "NodeIO.h"

#include <fcntl.h>
#include <stdio.h>

namespace PackageFS {

NodeIO::NodeIO(Node* node)
	:
	fNode(nullptr),
	fCookie(nullptr),
	fStatus(V_FILE_ERROR),
	fPosition(0)
{
	// Without a node, fStatus keeps V_FILE_ERROR, which later reads return.
	if (node == nullptr)
		return;
	fStatus = node->Open(&fCookie, O_RDONLY);
	if (fStatus < V_OK)
		return;
	fStatus = V_OK;
	// Set only after a successful open, so the destructor closes nothing that was not opened.
	fNode = node;
}


NodeIO::~NodeIO()
{
	if (fNode != nullptr)
		fNode->Close(fCookie);
}


ssize_t
NodeIO::ReadAt(off_t position, void* buffer, size_t size)
{
	if (fNode == nullptr)
		return fStatus;
	return fNode->ReadAt(fCookie, position, buffer, size);
}


ssize_t
NodeIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	return V_NOT_ALLOWED;
}


off_t
NodeIO::Seek(off_t position, uint32 seekMode)
{
	off_t size = fNode != nullptr ? fNode->Size() : 0;
	off_t target;
	status_code status = SeekTarget(fPosition, size, position, seekMode,
		&target);
	if (status != V_OK)
		return status;
	fPosition = target;
	return fPosition;
}


status_code
NodeIO::GetSize(off_t* size) const
{
	if (fNode == nullptr)
		return fStatus;
	*size = fNode->Size();
	return V_OK;
}

}	// namespace PackageFS
