/*
 * Mounting a package file: the reader walks its TOC once and the tree is
 * built from the entries it reports; file data stays in the package.
 */
#include <boot/packagefs.h>

#include <boot/PathBlacklist.h>
#include <support/type_codes.h>
#include <fcntl.h>
#include <new>
#include <package_reader/PackageReaderImpl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "PackageFS.h"

using VPackageKit::VKPAR::VAbstractBufferedDataReader;
using VPackageKit::VKPAR::VPackageContentHandler;
using VPackageKit::VKPAR::VPackageDataReaderFactory;
using VPackageKit::VKPAR::VPackageEntry;
using VPackageKit::VKPAR::VPackageEntryAttribute;
using VPackageKit::VKPAR::VPackageInfoAttributeValue;
using VPackageKit::VKPAR::VPrivate::PackageReaderImpl;

#define REPORT_FAILURE(status) \
	dprintf("%s:%d: %s\n", __FILE__, __LINE__, strerror(status))

namespace PackageFS {

namespace {

const char* const kSignatureAttribute = "KAVRO:signature";


struct DirectoryCookie {
	PackageNode*	next;
};


class PackageLoaderContentHandler : public VPackageContentHandler {
public:
	PackageLoaderContentHandler(PackageVolume* volume,
		PackageSettingsItem* settings)
		:
		fVolume(volume),
		fSettings(settings),
		fSettingsCursor(nullptr),
		fCursorEntry(nullptr),
		fErrorSeen(false)
	{
	}

	virtual status_code HandleEntry(VPackageEntry* entry)
	{
		if (fErrorSeen)
			return V_OK;
		// below a blacklisted entry
		if (fSettingsCursor != nullptr && fSettingsCursor->blacklisted)
			return V_OK;

		// The parent's node decides, not the parent entry's mode: an entry is
		// reported at its first attribute, and a file-type attribute that
		// comes later can still turn the entry, made a file node, into a
		// directory.
		PackageDirectory* parentDirectory = fVolume->RootDirectory();
		if (entry->Parent() != nullptr) {
			PackageNode* parentNode
				= (PackageNode*)entry->Parent()->UserToken();
			if (parentNode == nullptr || !S_ISDIR(parentNode->Mode())) {
				REPORT_FAILURE(V_BAD_DATA);
				return V_BAD_DATA;
			}
			parentDirectory = static_cast<PackageDirectory*>(parentNode);
		}

		if (fSettings != nullptr
			&& (entry->Parent() == nullptr
				|| entry->Parent() == fCursorEntry)) {
			PackageSettingsItem::Entry* settingsEntry
				= fSettings->FindEntry(fSettingsCursor, entry->Name());
			if (settingsEntry != nullptr) {
				fSettingsCursor = settingsEntry;
				fCursorEntry = entry;
				if (settingsEntry->blacklisted)
					return V_OK;
			}
		}

		PackageNode* node;
		uint32 mode = entry->Mode();
		switch (mode & S_IFMT) {
			case S_IFREG:
				node = new(std::nothrow) PackageFile(fVolume, mode,
					entry->Data());
				break;
			case S_IFLNK:
			{
				PackageSymlink* symlink = new(std::nothrow) PackageSymlink(
					fVolume, mode);
				if (symlink != nullptr
					&& symlink->SetLinkTarget(entry->SymlinkPath()) != V_OK) {
					delete symlink;
					REPORT_FAILURE(V_NO_MEMORY);
					return V_NO_MEMORY;
				}
				node = symlink;
				break;
			}
			case S_IFDIR:
				node = new(std::nothrow) PackageDirectory(fVolume, mode);
				break;
			default:
				REPORT_FAILURE(V_BAD_DATA);
				return V_BAD_DATA;
		}
		if (node == nullptr) {
			REPORT_FAILURE(V_NO_MEMORY);
			return V_NO_MEMORY;
		}

		if (node->Init(parentDirectory, entry->Name(), fVolume->NextNodeID())
				!= V_OK) {
			delete node;
			REPORT_FAILURE(V_NO_MEMORY);
			return V_NO_MEMORY;
		}
		node->SetModifiedTime(entry->ModifiedTime().seconds,
			entry->ModifiedTime().nanoseconds);

		parentDirectory->AddChild(node);
		entry->SetUserToken(node);
		return V_OK;
	}

	virtual status_code HandleEntryAttribute(VPackageEntry* entry,
		VPackageEntryAttribute* attribute)
	{
		// a file's signature is the one attribute the loader reads; the
		// entry was reported (and made a node, unless blacklisted) before
		// its attributes
		PackageNode* node = (PackageNode*)entry->UserToken();
		if (fErrorSeen || node == nullptr || !S_ISREG(node->Mode())
			|| attribute->Type() != V_RAW_TYPE
			|| strcmp(attribute->Name(), kSignatureAttribute) != 0)
			return V_OK;
		static_cast<PackageFile*>(node)->SetSignature(attribute->Data());
		return V_OK;
	}

	virtual status_code HandleEntryDone(VPackageEntry* entry)
	{
		if (entry == fCursorEntry) {
			fCursorEntry = entry->Parent();
			fSettingsCursor = fSettingsCursor->parent;
		}
		return V_OK;
	}

