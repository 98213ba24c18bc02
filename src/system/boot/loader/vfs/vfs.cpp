/*
 * Nodes, descriptors, path resolution and the POSIX-like call layer.
 */
#include <boot/vfs.h>

#include <boot/platform.h>
#include <boot/stage2_args.h>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Counts the NUL, so the longest path open_from() takes has 1023 characters after a leading slash
// is dropped. Lookup() and open_from() both keep a buffer of this size on the stack, about 2 KiB
// for each nested link.
const size_t kMaxPathLength = 1024;

// Indexed by file descriptor number; a null slot is free.
Descriptor* sDescriptors[MAX_VFS_DESCRIPTORS];

// Link targets are resolved by nested open_from calls; this counts the
// nesting so that a chain or loop of links ends with V_LINK_LIMIT.
int32 sLinkDepth = 0;
// Lookup() can answer only with a node or null, so this flag carries the reason for a null out to
// get_node_for_path().
bool sLinkLimitReached = false;

// The links the outermost resolution under way has followed, at all depths.
// Depth alone bounds nothing useful: a link whose target has n components,
// each naming another such link, costs n^depth lookups.
int32 sLinksFollowed = 0;
int32 sResolutionNesting = 0;


// One resolution of a path or of a link; the outermost one starts the count
// of links followed afresh.
class ResolutionScope {
public:
	ResolutionScope()
	{
		// Nested scopes leave the count alone: a path that leads through three links, one inside
		// the other, ends with sLinksFollowed at 3 and not at 1.
		if (sResolutionNesting++ == 0)
			sLinksFollowed = 0;
	}

	~ResolutionScope()
	{
		sResolutionNesting--;
	}
};


Descriptor*
get_descriptor(int fd)
{
	if (fd < 0 || fd >= MAX_VFS_DESCRIPTORS)
		return nullptr;
	return sDescriptors[fd];
}


int
set_errno(status_code status)
{
	// The status goes into errno unchanged, sign included.
	errno = status;
	return -1;
}

}	// namespace


RootFileSystem* gRoot = nullptr;


// #pragma mark - Node


Node::~Node()
{
}


status_code
Node::Open(void** cookie, int mode)
{
	// An open node holds a reference to itself, which Close() drops. The cookie is left as the
	// caller set it, so open_node() and open_directory() start it as null.
	return Acquire();
}


status_code
Node::Close(void* cookie)
{
	return Release();
}


status_code
Node::ReadLink(char* buffer, size_t bufferSize)
{
	return V_BAD_VALUE;
}


status_code
Node::GetName(char* nameBuffer, size_t bufferSize) const
{
	return V_ERROR;
}


status_code
Node::GetFileMap(struct file_map_run* runs, int32* count)
{
	return V_ERROR;
}


ssize_t
Node::ReadAttribute(const char* name, uint32 type, void* buffer,
	size_t bufferSize)
{
	return V_ENTRY_NOT_FOUND;
}


int32
Node::Type() const
{
	// A type of 0 is neither a regular file nor a directory, so open_node() holds such a node to
	// the lower descriptor limit.
	return 0;
}


off_t
Node::Size() const
{
	return 0;
}


ino_t
Node::Inode() const
{
	return 0;
}


void
Node::StatDetails(node_stat_details& details) const
{
}


status_code
Node::Stat(struct stat& stat)
{
	stat.st_mode = Type();
	stat.st_size = Size();
	stat.st_ino = Inode();
	stat.st_nlink = 1;

	// Times the node does not keep are not written to the caller's structure; st_kept tells which
	// fields were filled in. Permissions replace the low twelve bits only, so a regular file with
	// 0644 is still S_IFREG.
	node_stat_details details = {};
	StatDetails(details);
	stat.st_kept = details.kept;
	if ((details.kept & STAT_KEPT_PERMISSIONS) != 0)
		stat.st_mode = (stat.st_mode & S_IFMT) | (details.permissions & 07777);
	if ((details.kept & STAT_KEPT_MTIME) != 0)
		stat.st_mtime = details.modifiedTime;
	if ((details.kept & STAT_KEPT_CRTIME) != 0)
		stat.st_crtime = details.creationTime;
	return V_OK;
}


