/*
 * The packaged side of BootVolume: the activation state's system package is
 * mounted and its tree replaces the on-disk system directory.
 */
#include <boot/BootVolume.h>

#include <boot/PackageVolumeInfo.h>
#include <boot/packagefs.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>


// Returns V_OK with fPackageVolumeInfo still null when the volume has no usable package states. On
// an error the members may be partly set; SetTo() then calls Unset(), which releases them.
status_code
BootVolume::_SetUpPackages(PackageVolumeInfo* packageVolumeInfo,
	PackageVolumeState* packageVolumeState)
{
	if (packageVolumeInfo == nullptr) {
		packageVolumeInfo = new(std::nothrow) PackageVolumeInfo;
		if (packageVolumeInfo == nullptr)
			return V_NO_MEMORY;
		// without states the volume is an ordinary one
		if (packageVolumeInfo->SetTo(fSystemDirectory, "packages") != V_OK) {
			packageVolumeInfo->ReleaseReference();
			return V_OK;
		}
	} else
		packageVolumeInfo->AcquireReference();
	// Either way exactly one reference is held here, the one from creation or the one just
	// acquired, and _ReleasePackages() gives it back.
	fPackageVolumeInfo = packageVolumeInfo;

	// Without a wish from the caller the head of the list is used, which PackageVolumeInfo keeps
	// for the current state.
	if (packageVolumeState == nullptr)
		packageVolumeState = fPackageVolumeInfo->States().First();
	if (packageVolumeState == nullptr
		|| packageVolumeState->SystemPackage() == nullptr)
		return V_ENTRY_NOT_FOUND;
	fPackageVolumeState = packageVolumeState;

	Node* packagesNode = fSystemDirectory->LookupDontTraverse("packages");
	if (packagesNode == nullptr || !S_ISDIR(packagesNode->Type())) {
		if (packagesNode != nullptr)
			packagesNode->Release();
		return V_ERROR;
	}
	// The system package is a path relative to the packages directory, so it may lead into an old
	// state's directory below "administrative".
	int fd = open_from(static_cast<Directory*>(packagesNode),
		fPackageVolumeState->SystemPackage(), O_RDONLY, 0);
	packagesNode->Release();
	if (fd < 0)
		return fd;

	Directory* packageRoot;
	status_code status = packagefs_mount_file(fd, fSystemDirectory,
		packageRoot);
	close(fd);
	if (status != V_OK)
		return status;

	dprintf("packagefs: mounted system package \"%s\"\n",
		fPackageVolumeState->SystemPackage());
	// The on-disk directory is let go only after the mount has succeeded. From here on lookups in
	// the system directory see the package's tree, and Unset() releases that root instead.
	fSystemDirectory->Release();
	fSystemDirectory = packageRoot;
	return V_OK;
}


void
BootVolume::_ReleasePackages()
{
	if (fPackageVolumeInfo != nullptr)
		fPackageVolumeInfo->ReleaseReference();
	fPackageVolumeInfo = nullptr;
	// The state belongs to the info's list and has no reference of its own, so the pointer must
	// not outlive the info.
	fPackageVolumeState = nullptr;
}


// Null means either an unpackaged volume or the current state, which has no name.
const char*
BootVolume::PackagesStateName() const
{
	if (!IsPackaged() || fPackageVolumeState == nullptr)
		return nullptr;
	return fPackageVolumeState->Name();
}
