/*
 * Keeps a tree of nodes in memory whose files and links hold their data in strings. A directory
 * owns one reference to each node added to it and drops these in its destructor. Listing goes
 * through a heap-allocated cursor made by Open and freed by Close, while lookup searches the
 * entries directly, so a name can be listed without being found.
 */
#include "memory_fs.h"
#include <loader_libc.h>


ssize_t
MemoryFile::ReadAt(void* cookie, off_t pos, void* buffer, size_t size)
{
	// Counted before the checks, so failed reads and reads past the end count too.
	fReads++;
	if (pos < 0)
		return V_BAD_VALUE;
	if ((size_t)pos >= fContent.size())
		return 0;
	// Cut short at the end: 5 bytes asked for at position 8 of a 10-byte file give 2.
	size_t bytes = std::min(size, fContent.size() - (size_t)pos);
	fContent.copy((char*)buffer, bytes, pos);
	return bytes;
}


ssize_t
MemoryFile::WriteAt(void* cookie, off_t pos, const void* buffer, size_t size)
{
	if (pos < 0)
		return V_BAD_VALUE;
	// A write beyond the end fills the gap with zeros: 3 bytes at position 10 of a 4-byte file
	// make it 13 long.
	if (fContent.size() < pos + size)
		fContent.resize(pos + size);
	fContent.replace(pos, size, (const char*)buffer, size);
	return size;
}


status_code
MemoryLink::ReadLink(char* buffer, size_t bufferSize)
{
	// The NUL needs room as well, so a 5-byte target takes a buffer of at least 6.
	if (fTarget.size() >= bufferSize)
		return V_BUFFER_OVERFLOW;
	fTarget.copy(buffer, fTarget.size());
	buffer[fTarget.size()] = '\0';
	return V_OK;
}


MemoryDirectory::~MemoryDirectory()
{
	for (Entry& entry : fEntries)
		entry.node->Release();
}


void
MemoryDirectory::Add(const std::string& name, Node* node)
{
	fEntries.push_back({ name, node });
}


MemoryDirectory*
MemoryDirectory::AddDirectory(const std::string& name, ino_t inode)
{
	MemoryDirectory* directory = new MemoryDirectory(name, inode, fWritable);
	Add(name, directory);
	return directory;
}


MemoryFile*
MemoryDirectory::AddFile(const std::string& name, const std::string& content,
	ino_t inode)
{
	MemoryFile* file = new MemoryFile(content, inode);
	Add(name, file);
	return file;
}


void
MemoryDirectory::AddLink(const std::string& name, const std::string& target,
	ino_t inode)
{
	Add(name, new MemoryLink(target, inode));
}


namespace {

struct Cursor {
	size_t	index;
};

}


status_code
MemoryDirectory::Open(void** cookie, int mode)
{
	*cookie = new Cursor{ 0 };
	// Keeps the directory alive while the cookie is open; Close gives this reference back.
	Acquire();
	return V_OK;
}


status_code
MemoryDirectory::Close(void* cookie)
{
	delete (Cursor*)cookie;
	Release();
	return V_OK;
}


Node*
MemoryDirectory::LookupDontTraverse(const char* name)
{
	if (boot_strcmp(name, ".") == 0) {
		Acquire();
		return this;
	}
	for (Entry& entry : fEntries) {
		if (entry.name == name) {
			entry.node->Acquire();
			return entry.node;
		}
	}
	return nullptr;
}


std::vector<std::string>
MemoryDirectory::ListingNames() const
{
	std::vector<std::string> names = { ".", ".." };
	for (const Entry& entry : fEntries)
		names.push_back(entry.name);
	for (const std::string& ghost : fGhosts)
		names.push_back(ghost);
	return names;
}


status_code
MemoryDirectory::GetNextEntry(void* cookie, char* nameBuffer,
	size_t bufferSize)
{
	Cursor* cursor = (Cursor*)cookie;
	std::vector<std::string> names = ListingNames();
	if (cursor->index >= names.size())
		return V_ENTRY_NOT_FOUND;
	boot_strlcpy(nameBuffer, names[cursor->index++].c_str(), bufferSize);
	return V_OK;
}


status_code
MemoryDirectory::GetNextNode(void* cookie, Node** node)
{
	// The same index counts entries here but names in GetNextEntry, where 0 is ".", so one cookie
	// should serve only one of the two between rewinds.
	Cursor* cursor = (Cursor*)cookie;
	if (cursor->index >= fEntries.size())
		return V_ENTRY_NOT_FOUND;
	*node = fEntries[cursor->index++].node;
	return V_OK;
}


status_code
MemoryDirectory::Rewind(void* cookie)
{
	((Cursor*)cookie)->index = 0;
	return V_OK;
}


status_code
MemoryDirectory::GetName(char* nameBuffer, size_t bufferSize) const
{
	boot_strlcpy(nameBuffer, fName.c_str(), bufferSize);
	return V_OK;
}


status_code
MemoryDirectory::CreateFile(const char* name, mode_t permissions, Node** node)
{
	if (!fWritable)
		return Directory::CreateFile(name, permissions, node);
	MemoryFile* file = AddFile(name, "", 1000 + fEntries.size());
	// Add took over the first reference; this second one is the caller's.
	file->Acquire();
	*node = file;
	return V_OK;
}