status_code
Node::Acquire()
{
	fRefCount++;
	return V_OK;
}


status_code
Node::Release()
{
	// The answer 1 means that the object is gone and must not be touched again.
	if (--fRefCount == 0) {
		delete this;
		return 1;
	}
	return 0;
}


// #pragma mark - ConsoleNode


ssize_t
ConsoleNode::Read(void* buffer, size_t bufferSize)
{
	// There is no offset to track here: ReadAt() gets a null cookie and position -1, and WriteAt()
	// the same below, so a console's implementation must accept both.
	return ReadAt(nullptr, -1, buffer, bufferSize);
}


ssize_t
ConsoleNode::Write(const void* buffer, size_t bufferSize)
{
	return WriteAt(nullptr, -1, buffer, bufferSize);
}


// #pragma mark - MemoryDisk


MemoryDisk::MemoryDisk(const uint8* data, size_t size, const char* name)
	:
	fData(data),
	fSize(size)
{
	// The disk's data is used in place, not copied, so it must outlive the disk. The name is
	// copied, and cut if it is too long for fName.
	strlcpy(fName, name != nullptr ? name : "", sizeof(fName));
}


ssize_t
MemoryDisk::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	if (pos < 0)
		return V_BAD_VALUE;
	if (pos >= fSize)
		return 0;
	// A read across the end is shortened: with 1000 bytes, asking for 200 at 900 gives 100. A read
	// at 1000 has already returned 0.
	if ((off_t)bufferSize > fSize - pos)
		bufferSize = fSize - pos;
	memcpy(buffer, fData + pos, bufferSize);
	return bufferSize;
}


ssize_t
MemoryDisk::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	return V_NOT_ALLOWED;
}


status_code
MemoryDisk::GetName(char* nameBuffer, size_t bufferSize) const
{
	if (nameBuffer == nullptr)
		return V_BAD_VALUE;
	strlcpy(nameBuffer, fName, bufferSize);
	return V_OK;
}


off_t
MemoryDisk::Size() const
{
	return fSize;
}


// #pragma mark - ReadOnlyFile


ssize_t
ReadOnlyFile::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	return kWriteAnswer;
}


int32
ReadOnlyFile::Type() const
{
	return S_IFREG;
}


// #pragma mark - ReadOnlyLink


ssize_t
ReadOnlyLink::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	return kDataAnswer;
}


ssize_t
ReadOnlyLink::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	return kDataAnswer;
}


int32
ReadOnlyLink::Type() const
{
	return S_IFLNK;
}


// #pragma mark - Directory


Directory::Directory()
{
}


ssize_t
Directory::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	return V_IS_A_DIRECTORY;
}


ssize_t
Directory::WriteAt(void* cookie, off_t pos, const void* buffer,
	size_t bufferSize)
{
	return V_IS_A_DIRECTORY;
}


int32
Directory::Type() const
{
	return S_IFDIR;
}


