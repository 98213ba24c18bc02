/* BootVolume: the root and system directories of the boot volume. */
#include <boot/BootVolume.h>

#include <boot/vfs.h>
#include <sys/stat.h>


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


// Takes its own reference to rootDirectory. Every failure leaves both directory pointers null, so
// a half-set volume is never kept.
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

	// The lookup hands over a reference: it is released here if the node is no directory,
	// otherwise kept in fSystemDirectory until Unset().
	Node* systemNode = fRootDirectory->Lookup("system", true);
	if (systemNode == nullptr || !S_ISDIR(systemNode->Type())) {
		if (systemNode != nullptr)
			systemNode->Release();
		Unset();
		return V_ENTRY_NOT_FOUND;
	}
	fSystemDirectory = static_cast<Directory*>(systemNode);

	status_code status = _SetUpPackages(packageVolumeInfo,
		packageVolumeState);
	if (status != V_OK) {
		Unset();
		return status;
	}
	return V_OK;
}


// Clearing each pointer after its release makes repeated calls harmless, which SetTo() and the
// destructor rely on.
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
