#include "tarfs.h"

#include <new>
#include <string.h>
#include <sys/stat.h>

namespace TarFS {

namespace {

// node ids, the root directory's included
int32 sNextID = 1;

// Position of one enumeration. next is fetched when current is delivered: with entries a and b the
// calls give a, b, then V_ENTRY_NOT_FOUND until Rewind.
struct DirectoryCookie {
	Entry*	current;
	Entry*	next;
};


// An octal text field (at most 12 digits, so no overflow); false when it
// holds no digit.
bool
parse_octal(const char* field, size_t length, int64* _value)
{
	size_t i = 0;
	while (i < length && field[i] == ' ')
		i++;
	size_t first = i;
	int64 value = 0;
	for (; i < length && field[i] >= '0' && field[i] <= '7'; i++)
		value = value * 8 + (field[i] - '0');
	*_value = value;
	return i > first;
}

}	// namespace


// Stores the pointer, not a copy: name must stay valid as long as the entry does.
Entry::Entry(const char* name)
	:
	fName(name),
	fID(sNextID++)
{
}


Entry::~Entry()
{
}


Directory::Directory(Directory* parent, const char* name)
	:
	Entry(name),
	fParent(parent)
{
}


Directory::~Directory()
{
	_ReleaseEntries();
}


void
Directory::_ReleaseEntries()
{
	// An entry leaves the list before its release, which may delete the object holding the links.
	while (Entry* entry = fEntries.RemoveHead())
		entry->ToNode()->Release();
}


status_code
Directory::Open(void** _cookie, int mode)
{
	status_code status = ::Directory::Open(_cookie, mode);
	if (status < V_OK)
		return status;

	DirectoryCookie* cookie = new(std::nothrow) DirectoryCookie;
	if (cookie == nullptr) {
		// Undoes the base class's Open, which has succeeded; the caller gets an error and will not
		// call Close.
		Release();
		return V_NO_MEMORY;
	}
	cookie->current = nullptr;
	cookie->next = fEntries.First();
	*_cookie = cookie;
	return V_OK;
}


status_code
Directory::Close(void* cookie)
{
	// the cookie first: the release may delete this directory
	delete (DirectoryCookie*)cookie;
	return ::Directory::Close(cookie);
}


status_code
Directory::GetName(char* nameBuffer, size_t bufferSize) const
{
	return copy_name(fName, nameBuffer, bufferSize);
}


ino_t
Directory::Inode() const
{
	return fID;
}


Entry*
Directory::LookupEntry(const char* name)
{
	if (strcmp(name, ".") == 0)
		return this;
	// A Volume is its own parent, so ".." at the root stays there.
	if (strcmp(name, "..") == 0)
		return fParent;

	for (Entry* entry = fEntries.First(); entry != nullptr;
			entry = fEntries.GetNext(entry)) {
		if (strcmp(entry->Name(), name) == 0)
			return entry;
	}
	return nullptr;
}


::Node*
Directory::LookupDontTraverse(const char* name)
{
	Entry* entry = LookupEntry(name);
	if (entry == nullptr)
		return nullptr;
	::Node* node = entry->ToNode();
	// This reference belongs to the caller; GetNextNode hands out nodes without taking one.
	node->Acquire();
	return node;
}


status_code
Directory::GetNextEntry(void* _cookie, char* nameBuffer, size_t bufferSize)
{
	DirectoryCookie* cookie = (DirectoryCookie*)_cookie;
	cookie->current = cookie->next;
	if (cookie->current == nullptr)
		return V_ENTRY_NOT_FOUND;
	cookie->next = fEntries.GetNext(cookie->current);

	copy_name(cookie->current->Name(), nameBuffer, bufferSize);
	return V_OK;
}


status_code
Directory::GetNextNode(void* _cookie, ::Node** _node)
{
	DirectoryCookie* cookie = (DirectoryCookie*)_cookie;
	cookie->current = cookie->next;
	if (cookie->current == nullptr)
		return V_ENTRY_NOT_FOUND;
	cookie->next = fEntries.GetNext(cookie->current);

	*_node = cookie->current->ToNode();
	return V_OK;
}


status_code
Directory::Rewind(void* _cookie)
{
	DirectoryCookie* cookie = (DirectoryCookie*)_cookie;
	cookie->current = nullptr;
	cookie->next = fEntries.First();
	return V_OK;
}


bool
Directory::IsEmpty()
{
	return fEntries.IsEmpty();
}


// The directories of a path, made where they are missing: each component
// is cut off at its separator (a run of "/" is one separator), empty ones
// are passed over.
status_code
Directory::AddDirectory(char* name, TarFS::Directory** _directory)
{
	// "./system//lib/" visits ".", which is this directory, then "system" and "lib"; the empty
	// rest after the last separator ends the loop.
	TarFS::Directory* directory = this;
	char* component = name;
	while (*component != '\0') {
		char* separator = strchr(component, '/');
		char* rest = nullptr;
		if (separator != nullptr) {
			*separator = '\0';
			rest = separator + 1;
			while (*rest == '/')
				rest++;
		}

		if (*component != '\0') {
			Entry* entry = directory->LookupEntry(component);
			if (entry != nullptr) {
				directory = entry->ToTarDirectory();
				if (directory == nullptr)
					return V_ERROR;
			} else {
				TarFS::Directory* child = new(std::nothrow) TarFS::Directory(
					directory, component);
				if (child == nullptr)
					return V_NO_MEMORY;
				directory->fEntries.Add(child);
				directory = child;
			}
		}

		if (rest == nullptr)
			break;
		component = rest;
	}

	if (_directory != nullptr)
		*_directory = directory;
	return V_OK;
}


status_code
Directory::AddFile(tar_header* header, const uint8* dataEnd)
{
	char* name = header->name;
	TarFS::Directory* directory = this;
	const char* leaf = name;
	char* slash = strrchr(name, '/');
	// For "system/lib/a", AddDirectory gets "system/lib" and leaf points at "a", still inside the
	// header.
	if (slash != nullptr) {
		*slash = '\0';
		leaf = slash + 1;
		status_code status = AddDirectory(name, &directory);
		if (status != V_OK)
			return status;
	}

	Entry* entry;
	if (header->type == '0' || header->type == '\0') {
		// the data ends with the archive, whatever the header says
		const uint8* data = (const uint8*)header + kBlockSize;
		int64 available = dataEnd > data ? dataEnd - data : 0;
		int64 size = tar_size(header);
		entry = new(std::nothrow) File(header, leaf,
			size < available ? size : available);
	} else if (header->type == '2') {
		entry = new(std::nothrow) Symlink(header, leaf);
	} else
		return V_BAD_VALUE;

	if (entry == nullptr)
		return V_NO_MEMORY;
	directory->fEntries.Add(entry);
	return V_OK;
}


int64
tar_size(const tar_header* header)
{
	int64 size;
	parse_octal(header->size, sizeof(header->size), &size);
	return size;
}


void
tar_stat_details(const tar_header* header, node_stat_details& details)
{
	if (header == nullptr)
		return;
	int64 value;
	if (parse_octal(header->mode, sizeof(header->mode), &value)) {
		details.permissions = ((uint32)value & 07777);
		details.kept |= STAT_KEPT_PERMISSIONS;
	}
	if (parse_octal(header->modification, sizeof(header->modification),
			&value)) {
		details.modifiedTime = value * 1000000;
		details.kept |= STAT_KEPT_MTIME;
	}
}


status_code
copy_name(const char* name, char* buffer, size_t bufferSize)
{
	if (buffer == nullptr || bufferSize == 0)
		return V_BUFFER_OVERFLOW;
	// strlcpy returns the full length of name, so bufferSize or more means a cut: "kernel" in 6
	// bytes becomes "kerne" and V_BUFFER_OVERFLOW.
	size_t length = strlcpy(buffer, name, bufferSize);
	return length >= bufferSize ? V_BUFFER_OVERFLOW : V_OK;
}

}	// namespace TarFS