Node*
Directory::Lookup(const char* name, bool traverseLinks)
{
	// Whichever node is returned in the end, it carries a reference that the caller must release.
	Node* node = LookupDontTraverse(name);
	if (node == nullptr)
		return nullptr;

	if (!traverseLinks || (node->Type() & S_IFMT) != S_IFLNK)
		return node;

	char target[kMaxPathLength];
	status_code status = node->ReadLink(target, sizeof(target));
	// The target text is copied already, so the link itself is no longer needed.
	node->Release();
	if (status < V_OK)
		return nullptr;

	// When get_node_for_path() called this, its scope is still open and the count runs on; a
	// direct call starts a new count.
	ResolutionScope scope;
	if (sLinkDepth >= MAX_LINK_DEPTH
		|| sLinksFollowed >= MAX_LINK_RESOLUTIONS) {
		sLinkLimitReached = true;
		return nullptr;
	}

	sLinksFollowed++;
	sLinkDepth++;
	// A relative target starts at the directory holding the link, an absolute one at gRoot.
	// Without O_CREAT, a link to a missing file yields null and creates nothing. The descriptor is
	// held only briefly, but a free slot is needed.
	int fd = open_from(this, target, O_RDONLY, 0);
	sLinkDepth--;
	if (fd < 0)
		return nullptr;

	node = get_node_from(fd);
	// The reference must be taken before close(), which gives up the one held by the open
	// descriptor.
	if (node != nullptr)
		node->Acquire();
	close(fd);
	return node;
}


status_code
Directory::CreateFile(const char* name, mode_t permissions, Node** node)
{
	// The default for directories that cannot create files; open_from() passes this status on to
	// its caller.
	return V_READ_ONLY_DEVICE;
}


// #pragma mark - Descriptor


Descriptor::Descriptor(Node* node, void* cookie)
	:
	fNode(node),
	fCookie(cookie),
	fOffset(0),
	fRefCount(1)
{
}


// The node is closed in Release(), whose status close() needs, and not here.
Descriptor::~Descriptor()
{
}


ssize_t
Descriptor::Read(void* buffer, size_t bufferSize)
{
	ssize_t bytesRead = fNode->ReadAt(fCookie, fOffset, buffer, bufferSize);
	// An error or an end of file leaves the offset where it was; a short read moves it by the
	// bytes really read.
	if (bytesRead > 0)
		fOffset += bytesRead;
	return bytesRead;
}


ssize_t
Descriptor::Write(const void* buffer, size_t bufferSize)
{
	ssize_t bytesWritten = fNode->WriteAt(fCookie, fOffset, buffer,
		bufferSize);
	if (bytesWritten > 0)
		fOffset += bytesWritten;
	return bytesWritten;
}


ssize_t
Descriptor::ReadAt(off_t pos, void* buffer, size_t bufferSize)
{
	// The offset is neither used nor moved, so positioned and sequential reads can be mixed on one
	// descriptor.
	return fNode->ReadAt(fCookie, pos, buffer, bufferSize);
}


ssize_t
Descriptor::WriteAt(off_t pos, const void* buffer, size_t bufferSize)
{
	return fNode->WriteAt(fCookie, pos, buffer, bufferSize);
}


status_code
Descriptor::Seek(off_t position, int mode)
{
	// The new position is worked out apart from fOffset, so a refused seek changes nothing. From
	// offset 100, SEEK_CUR with -150 gives -50 and is refused; with a size of 1000, SEEK_END with
	// -100 gives 900. A position past the end is accepted.
	off_t newPosition;
	switch (mode) {
		case SEEK_SET:
			newPosition = position;
			break;
		case SEEK_CUR:
			if (__builtin_add_overflow(fOffset, position, &newPosition))
				return V_BAD_VALUE;
			break;
		case SEEK_END:
		{
			struct stat stat;
			status_code status = Stat(stat);
			if (status < V_OK)
				return status;
			if (__builtin_add_overflow(stat.st_size, position, &newPosition))
				return V_BAD_VALUE;
			break;
		}
		default:
			return V_BAD_VALUE;
	}
	if (newPosition < 0)
		return V_BAD_VALUE;
	fOffset = newPosition;
	return V_OK;
}


status_code
Descriptor::Stat(struct stat& stat)
{
	return fNode->Stat(stat);
}


status_code
Descriptor::Acquire()
{
	fRefCount++;
	return V_OK;
}


status_code
Descriptor::Release()
{
	// The last reference closes the node but leaves the descriptor object alive; close() reads its
	// count afterwards and deletes it.
	if (--fRefCount == 0)
		return fNode->Close(fCookie);
	return V_OK;
}


