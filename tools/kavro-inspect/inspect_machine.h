/*
 * The machine kavro-inspect runs the loader in: the firmware substitute with
 * the image as the disk the loader was started from, the loader heap and
 * the VFS root.
 */
#ifndef KAVRO_INSPECT_MACHINE_H
#define KAVRO_INSPECT_MACHINE_H

#include <boot/BootVolume.h>
#include <boot/stage2_args.h>
#include <fake_block_io.h>
#include <fake_firmware.h>

#include <memory>
#include <string>

class InspectMachine {
public:
	InspectMachine();
	~InspectMachine();

	// Attaches the image; V_OK, or why not. With cdrom, the image is the
	// medium of a CD-ROM whose boot image the loader was started from.
	status_code Init(const std::string& image, bool cdrom = false);

	// the boot-device pass over the image: nothing is mounted
	status_code ScanBootDevice();
	// finds the boot volume ("/boot") and mounts every other partition; a
	// state name picks that older activation state of a packaged boot
	// volume instead of the current one
	status_code MountAll(const char* stateName = nullptr);

	// Mounts the image as a package file (kpar) with the loader's package
	// file system; its root is then PackageRoot().
	status_code MountPackage(const std::string& image);
	Directory* PackageRoot() const { return fPackageRoot; }

	// the boot volume, or null when none was found
	BootVolume* GetBootVolume() const;

	// Whether the image holds anything the loader recognised: a partition
	// map, or a file system on the whole disk.
	bool Recognised() const;

	// The reads that failed because they reach past the end of the image
	// file, made larger than the file when its partition map or file
	// system say the disk is: a truncated image.
	uint64 ReadsPastEnd() const;
	void ResetReadsPastEnd();
	uint64 ImageSize() const;

	stage2_args* Args() { return &fArgs; }
	// everything the loader logged
	std::string Log() const;

private:
	status_code							_ChooseState(const char* stateName);

	FakeFirmware						fFirmware;
	std::unique_ptr<FakeBlockDevice>	fDisk;
	std::unique_ptr<FakeBlockDevice>	fBootImage;
	bool								fBootedFromImage = false;
	uint64								fImageSize = 0;
	stage2_args							fArgs;
	BootVolume*							fBootVolume;
	Directory*							fPackageRoot = nullptr;
};

#endif
