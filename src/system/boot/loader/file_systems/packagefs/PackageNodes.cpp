#include "PackageFS.h"

#include <new>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PackageFS {

PackageNode::PackageNode(PackageVolume* volume, uint32 mode)
	:
	fVolume(volume),
	fParentDirectory(nullptr),
	fName(nullptr),
	fNameLength(0),
	fNodeID(0),
	fMode(mode & ~(uint32)0222),
	fModifiedTimeSeconds(0),
	fModifiedTimeNanos(0)
{
}


PackageNode::~PackageNode()
{
	free(fName);
}


status_code
PackageNode::Init(PackageDirectory* parent, const char* name, uint64 nodeID)
{
	fParentDirectory = parent;
	fNodeID = nodeID;
	fName = strdup(name);
	fNameLength = fName != nullptr ? strlen(fName) : 0;
	return fName != nullptr ? V_OK : V_NO_MEMORY;
}


void
PackageNode::SetModifiedTime(int64 seconds, int64 nanoseconds)
{
	fModifiedTimeSeconds = seconds;
	fModifiedTimeNanos = nanoseconds;
}


void
PackageNode::StatDetails(node_stat_details& details) const
{
	details.permissions = (fMode & 07777);
	details.kept |= STAT_KEPT_PERMISSIONS;
	// a time the package gives in seconds and nanoseconds, as far as
	// microseconds since 1970 reach (a hostile package may give any)
	const int64 kLimit = INT64_MAX / 1000000 - 1;
	if (fModifiedTimeSeconds >= -kLimit && fModifiedTimeSeconds <= kLimit) {
		details.modifiedTime = fModifiedTimeSeconds * 1000000
			+ fModifiedTimeNanos / 1000 % 1000000;
		details.kept |= STAT_KEPT_MTIME;
	}
}


void
PackageNode::RemoveEntry(const char* path)
{
}


PackageDirectory::PackageDirectory(PackageVolume* volume, uint32 mode)
	:
	PackageNode(volume, mode)
{
}


// A package can nest directories far deeper than the stack could follow:
// a directory's children move up into this list before it goes, so that no
// destructor recurses.
PackageDirectory::~PackageDirectory()
{
	while (PackageNode* child = fChildren.RemoveHead()) {
		if (S_ISDIR(child->Mode())) {
			PackageDirectory* directory
				= static_cast<PackageDirectory*>(child);
			while (PackageNode* grandchild = directory->fChildren.RemoveHead())
				fChildren.Add(grandchild);
		}
		delete child;
	}
}


void
PackageDirectory::InitRoot(uint64 nodeID)
{
	fParentDirectory = this;
	fNodeID = nodeID;
	free(fName);
	fName = strdup(".");
	fNameLength = fName != nullptr ? 1 : 0;
}


void
PackageDirectory::AddChild(PackageNode* node)
{
	fChildren.Add(node);
}


// A package directory can hold hundreds of entries whose names share a long
// start (modules numbered one after the other): the lengths and the last
// bytes tell most of them apart before their names are compared.
PackageNode*
PackageDirectory::FindChild(const char* name, size_t length) const
{
	for (PackageNode* child = fChildren.First(); child != nullptr;
			child = fChildren.GetNext(child)) {
		if (child->NameLength() == length && (length == 0
				|| (child->Name()[length - 1] == name[length - 1]
					&& memcmp(child->Name(), name, length) == 0)))
			return child;
	}
	return nullptr;
}


void
PackageDirectory::RemoveEntry(const char* path)
{
	const char* slash = strchr(path, '/');
	size_t length = slash != nullptr ? (size_t)(slash - path) : strlen(path);

	PackageNode* child = FindChild(path, length);
	if (child == nullptr)
		return;

	if (slash != nullptr) {
		child->RemoveEntry(slash + 1);
		return;
	}

	fChildren.Remove(child);
	delete child;
}


PackageFile::PackageFile(PackageVolume* volume, uint32 mode,
	const VPackageData& data)
	:
	PackageNode(volume, mode),
	fData(data),
	fHasSignature(false)
{
}


void
PackageFile::SetSignature(const VPackageData& data)
{
	fSignature = data;
	fHasSignature = true;
}


PackageSymlink::PackageSymlink(PackageVolume* volume, uint32 mode)
	:
	PackageNode(volume, mode),
	fLinkTarget(nullptr)
{
}


PackageSymlink::~PackageSymlink()
{
	free(fLinkTarget);
}


status_code
PackageSymlink::SetLinkTarget(const char* target)
{
	char* copy = strdup(target != nullptr ? target : "");
	if (copy == nullptr)
		return V_NO_MEMORY;
	free(fLinkTarget);
	fLinkTarget = copy;
	return V_OK;
}


// #pragma mark - PackageVolume


void
PackageLoaderErrorOutput::PrintErrorVarArgs(const char* format, va_list args)
{
}


PackageVolume::PackageVolume()
	:
	fNextNodeID(1),
	fRootDirectory(this, S_IFDIR),
	fHeapReader(nullptr),
	fPackageFile(nullptr)
{
	fRootDirectory.InitRoot(NextNodeID());
}


PackageVolume::~PackageVolume()
{
	delete fHeapReader;
	delete fPackageFile;
}


status_code
PackageVolume::Init(int fd, const PackageFileHeapReader* heapReader)
{
	if (fRootDirectory.Name() == nullptr)
		return V_NO_MEMORY;

	fPackageFile = new(std::nothrow) NodeIO(get_node_from(fd));
	if (fPackageFile == nullptr)
		return V_NO_MEMORY;
	if (fPackageFile->InitCheck() != V_OK)
		return fPackageFile->InitCheck();

	fHeapReader = heapReader->Clone();
	if (fHeapReader == nullptr)
		return V_NO_MEMORY;
	fHeapReader->SetErrorOutput(this);
	fHeapReader->SetFile(fPackageFile);
	return V_OK;
}

}	// namespace PackageFS