// #pragma mark - path resolution


status_code
get_node_for_path(Directory* directory, char* path, Node** _node)
{
	// The path is cut up in place, so callers pass a copy. On success the caller owns a reference
	// to the node; on failure none is left over.
	ResolutionScope scope;
	directory->Acquire();
	Node* current = directory;

	// an empty path names the starting directory itself ("/" in open)
	if (path[0] == '\0') {
		*_node = current;
		return V_OK;
	}

	char* component = path;
	while (true) {
		// the first character always belongs to the component
		char* next = component[0] != '\0' ? component + 1 : component;
		while (*next != '\0' && *next != '/')
			next++;
		// Runs of slashes count as one and a trailing slash is ignored: "a//b/" gives "a" with
		// more set, then "b" without.
		bool more = false;
		if (*next == '/') {
			*next++ = '\0';
			while (*next == '/')
				next++;
			more = *next != '\0';
		}

		// The cast holds because current is either the starting directory or a node whose type was
		// found to be S_IFDIR below.
		Directory* currentDirectory = static_cast<Directory*>(current);
		// The flag is cleared so that limitHit speaks of this component alone, then merged back so
		// that an enclosing lookup still learns of it. A value left from an earlier path is
		// cleared here too.
		bool limitBefore = sLinkLimitReached;
		sLinkLimitReached = false;
		Node* node = currentDirectory->Lookup(component, true);
		bool limitHit = sLinkLimitReached;
		sLinkLimitReached = limitBefore || limitHit;
		// The node found has its own reference, so the directory can go now, whether the lookup
		// succeeded or not.
		current->Release();

		// The difference matters to open_from(), which creates a file only after
		// V_ENTRY_NOT_FOUND: a loop of links does not lead to a new file.
		if (node == nullptr)
			return limitHit ? V_LINK_LIMIT : V_ENTRY_NOT_FOUND;

		if ((node->Type() & S_IFMT) == S_IFDIR) {
			if (!more) {
				*_node = node;
				return V_OK;
			}
			current = node;
			component = next;
			continue;
		}

		if (!more) {
			*_node = node;
			return V_OK;
		}
		// Something other than a directory stands in the middle of the path.
		node->Release();
		return V_NOT_ALLOWED;
	}
}


// #pragma mark - descriptor layer


int
open_node(Node* node, int mode)
{
	if (node == nullptr)
		return V_ERROR;

	// Disks and partitions stay open for as long as their volumes are
	// mounted, one slot for each: however many volumes there are, they
	// leave the top slots to the files and directories the boot reads
	// (the kernel, the module directories, the settings).
	int32 type = node->Type();
	int limit = S_ISREG(type) || S_ISDIR(type) ? MAX_VFS_DESCRIPTORS
		: MAX_VFS_DESCRIPTORS - VFS_FILE_DESCRIPTORS;
	int fd = 0;
	// The lowest free slot is taken, so numbers are reused. The slot is filled last, after
	// everything that can fail.
	while (fd < limit && sDescriptors[fd] != nullptr)
		fd++;
	if (fd >= limit) {
		dprintf("open_node: all %d descriptors of %s are in use\n", limit,
			limit == MAX_VFS_DESCRIPTORS ? "the loader" : "disks and partitions");
		return V_ERROR;
	}

	void* cookie = nullptr;
	status_code status = node->Open(&cookie, mode);
	if (status < V_OK)
		return status;

	Descriptor* descriptor = new(std::nothrow) Descriptor(node, cookie);
	if (descriptor == nullptr) {
		// Undoes the Open() above, since no descriptor exists that would do it later.
		node->Close(cookie);
		return V_NO_MEMORY;
	}
	sDescriptors[fd] = descriptor;
	return fd;
}