	virtual status_code HandlePackageAttribute(
		const VPackageInfoAttributeValue& value)
	{
		return V_OK;
	}

	virtual void HandleErrorOccurred()
	{
		fErrorSeen = true;
	}

private:
	PackageVolume*					fVolume;
	PackageSettingsItem*			fSettings;
	PackageSettingsItem::Entry*		fSettingsCursor;
	VPackageEntry*					fCursorEntry;
	bool							fErrorSeen;
};

}	// namespace


status_code
create_node(PackageNode* packageNode, ::Node*& _node)
{
	if (packageNode == nullptr)
		return V_BAD_VALUE;

	::Node* node;
	switch (packageNode->Mode() & S_IFMT) {
		case S_IFREG:
			node = new(std::nothrow) File((PackageFile*)packageNode);
			break;
		case S_IFLNK:
			node = new(std::nothrow) Symlink((PackageSymlink*)packageNode);
			break;
		case S_IFDIR:
			node = new(std::nothrow) Directory(
				(PackageDirectory*)packageNode);
			break;
		default:
			return V_BAD_VALUE;
	}
	if (node == nullptr)
		return V_NO_MEMORY;

	_node = node;
	return V_OK;
}


// #pragma mark - Directory


Directory::Directory(PackageDirectory* node)
	:
	fPackageNode(node)
{
	fPackageNode->Volume()->AcquireReference();
}


Directory::~Directory()
{
	fPackageNode->Volume()->ReleaseReference();
}


status_code
Directory::Open(void** _cookie, int mode)
{
	if ((mode & O_WRONLY) != 0)
		return V_NOT_ALLOWED;

	DirectoryCookie* cookie = new(std::nothrow) DirectoryCookie;
	if (cookie == nullptr)
		return V_NO_MEMORY;
	cookie->next = fPackageNode->FirstChild();
	*_cookie = cookie;
	Acquire();
	return V_OK;
}


status_code
Directory::Close(void* cookie)
{
	delete (DirectoryCookie*)cookie;
	Release();
	return V_OK;
}


status_code
Directory::GetName(char* nameBuffer, size_t bufferSize) const
{
	strlcpy(nameBuffer, fPackageNode->Name(), bufferSize);
	return V_OK;
}


int32
Directory::Type() const
{
	return fPackageNode->Mode() & S_IFMT;
}


ino_t
Directory::Inode() const
{
	return fPackageNode->NodeID();
}


void
Directory::StatDetails(node_stat_details& details) const
{
	fPackageNode->StatDetails(details);
}


::Node*
Directory::LookupDontTraverse(const char* name)
{
	PackageNode* child;
	if (strcmp(name, ".") == 0)
		child = fPackageNode;
	else if (strcmp(name, "..") == 0)
		child = fPackageNode->Parent();
	else
		child = fPackageNode->FindChild(name, strlen(name));

	::Node* node;
	if (child == nullptr || create_node(child, node) != V_OK)
		return nullptr;
	return node;
}


status_code
Directory::GetNextEntry(void* _cookie, char* nameBuffer, size_t bufferSize)
{
	DirectoryCookie* cookie = (DirectoryCookie*)_cookie;
	if (cookie->next == nullptr)
		return V_ENTRY_NOT_FOUND;

	strlcpy(nameBuffer, cookie->next->Name(), bufferSize);
	cookie->next = fPackageNode->NextChild(cookie->next);
	return V_OK;
}


status_code
Directory::GetNextNode(void* _cookie, ::Node** _node)
{
	DirectoryCookie* cookie = (DirectoryCookie*)_cookie;
	if (cookie->next == nullptr)
		return V_ENTRY_NOT_FOUND;

	PackageNode* child = cookie->next;
	cookie->next = fPackageNode->NextChild(child);
	return create_node(child, *_node);
}


status_code
Directory::Rewind(void* _cookie)
{
	DirectoryCookie* cookie = (DirectoryCookie*)_cookie;
	cookie->next = fPackageNode->FirstChild();
	return V_OK;
}


bool
Directory::IsEmpty()
{
	return fPackageNode->IsEmpty();
}


// #pragma mark - File


File::File(PackageFile* node)
	:
	fPackageNode(node)
{
	fPackageNode->Volume()->AcquireReference();
}


File::~File()
{
	fPackageNode->Volume()->ReleaseReference();
}


status_code
File::Open(void** _cookie, int mode)
{
	if ((mode & O_WRONLY) != 0)
		return V_NOT_ALLOWED;

	VAbstractBufferedDataReader* reader;
	status_code status = VPackageDataReaderFactory::CreatePackageDataReader(
		fPackageNode->Volume()->HeapReader(), fPackageNode->Data(), reader);
	if (status != V_OK)
		return status;

	*_cookie = reader;
	Acquire();
	return V_OK;
}


status_code
File::Close(void* cookie)
{
	delete (VAbstractBufferedDataReader*)cookie;
	Release();
	return V_OK;
}


ssize_t
File::ReadAt(void* cookie, off_t pos, void* buffer, size_t bufferSize)
{
	off_t size = fPackageNode->Size();
	if (pos < 0 || pos > size)
		return V_BAD_VALUE;
	if (bufferSize > (uint64)(size - pos))
		bufferSize = size - pos;
	if (bufferSize == 0)
		return 0;

	status_code status = ((VAbstractBufferedDataReader*)cookie)->ReadData(pos,
		buffer, bufferSize);
	if (status != V_OK)
		return status;
	return bufferSize;
}


ssize_t
File::ReadAttribute(const char* name, uint32 type, void* buffer,
	size_t bufferSize)
{
	const VPackageData* data = fPackageNode->Signature();
	if (data == nullptr || type != V_RAW_TYPE
		|| strcmp(name, kSignatureAttribute) != 0)
		return V_ENTRY_NOT_FOUND;
	if (data->Size() > bufferSize)
		return V_BUFFER_OVERFLOW;

	VAbstractBufferedDataReader* reader;
	status_code status = VPackageDataReaderFactory::CreatePackageDataReader(
		fPackageNode->Volume()->HeapReader(), *data, reader);
	if (status != V_OK)
		return status;
	status = reader->ReadData(0, buffer, data->Size());
	delete reader;
	if (status != V_OK)
		return status;
	return data->Size();
}


status_code
File::GetName(char* nameBuffer, size_t bufferSize) const
{
	strlcpy(nameBuffer, fPackageNode->Name(), bufferSize);
	return V_OK;
}


int32
File::Type() const
{
	return fPackageNode->Mode() & S_IFMT;
}


off_t
File::Size() const
{
	return fPackageNode->Size();
}


ino_t
File::Inode() const
{
	return fPackageNode->NodeID();
}


void
File::StatDetails(node_stat_details& details) const
{
	fPackageNode->StatDetails(details);
}


// #pragma mark - Symlink


Symlink::Symlink(PackageSymlink* node)
	:
	fPackageNode(node)
{
	fPackageNode->Volume()->AcquireReference();
}


Symlink::~Symlink()
{
	fPackageNode->Volume()->ReleaseReference();
}


status_code
Symlink::ReadLink(char* buffer, size_t bufferSize)
{
	const char* target = fPackageNode->LinkTarget();
	size_t length = strlen(target);
	if (length + 1 > bufferSize)
		return V_BUFFER_OVERFLOW;
	memcpy(buffer, target, length + 1);
	return V_OK;
}


status_code
Symlink::GetName(char* nameBuffer, size_t bufferSize) const
{
	strlcpy(nameBuffer, fPackageNode->Name(), bufferSize);
	return V_OK;
}


int32
Symlink::Type() const
{
	return fPackageNode->Mode() & S_IFMT;
}


off_t
Symlink::Size() const
{
	return strlen(fPackageNode->LinkTarget()) + 1;
}


ino_t
Symlink::Inode() const
{
	return fPackageNode->NodeID();
}


void
Symlink::StatDetails(node_stat_details& details) const
{
	fPackageNode->StatDetails(details);
}

}	// namespace PackageFS


