/*
 * The loader's object model for everything it reads: reference-counted nodes,
 * directories, open-file descriptors and the root file system gRoot.
 */
#ifndef KAVRO_BOOT_VFS_H
#define KAVRO_BOOT_VFS_H

#include <dirent.h>
#include <sys/stat.h>
#include <support/status.h>
#include <util/DoublyLinkedList.h>

// Files, disks and directories are all nodes, and the state of one opening stays outside the node
// in a cookie: Open gives it out, and the read, write, iteration and Close calls take it back. A
// Descriptor joins a node to one such cookie and a current offset; a __DIR pairs a directory with
// its cookie. The functions at the end mostly start from a base Directory and a path and yield a
// descriptor number, a DIR or a node.
struct stage2_args;
namespace boot { class Partition; }

struct file_map_run {
	off_t	offset;
	off_t	block;
	off_t	len;
};

// What a file system's format keeps of a node beyond its type, size and
// inode number, for Node::Stat; kept holds the STAT_KEPT_* bits of
// <sys/stat.h> for the fields filled.
struct node_stat_details {
	uint32	kept;
	uint32	permissions;	// the 07777 bits
	int64	modifiedTime;	// microseconds since 1970
	int64	creationTime;
};

class Node : public DoublyLinkedListLinkImpl<Node> {
public:
	// constexpr so that static nodes (the console) need no initialiser
	constexpr Node() : fRefCount(1) {}
	virtual ~Node();

	virtual status_code Open(void** cookie, int mode);
	virtual status_code Close(void* cookie);

	virtual ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize) = 0;
	virtual ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize) = 0;

	virtual status_code ReadLink(char* buffer, size_t bufferSize);
	virtual status_code GetName(char* nameBuffer, size_t bufferSize) const;
	virtual status_code GetFileMap(struct file_map_run* runs, int32* count);
	// Reads the node's attribute of that name and type whole: its size,
	// V_ENTRY_NOT_FOUND when the node has none such, V_BUFFER_OVERFLOW when
	// it does not fit. Only package entries keep attributes the loader
	// reads (a file's signature); the base has none.
	virtual ssize_t ReadAttribute(const char* name, uint32 type, void* buffer,
		size_t bufferSize);
	virtual int32 Type() const;
	virtual off_t Size() const;
	virtual ino_t Inode() const;
	// what the node's format keeps beyond Type, Size and Inode; the base
	// keeps nothing more
	virtual void StatDetails(node_stat_details& details) const;

	// st_mode from Type(), st_size from Size(), st_ino from Inode(),
	// st_nlink 1 (no format the loader reads gives a node two names), and
	// the permissions and times of StatDetails, marked in st_kept
	status_code Stat(struct stat& stat);

	status_code Acquire();
	status_code Release();

	int32 RefCount() const { return fRefCount; }

protected:
	int32		fRefCount;
};

// The answers to what a node of some kind cannot do are given by its base
// class, so that every file system answers the same question alike: reading
// or writing a directory is V_IS_A_DIRECTORY, reading or writing a link's
// data V_NOT_ALLOWED, writing a read-only file V_READ_ONLY_DEVICE.
class Directory : public Node {
public:
	Directory();

	virtual ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize);
	virtual ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize);

	virtual int32 Type() const;

	// Has a base implementation, so a concrete directory must supply only LookupDontTraverse, the
	// form that offers no choice about links.
	virtual Node* Lookup(const char* name, bool traverseLinks);
	virtual Node* LookupDontTraverse(const char* name) = 0;

	virtual status_code GetNextEntry(void* cookie, char* nameBuffer,
		size_t bufferSize) = 0;
	virtual status_code GetNextNode(void* cookie, Node** node) = 0;
	virtual status_code Rewind(void* cookie) = 0;
	virtual bool IsEmpty() = 0;

	virtual status_code CreateFile(const char* name, mode_t permissions,
		Node** node);
};

// A regular file of a read-only file system.
class ReadOnlyFile : public Node {
public:
	virtual ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize);

	virtual int32 Type() const;

	static constexpr status_code kWriteAnswer = V_READ_ONLY_DEVICE;
};

// A symbolic link: its target is had through ReadLink, its data cannot be
// read or written as a file's.
class ReadOnlyLink : public Node {
public:
	virtual ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize);
	virtual ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize);

	virtual status_code ReadLink(char* buffer, size_t bufferSize) = 0;
	virtual int32 Type() const;

	// for links whose class derives from a file's (YFS keeps links as files)
	static constexpr status_code kDataAnswer = V_NOT_ALLOWED;
};