int
open_from(Directory* base, const char* path, int mode, mode_t permissions)
{
	// Returns a descriptor or a negative status and leaves errno to open(). A leading slash makes
	// the base irrelevant; "/" becomes the empty path, which names gRoot itself.
	if (path[0] == '/') {
		base = gRoot;
		path++;
	}
	if (base == nullptr)
		return V_ENTRY_NOT_FOUND;

	if (strlen(path) >= kMaxPathLength)
		return V_NAME_TOO_LONG;

	char pathBuffer[kMaxPathLength];
	strlcpy(pathBuffer, path, sizeof(pathBuffer));

	Node* node;
	status_code status = get_node_for_path(base, pathBuffer, &node);
	if (status == V_OK) {
		// O_EXCL refuses an existing node whether or not O_CREAT is given.
		if ((mode & O_EXCL) != 0) {
			node->Release();
			return V_FILE_EXISTS;
		}
		int fd = open_node(node, mode);
		// Drops the reference from the path resolution; an open node keeps itself alive through
		// its own Open().
		node->Release();
		return fd;
	}

	if (status != V_ENTRY_NOT_FOUND || (mode & O_CREAT) == 0)
		return status;

	// create the file in its parent directory
	strlcpy(pathBuffer, path, sizeof(pathBuffer));
	// The path was copied afresh because the first resolution had put NULs in it. "a/b/new" splits
	// into the parent "a/b" and the name "new"; "a/b/" has no name left and fails.
	char* name = strrchr(pathBuffer, '/');
	Directory* parent;
	if (name != nullptr) {
		*name++ = '\0';
		if (*name == '\0')
			return V_ENTRY_NOT_FOUND;
		Node* parentNode;
		// Whatever stopped the parent's resolution, even the link limit, is reported as a missing
		// entry.
		if (get_node_for_path(base, pathBuffer, &parentNode) != V_OK)
			return V_ENTRY_NOT_FOUND;
		if (parentNode->Type() != S_IFDIR) {
			parentNode->Release();
			return V_NOT_A_DIRECTORY;
		}
		parent = static_cast<Directory*>(parentNode);
	} else {
		name = pathBuffer;
		parent = base;
		// Taken so that the Release() after CreateFile() is right for both branches.
		parent->Acquire();
	}

	Node* created;
	status = parent->CreateFile(name, permissions, &created);
	parent->Release();
	if (status < V_OK)
		return status;

	int fd = open_node(created, mode);
	created->Release();
	return fd;
}


extern "C" int
open(const char* path, int mode, ...)
{
	mode_t permissions = 0;
	// The third argument may be read only when the caller passed one, which O_CREAT stands for. It
	// is fetched as an int because variadic arguments arrive promoted.
	if ((mode & O_CREAT) != 0) {
		va_list args;
		va_start(args, mode);
		permissions = va_arg(args, int);
		va_end(args);
	}

	int fd = open_from(gRoot, path, mode, permissions);
	if (fd < 0)
		return set_errno(fd);
	return fd;
}


Node*
get_node_from(int fd)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return nullptr;
	// The node is lent without a reference; a caller that needs it beyond close() must acquire it,
	// as Lookup() does.
	return descriptor->GetNode();
}


extern "C" ssize_t
read(int fd, void* buffer, size_t size)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return set_errno(V_FILE_ERROR);
	ssize_t bytes = descriptor->Read(buffer, size);
	if (bytes < V_OK)
		return set_errno(bytes);
	return bytes;
}


extern "C" ssize_t
read_pos(int fd, off_t pos, void* buffer, size_t size)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return set_errno(V_FILE_ERROR);
	// Leaves the descriptor's offset alone, unlike read().
	ssize_t bytes = descriptor->ReadAt(pos, buffer, size);
	if (bytes < V_OK)
		return set_errno(bytes);
	return bytes;
}


extern "C" ssize_t
pread(int fd, void* buffer, size_t size, off_t pos)
{
	return read_pos(fd, pos, buffer, size);
}


