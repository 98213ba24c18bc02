/*
 * A small in-memory file system for tests of the VFS layer: directories,
 * files and symbolic links built by the test.
 */
#ifndef KAVRO_TESTS_MEMORY_FS_H
#define KAVRO_TESTS_MEMORY_FS_H

#include <boot/vfs.h>
#include <loader_libc.h>

#include <string>
#include <vector>

class MemoryFile : public Node {
public:
	MemoryFile(const std::string& content, ino_t inode)
		: fContent(content), fInode(inode) {}

	ssize_t ReadAt(void* cookie, off_t pos, void* buffer, size_t size) override;
	ssize_t WriteAt(void* cookie, off_t pos, const void* buffer,
		size_t size) override;
	int32 Type() const override { return BOOT_S_IFREG; }
	off_t Size() const override { return fContent.size(); }
	ino_t Inode() const override { return fInode; }

	std::string	fContent;
	ino_t		fInode;
	// ReadAt calls so far: what a device would have been asked for
	size_t		fReads = 0;
};

// A symbolic link. It has no data to transfer, so reads and writes fail; the target is stored as
// given, whether or not it exists.
class MemoryLink : public Node {
public:
	MemoryLink(const std::string& target, ino_t inode)
		: fTarget(target), fInode(inode) {}

	ssize_t ReadAt(void*, off_t, void*, size_t) override { return V_ERROR; }
	ssize_t WriteAt(void*, off_t, const void*, size_t) override
		{ return V_ERROR; }
	status_code ReadLink(char* buffer, size_t bufferSize) override;
	int32 Type() const override { return BOOT_S_IFLNK; }
	ino_t Inode() const override { return fInode; }

	std::string	fTarget;
	ino_t		fInode;
};

// A directory that keeps its entries in the order they were added. Names are not checked for
// duplicates: a listing shows both, a lookup finds the first.
class MemoryDirectory : public Directory {
public:
	// writable decides only whether CreateFile makes files here; the Add calls work either way.
	MemoryDirectory(const std::string& name, ino_t inode, bool writable = false)
		: fName(name), fInode(inode), fWritable(writable) {}
	~MemoryDirectory() override;

	// takes over the caller's reference
	void Add(const std::string& name, Node* node);
	// an entry that GetNextEntry lists but Lookup cannot find
	void AddGhost(const std::string& name) { fGhosts.push_back(name); }

	// The new directory inherits the writable flag. The returned pointer is borrowed and lasts as
	// long as this directory holds the entry.
	MemoryDirectory* AddDirectory(const std::string& name, ino_t inode);
	MemoryFile* AddFile(const std::string& name, const std::string& content,
		ino_t inode);
	void AddLink(const std::string& name, const std::string& target,
		ino_t inode);

	status_code Open(void** cookie, int mode) override;
	status_code Close(void* cookie) override;
	Node* LookupDontTraverse(const char* name) override;
	status_code GetNextEntry(void* cookie, char* nameBuffer,
		size_t bufferSize) override;
	status_code GetNextNode(void* cookie, Node** node) override;
	status_code Rewind(void* cookie) override;
	// Ghosts do not count.
	bool IsEmpty() override { return fEntries.empty(); }
	status_code GetName(char* nameBuffer, size_t bufferSize) const override;
	ino_t Inode() const override { return fInode; }
	status_code CreateFile(const char* name, mode_t permissions,
		Node** node) override;

	// every name in listing order: ".", "..", entries, ghosts
	std::vector<std::string> ListingNames() const;

private:
	struct Entry {
		std::string	name;
		// Carries one reference, released by the directory's destructor.
		Node*		node;
	};

	std::string			fName;
	ino_t				fInode;
	bool				fWritable;
	std::vector<Entry>	fEntries;
	std::vector<std::string> fGhosts;
};

#endif