using namespace PackageFS;


status_code
packagefs_mount_file(int fd, ::Directory* systemDirectory,
	::Directory*& mountedDirectory)
{
	PackageLoaderErrorOutput errorOutput;
	PackageReaderImpl packageReader(&errorOutput);
	status_code status = packageReader.Init(fd, false, 0);
	if (status != V_OK) {
		if (status < V_OK)
			REPORT_FAILURE(status);
		return status;
	}

	PackageVolume* volume = new(std::nothrow) PackageVolume;
	if (volume == nullptr) {
		REPORT_FAILURE(V_NO_MEMORY);
		return V_NO_MEMORY;
	}

	status = volume->Init(fd, packageReader.RawHeapReader());
	if (status != V_OK) {
		REPORT_FAILURE(status);
		volume->ReleaseReference();
		return status;
	}

	PackageSettingsItem* settings = PackageSettingsItem::Load(systemDirectory,
		"kavro");

	PackageLoaderContentHandler handler(volume, settings);
	status = packageReader.ParseContent(&handler);
	if (status != V_OK)
		REPORT_FAILURE(status);
	else {
		// the chunks that held the package's table of contents often hold
		// the first files too
		volume->HeapReader()->CopyCachedChunks(*packageReader.RawHeapReader());
	}

	if (status == V_OK) {
		::Node* root;
		status = create_node(volume->RootDirectory(), root);
		if (status == V_OK)
			mountedDirectory = static_cast< ::Directory*>(root);
		else
			REPORT_FAILURE(status);
	}

	delete settings;
	// from now on only the wrappers keep the volume
	volume->ReleaseReference();
	return status;
}


void
packagefs_apply_path_blacklist(::Directory* systemDirectory,
	const PathBlacklist& pathBlacklist)
{
	PackageFS::Directory* directory
		= static_cast<PackageFS::Directory*>(systemDirectory);
	PackageDirectory* root = directory->GetPackageDirectory();

	for (PathBlacklist::Iterator it = pathBlacklist.GetIterator();
			BlacklistedPath* path = it.Next();) {
		root->RemoveEntry(path->Path());
	}
}
