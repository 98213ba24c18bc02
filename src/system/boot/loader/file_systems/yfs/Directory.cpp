#include "Directory.h"
#include "File.h"

#include <new>
#include <string.h>

namespace YFS {

namespace {

// Lengths and sizes the tree code takes as 16-bit values: a larger one is
// held at the largest 16-bit value instead of being cut to its low bits
// (which would find another name, or refuse a large buffer).
inline uint16
clamp16(size_t value)
{
	return value > 0xFFFF ? 0xFFFF : (uint16)value;
}

}	// namespace


// The tree is only read from a valid inode: a partition whose root inode
// fails its check is passed over without a word.
Directory::Directory(Volume& volume, block_run run)
	:
	fStream(volume, run)
{
	if (fStream.InitCheck() == V_OK)
		fTree.SetTo(&fStream);
}


Directory::Directory(const Stream& stream)
	:
	fStream(stream)
{
	if (fStream.InitCheck() == V_OK)
		fTree.SetTo(&fStream);
}


Directory::~Directory()
{
	// A mounted volume lives as long as its root directory: the mount ends
	// when the VFS lets go of the root.
	Volume& volume = fStream.GetVolume();
	if (volume.Root() == this) {
		volume.DetachRoot();
		delete &volume;
	}
}


status_code
Directory::InitCheck()
{
	// a damaged tree makes the lookups fail, not the directory
	return fStream.InitCheck();
}


status_code
Directory::Open(void** _cookie, int mode)
{
	status_code status = Node::Open(_cookie, mode);
	if (status < V_OK)
		return status;

	*_cookie = new(std::nothrow) TreeIterator(&fTree);
	if (*_cookie == nullptr) {
		// the caller keeps the reference it had
		Release();
		return V_NO_MEMORY;
	}
	return V_OK;
}


status_code
Directory::Close(void* cookie)
{
	// the iterator first: the release may delete this directory
	delete (TreeIterator*)cookie;
	Node::Close(cookie);
	return V_OK;
}


status_code
Directory::GetName(char* nameBuffer, size_t bufferSize) const
{
	const yfs_super_block& superBlock = fStream.GetVolume().SuperBlock();
	block_run root = superBlock.root_directory;
	block_run self = fStream.inode_run;
	if (self == root) {
		if (nameBuffer == nullptr || bufferSize == 0)
			return V_BAD_VALUE;
		// the name field need not hold a terminator
		size_t length = strnlen(superBlock.volume_name, YFS_DISK_NAME_LENGTH);
		if (length > bufferSize - 1)
			length = bufferSize - 1;
		memcpy(nameBuffer, superBlock.volume_name, length);
		nameBuffer[length] = '\0';
		return V_OK;
	}
	return fStream.GetName(nameBuffer, bufferSize);
}


ino_t
Directory::Inode() const
{
	return fStream.ID();
}


void
Directory::StatDetails(node_stat_details& details) const
{
	stat_details(fStream, details);
}


Node*
Directory::LookupDontTraverse(const char* name)
{
	off_t id;
	if (fTree.Find((const uint8*)name, clamp16(strlen(name)), &id) != V_OK)
		return nullptr;
	return Stream::NodeFactory(fStream.GetVolume(), id);
}


status_code
Directory::GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize)
{
	TreeIterator* iterator = (TreeIterator*)cookie;
	uint16 length;
	off_t id;
	return iterator->GetNextEntry(nameBuffer, &length, clamp16(bufferSize),
		&id);
}


status_code
Directory::GetNextNode(void* cookie, Node** _node)
{
	TreeIterator* iterator = (TreeIterator*)cookie;
	char name[YFS_MAX_KEY_LENGTH];
	uint16 length;
	off_t id;
	status_code status = iterator->GetNextEntry(name, &length, sizeof(name),
		&id);
	if (status != V_OK)
		return status;

	*_node = Stream::NodeFactory(fStream.GetVolume(), id);
	return *_node != nullptr ? V_OK : V_ERROR;
}


status_code
Directory::Rewind(void* cookie)
{
	return ((TreeIterator*)cookie)->Rewind();
}


bool
Directory::IsEmpty()
{
	TreeIterator iterator(&fTree);
	char name[YFS_MAX_KEY_LENGTH + 1];
	uint16 length;
	off_t id;
	bool special = (fStream.mode & (YFS_S_INDEX_DIR | YFS_S_ATTR_DIR)) != 0;

	// up to two entries "." and ".." are skipped
	for (int entry = 0; entry < 3; entry++) {
		if (iterator.GetNextEntry(name, &length, sizeof(name), &id) != V_OK)
			return true;
		if (special || entry == 2)
			return false;
		if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
			return false;
	}
	return true;
}

}	// namespace YFS
