/* BootVolume: the root and system directories of the boot volume. */
#include <boot/BootVolume.h>

#include <boot/vfs.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Whether the directory's entries can be read. A file system may hand out
// a directory whose index it could not read (a read error, damage): every
// lookup in it then fails, so it cannot serve as the system directory,
// and another volume may.
status_code
check_entries_readable(Directory* directory)
{
	void* cookie;
	status_code status = directory->Open(&cookie, O_RDONLY);
	if (status != V_OK)
		return status;

	char name[256];
	status = directory->GetNextEntry(cookie, name, sizeof(name));
	directory->Close(cookie);
	if (status == V_ENTRY_NOT_FOUND || status == V_BUFFER_OVERFLOW)
		return V_OK;
	return status;
}

}	// namespace


BootVolume::BootVolume()
	:
	fRootDirectory(nullptr),
	fSystemDirectory(nullptr),
	fPackageVolumeInfo(nullptr),
	fPackageVolumeState(nullptr)
{
}


BootVolume::~BootVolume()
{
	Unset();
}


status_code
BootVolume::SetTo(Directory* rootDirectory,
	PackageVolumeInfo* packageVolumeInfo,
	PackageVolumeState* packageVolumeState)
{
	Unset();

	if (rootDirectory == nullptr)
		return V_BAD_VALUE;

	fRootDirectory = rootDirectory;
	fRootDirectory->Acquire();

	Node* systemNode = fRootDirectory->Lookup("system", true);
	if (systemNode == nullptr || !S_ISDIR(systemNode->Type())) {
		if (systemNode != nullptr)
			systemNode->Release();
		Unset();
		return V_ENTRY_NOT_FOUND;
	}
	fSystemDirectory = static_cast<Directory*>(systemNode);

	status_code status = check_entries_readable(fSystemDirectory);
	if (status != V_OK) {
		Unset();
		return status;
	}

	status = _SetUpPackages(packageVolumeInfo, packageVolumeState);
	if (status != V_OK) {
		Unset();
		return status;
	}
	return V_OK;
}


void
BootVolume::Unset()
{
	if (fRootDirectory != nullptr) {
		fRootDirectory->Release();
		fRootDirectory = nullptr;
	}
	if (fSystemDirectory != nullptr) {
		fSystemDirectory->Release();
		fSystemDirectory = nullptr;
	}
	_ReleasePackages();
}
