/*
 * The packaged side of BootVolume. The loader does not read package
 * activation states yet: every volume counts as not packaged and keeps its
 * on-disk system directory.
 *
 * Packaged volumes go here: _SetUpPackages creates a PackageVolumeInfo
 * (SetTo(fSystemDirectory, "packages")) when none is given, picks the given
 * or the current state, mounts the state's system package with
 * packagefs_mount_file and replaces fSystemDirectory by the package's root;
 * _ReleasePackages drops the info reference; PackagesStateName gives the
 * chosen older state's directory name for "packages state".
 */
#include <boot/BootVolume.h>


status_code
BootVolume::_SetUpPackages(PackageVolumeInfo* packageVolumeInfo,
	PackageVolumeState* packageVolumeState)
{
	// a given state needs the package file system
	if (packageVolumeInfo != nullptr)
		return V_NOT_SUPPORTED;
	return V_OK;
}


void
BootVolume::_ReleasePackages()
{
	fPackageVolumeInfo = nullptr;
	fPackageVolumeState = nullptr;
}


const char*
BootVolume::PackagesStateName() const
{
	return nullptr;
}