extern "C" ssize_t
write(int fd, const void* buffer, size_t size)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return set_errno(V_FILE_ERROR);
	ssize_t bytes = descriptor->Write(buffer, size);
	if (bytes < V_OK)
		return set_errno(bytes);
	return bytes;
}


extern "C" ssize_t
write_pos(int fd, off_t pos, const void* buffer, size_t size)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return set_errno(V_FILE_ERROR);
	ssize_t bytes = descriptor->WriteAt(pos, buffer, size);
	if (bytes < V_OK)
		return set_errno(bytes);
	return bytes;
}


extern "C" ssize_t
pwrite(int fd, const void* buffer, size_t size, off_t pos)
{
	return write_pos(fd, pos, buffer, size);
}


extern "C" ssize_t
writev(int fd, const struct iovec* vectors, int count)
{
	ssize_t total = 0;
	for (int i = 0; i < count; i++) {
		ssize_t bytes = write(fd, vectors[i].iov_base, vectors[i].iov_len);
		// An error after the first vector is reported as the bytes written so far: if 10 bytes
		// went out and the next vector fails, the result is 10. A short write also ends the loop,
		// since going on would leave a gap in the data.
		if (bytes < 0)
			return i == 0 ? bytes : total;
		total += bytes;
		if ((size_t)bytes != vectors[i].iov_len)
			break;
	}
	return total;
}


extern "C" off_t
lseek(int fd, off_t offset, int mode)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return set_errno(V_FILE_ERROR);
	// Whatever made the seek fail, the caller sees V_FILE_ERROR.
	if (descriptor->Seek(offset, mode) < V_OK)
		return set_errno(V_FILE_ERROR);
	return descriptor->Offset();
}


extern "C" int
ftruncate(int fd, off_t newSize)
{
	dprintf("ftruncate() not implemented!\n");
	return set_errno(V_FILE_ERROR);
}


extern "C" int
dup(int fd)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return set_errno(V_FILE_ERROR);
	// No new number is handed out: both users share the slot and the offset, and the descriptor
	// stays open until close() was called once for each.
	descriptor->Acquire();
	return fd;
}


extern "C" int
close(int fd)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return set_errno(V_FILE_ERROR);

	status_code status = descriptor->Release();
	// The slot is freed with the last reference even if closing the node failed; the status is
	// still reported.
	if (descriptor->RefCount() == 0) {
		delete descriptor;
		sDescriptors[fd] = nullptr;
	}
	if (status < V_OK)
		return set_errno(status);
	return status;
}


extern "C" int
fstat(int fd, struct stat* stat)
{
	Descriptor* descriptor = get_descriptor(fd);
	if (descriptor == nullptr)
		return set_errno(V_FILE_ERROR);
	if (stat == nullptr)
		return set_errno(V_BAD_VALUE);
	status_code status = descriptor->Stat(*stat);
	if (status < V_OK)
		return set_errno(status);
	return 0;
}


status_code
get_stat(Directory* base, const char* path, struct stat& stat)
{
	// Copied because the resolution writes into the path, which is taken relative to base; a
	// leading slash is not stripped here.
	char* pathCopy = strdup(path);
	if (pathCopy == nullptr)
		return V_NO_MEMORY;
	Node* node;
	status_code status = get_node_for_path(base, pathCopy, &node);
	free(pathCopy);
	if (status != V_OK)
		return status;
	status = node->Stat(stat);
	node->Release();
	return status;
}


// #pragma mark - directories