// Adds reads and writes without a position but leaves Node's pure ReadAt and WriteAt undefined, so
// a derived class must supply those before a console can be instantiated.
class ConsoleNode : public Node {
public:
	constexpr ConsoleNode() {}

	virtual ssize_t Read(void* buffer, size_t bufferSize);
	virtual ssize_t Write(const void* buffer, size_t bufferSize);
};

class MemoryDisk : public Node {
public:
	MemoryDisk(const uint8* data, size_t size, const char* name);

	virtual ssize_t ReadAt(void* cookie, off_t pos, void* buffer,
		size_t bufferSize);
	virtual ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t bufferSize);

	virtual status_code GetName(char* nameBuffer, size_t bufferSize) const;
	virtual off_t Size() const;

private:
	const uint8*	fData;
	off_t			fSize;
	// Room for 63 characters and the terminating null.
	char			fName[64];
};

class Descriptor {
public:
	Descriptor(Node* node, void* cookie);
	~Descriptor();

	ssize_t ReadAt(off_t pos, void* buffer, size_t bufferSize);
	ssize_t Read(void* buffer, size_t bufferSize);
	ssize_t WriteAt(off_t pos, const void* buffer, size_t bufferSize);
	ssize_t Write(const void* buffer, size_t bufferSize);

	status_code Seek(off_t position, int mode);
	status_code Stat(struct stat& stat);

	off_t Offset() const { return fOffset; }
	int32 RefCount() const { return fRefCount; }

	status_code Acquire();
	status_code Release();

	Node* GetNode() const { return fNode; }

private:
	Node*	fNode;
	void*	fCookie;
	off_t	fOffset;
	// Counts users of the descriptor, separately from the node's own count.
	int32	fRefCount;
};

// Serves volumes and links alike: AddVolume is given a partition but no name, AddLink a name but
// no partition. With one list link, an entry can be in fVolumes or fLinks, not both. The three
// fields have no initialisers, so the maker of an entry must set them.
struct RootEntry : DoublyLinkedListLinkImpl<RootEntry> {
	const char*			name;
	Directory*			root;
	boot::Partition*	partition;
};

class RootFileSystem : public Directory {
public:
	RootFileSystem();
	virtual ~RootFileSystem();

	virtual status_code Open(void** cookie, int mode);
	virtual status_code Close(void* cookie);

	virtual Node* LookupDontTraverse(const char* name);

	virtual status_code GetNextEntry(void* cookie, char* nameBuffer,
		size_t bufferSize);
	virtual status_code GetNextNode(void* cookie, Node** node);
	virtual status_code Rewind(void* cookie);
	virtual bool IsEmpty();

	status_code AddVolume(Directory* volume, boot::Partition* partition);
	status_code AddLink(const char* name, Directory* target);

	status_code GetPartitionFor(Directory* volume,
		boot::Partition** _partition);

private:
	typedef DoublyLinkedList<RootEntry> EntryList;

	EntryList	fVolumes;
	EntryList	fLinks;
};

// what opendir and open_directory hand out
struct __DIR {
	Directory*		directory;
	void*			cookie;
	struct dirent	entry;
};

extern RootFileSystem* gRoot;

// number of descriptor slots
#define MAX_VFS_DESCRIPTORS 64
// slots at the top of the table that only files and directories may take:
// disks and partitions (held open by mounted volumes) never fill them
#define VFS_FILE_DESCRIPTORS 16
// link depth at which path resolution gives up with V_LINK_LIMIT
#define MAX_LINK_DEPTH 16
// links one path resolution follows at all depths together before it gives
// up with V_LINK_LIMIT
#define MAX_LINK_RESOLUTIONS 64

status_code vfs_init(stage2_args* args);
// Closes every descriptor and releases the root file system, for a new run
// of the loader in the same process.
void vfs_reset();
status_code mount_file_systems(stage2_args* args);
// mounts the volumes of the disks attached since (the menu's "Rescan
// volumes"); the volumes mounted before stay as they are
status_code rescan_file_systems(stage2_args* args);

int open_node(Node* node, int mode);
int open_from(Directory* base, const char* path, int mode,
	mode_t permissions = 0);
DIR* open_directory(Directory* base, const char* path);
status_code get_stat(Directory* base, const char* path, struct stat& stat);

Node* get_node_from(int fd);
Directory* directory_from(DIR* dir);

// path is not const, unlike in the calls above, so pass a writable copy rather than a literal.
status_code get_node_for_path(Directory* directory, char* path, Node** _node);

#endif
