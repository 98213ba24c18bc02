/*
 * The boot volume: the mounted volume the kernel and its modules come from,
 * its system directory, and (on a packaged volume) the activation state whose
 * system package is mounted as that directory.
 */
#ifndef KAVRO_BOOT_BOOT_VOLUME_H
#define KAVRO_BOOT_BOOT_VOLUME_H

#include <support/KMessage.h>
#include <support/status.h>

class Directory;
class Node;
class PackageVolumeInfo;
class PackageVolumeState;
struct stage2_args;

// fields of gBootVolume
#define BOOT_VOLUME_PARTITION_OFFSET	"partition offset"
#define BOOT_VOLUME_PACKAGED			"packaged"
#define BOOT_VOLUME_PACKAGES_STATE		"packages state"
#define BOOT_METHOD						"boot method"
#define BOOT_VOLUME_BOOTED_FROM_IMAGE	"booted from image"
#define BOOT_VOLUME_DISK_IDENTIFIER		"disk identifier"

class BootVolume {
public:
								BootVolume();
								~BootVolume();

	// takes its own references; on failure the volume is left unset
	status_code					SetTo(Directory* rootDirectory,
									PackageVolumeInfo* packageVolumeInfo
										= nullptr,
									PackageVolumeState* packageVolumeState
										= nullptr);
	void						Unset();

	bool						IsValid() const
									{ return fRootDirectory != nullptr; }

	Directory*					RootDirectory() const
									{ return fRootDirectory; }
	// the on-disk "system" directory, or the root of the mounted system
	// package on a packaged volume
	Directory*					SystemDirectory() const
									{ return fSystemDirectory; }

	bool						IsPackaged() const
									{ return fPackageVolumeInfo != nullptr; }
	PackageVolumeInfo*			GetPackageVolumeInfo() const
									{ return fPackageVolumeInfo; }
	PackageVolumeState*			GetPackageVolumeState() const
									{ return fPackageVolumeState; }

	// the state directory name of a chosen older state, else null
	const char*					PackagesStateName() const;

private:
								BootVolume(const BootVolume&);
	BootVolume&					operator=(const BootVolume&);

	// packaged volumes (BootVolumePackages.cpp)
	status_code					_SetUpPackages(
									PackageVolumeInfo* packageVolumeInfo,
									PackageVolumeState* packageVolumeState);
	void						_ReleasePackages();

	Directory*					fRootDirectory;
	Directory*					fSystemDirectory;
	PackageVolumeInfo*			fPackageVolumeInfo;
	PackageVolumeState*			fPackageVolumeState;
};

// finds and sets the boot volume on the boot device
status_code get_boot_file_system(stage2_args* args, BootVolume& bootVolume);
// the "boot" link in gRoot and the boot volume fields of gBootVolume
status_code register_boot_file_system(BootVolume& bootVolume);
// the device the boot volume was found on (null until then)
Node* get_boot_device();
// whether the boot volume search scanned the device already (its partitions
// are in gPartitions): every device up to the boot device, or all of them
// when no boot volume was found; mounting everything skips these
bool boot_device_was_scanned(Node* device);
// Forgets the boot device and empties gBootVolume, for a new run of the
// loader in the same process.
void boot_volume_reset();

#endif	// KAVRO_BOOT_BOOT_VOLUME_H
