/*
 * The root of the loader's name space: the mounted volumes (listed, looked up
 * by their names) and a few named links such as "boot" (looked up only).
 */
#include <boot/vfs.h>

#include <new>
#include <string.h>

namespace {

// Cookie of one open listing. The next entry is fetched one step ahead, so the entry handed out
// last may leave the list without breaking the walk.
struct RootIterator {
	DoublyLinkedList<RootEntry>*	list;
	RootEntry*						current;
	RootEntry*						next;
};

}	// namespace


RootFileSystem::RootFileSystem()
{
}


RootFileSystem::~RootFileSystem()
{
	// AddVolume() and AddLink() took one reference per entry; it is given back before the entry
	// holding the pointer goes.
	while (RootEntry* entry = fVolumes.RemoveHead()) {
		entry->root->Release();
		delete entry;
	}
	while (RootEntry* entry = fLinks.RemoveHead()) {
		entry->root->Release();
		delete entry;
	}
}


status_code
RootFileSystem::Open(void** _cookie, int mode)
{
	// Unlike Node::Open(), this takes no reference on the root, and Close() gives none back. The
	// cookie points into fVolumes, so it is usable only while the root exists.
	RootIterator* iterator = new(std::nothrow) RootIterator;
	if (iterator == nullptr)
		return V_NO_MEMORY;
	iterator->list = &fVolumes;
	iterator->current = nullptr;
	iterator->next = fVolumes.First();
	*_cookie = iterator;
	return V_OK;
}


status_code
RootFileSystem::Close(void* cookie)
{
	delete (RootIterator*)cookie;
	return V_OK;
}


Node*
RootFileSystem::LookupDontTraverse(const char* name)
{
	// Links are searched first, so a link hides a volume of the same name. The node found carries
	// a reference the caller must release.
	for (RootEntry* entry = fLinks.First(); entry != nullptr;
			entry = fLinks.GetNext(entry)) {
		if (strcmp(entry->name, name) == 0) {
			entry->root->Acquire();
			return entry->root;
		}
	}

	// AddVolume() stores no name, so the volume itself is asked; one that cannot tell its name is
	// passed over.
	for (RootEntry* entry = fVolumes.First(); entry != nullptr;
			entry = fVolumes.GetNext(entry)) {
		char volumeName[32];
		if (entry->root->GetName(volumeName, sizeof(volumeName)) != V_OK)
			continue;
		if (strcmp(volumeName, name) == 0) {
			entry->root->Acquire();
			return entry->root;
		}
	}
	return nullptr;
}


status_code
RootFileSystem::GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize)
{
	RootIterator* iterator = (RootIterator*)cookie;
	iterator->current = iterator->next;
	if (iterator->current == nullptr)
		return V_ENTRY_NOT_FOUND;
	iterator->next = iterator->list->GetNext(iterator->current);
	return iterator->current->root->GetName(nameBuffer, bufferSize);
}


// The node is lent without a reference, unlike the result of LookupDontTraverse().
status_code
RootFileSystem::GetNextNode(void* cookie, Node** _node)
{
	RootIterator* iterator = (RootIterator*)cookie;
	iterator->current = iterator->next;
	if (iterator->current == nullptr)
		return V_ENTRY_NOT_FOUND;
	iterator->next = iterator->list->GetNext(iterator->current);
	*_node = iterator->current->root;
	return V_OK;
}


status_code
RootFileSystem::Rewind(void* cookie)
{
	RootIterator* iterator = (RootIterator*)cookie;
	iterator->current = nullptr;
	iterator->next = iterator->list->First();
	return V_OK;
}


bool
RootFileSystem::IsEmpty()
{
	// Links do not count: a root with links but no volume is empty.
	return fVolumes.IsEmpty();
}


status_code
RootFileSystem::AddVolume(Directory* volume, boot::Partition* partition)
{
	RootEntry* entry = new(std::nothrow) RootEntry;
	if (entry == nullptr)
		return V_NO_MEMORY;
	volume->Acquire();
	entry->name = nullptr;
	entry->root = volume;
	entry->partition = partition;
	fVolumes.Add(entry);
	return V_OK;
}


status_code
RootFileSystem::AddLink(const char* name, Directory* target)
{
	RootEntry* entry = new(std::nothrow) RootEntry;
	if (entry == nullptr)
		return V_NO_MEMORY;
	target->Acquire();
	// The pointer is kept, not the characters, so the name must live as long as the link.
	entry->name = name;
	entry->root = target;
	entry->partition = nullptr;
	fLinks.Add(entry);
	return V_OK;
}


status_code
RootFileSystem::GetPartitionFor(Directory* volume,
	boot::Partition** _partition)
{
	for (RootEntry* entry = fVolumes.First(); entry != nullptr;
			entry = fVolumes.GetNext(entry)) {
		if (entry->root == volume) {
			*_partition = entry->partition;
			return V_OK;
		}
	}
	return V_ENTRY_NOT_FOUND;
}