DIR*
open_directory(Directory* base, const char* path)
{
	DIR* dir = new(std::nothrow) DIR;
	if (dir == nullptr) {
		errno = V_NO_MEMORY;
		return nullptr;
	}
	char* pathCopy = strdup(path);
	if (pathCopy == nullptr) {
		delete dir;
		errno = V_NO_MEMORY;
		return nullptr;
	}

	Node* node;
	status_code status = get_node_for_path(base, pathCopy, &node);
	free(pathCopy);
	if (status != V_OK) {
		delete dir;
		errno = status;
		return nullptr;
	}
	if (node->Type() != S_IFDIR) {
		node->Release();
		delete dir;
		errno = V_NOT_A_DIRECTORY;
		return nullptr;
	}

	// The DIR keeps the reference from the path resolution besides what Open() may take, so
	// closedir() calls both Close() and Release().
	Directory* directory = static_cast<Directory*>(node);
	void* cookie = nullptr;
	status = directory->Open(&cookie, O_RDONLY);
	if (status < V_OK) {
		directory->Release();
		delete dir;
		errno = status;
		return nullptr;
	}
	memset(&dir->entry, 0, sizeof(dir->entry));
	dir->directory = directory;
	dir->cookie = cookie;
	return dir;
}


extern "C" DIR*
opendir(const char* path)
{
	const char* start = path;
	// Dropping the slash turns "/" into the empty path, which opens the root. vfs_init() must have
	// run before.
	if (start[0] == '/')
		start++;
	return open_directory(gRoot, start);
}


extern "C" struct dirent*
readdir(DIR* dir)
{
	if (dir == nullptr) {
		errno = V_BAD_VALUE;
		return nullptr;
	}

	while (true) {
		status_code status = dir->directory->GetNextEntry(dir->cookie,
			dir->entry.d_name, sizeof(dir->entry.d_name));
		// The end of the directory also arrives here, so errno is set then as well.
		if (status != V_OK) {
			errno = status;
			return nullptr;
		}

		dir->entry.d_pdev = 0;
		dir->entry.d_dev = 0;
		dir->entry.d_pino = dir->directory->Inode();

		// Both names get the inode of the directory being read, without a lookup.
		if (strcmp(dir->entry.d_name, ".") == 0
			|| strcmp(dir->entry.d_name, "..") == 0) {
			dir->entry.d_ino = dir->entry.d_pino;
			return &dir->entry;
		}

		// Links are not followed, so a link reports its own inode. An entry that cannot be looked
		// up is skipped, and the loop goes on with the following one.
		Node* node = dir->directory->Lookup(dir->entry.d_name, false);
		if (node == nullptr)
			continue;
		dir->entry.d_ino = node->Inode();
		node->Release();
		return &dir->entry;
	}
}


extern "C" void
rewinddir(DIR* dir)
{
	if (dir == nullptr) {
		errno = V_BAD_VALUE;
		return;
	}
	status_code status = dir->directory->Rewind(dir->cookie);
	if (status < V_OK)
		errno = status;
}


extern "C" int
closedir(DIR* dir)
{
	if (dir == nullptr)
		return 0;
	// Close() comes first because it needs the directory alive to free the cookie.
	dir->directory->Close(dir->cookie);
	dir->directory->Release();
	delete dir;
	return 0;
}


Directory*
directory_from(DIR* dir)
{
	// Lent without a reference, and valid while the DIR stays open.
	return dir != nullptr ? dir->directory : nullptr;
}


status_code
vfs_init(stage2_args* args)
{
	gRoot = new(std::nothrow) RootFileSystem;
	if (gRoot == nullptr)
		return V_NO_MEMORY;
	return V_OK;
}


void
vfs_reset()
{
	// Descriptors are closed before the root goes, as an open root does not hold a reference and
	// its cookie points into its volume list. A slot shared through dup() needs several close()
	// calls, hence the inner loop.
	for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++) {
		while (sDescriptors[fd] != nullptr)
			close(fd);
	}
	if (gRoot != nullptr) {
		gRoot->Release();
		gRoot = nullptr;
	}
	sLinkDepth = 0;
	sLinkLimitReached = false;
	sLinksFollowed = 0;
	sResolutionNesting = 0;
}
