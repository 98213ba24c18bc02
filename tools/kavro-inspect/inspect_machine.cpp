#include "inspect_machine.h"

#include <boot/console.h>
#include <boot/debug.h>
#include <boot/heap.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/vfs.h>
#include <host_io.h>
#include <support/KMessage.h>
#include <host_reset.h>


InspectMachine::InspectMachine()
	:
	fArgs(),
	fBootVolume(nullptr)
{
	serial_init();
	serial_enable();
	console_init();
}


InspectMachine::~InspectMachine()
{
	// what the loader would leave to the kernel goes back, so that the
	// leak checker sees only what really leaked
	delete fBootVolume;
	host_reset_loader();
	serial_disable();
}


status_code
InspectMachine::Init(const std::string& image, bool cdrom)
{
	int fd = host_file_open(image.c_str(), 0);
	if (fd < 0)
		return V_ENTRY_NOT_FOUND;
	int64_t size = host_file_size(fd);
	host_file_close(fd);

	if (heap_init(&fArgs) < V_OK || vfs_init(&fArgs) < V_OK)
		return V_NO_MEMORY;

	// the image is the disk on the first SATA port, and the loader's image
	// lies on it
	FakeDevicePath path;
	path.PciRoot().Pci(0x1F, 2).Sata(0);
	if (!cdrom) {
		fDisk = std::make_unique<FakeBlockDevice>(fFirmware, image, path);
		if (!fDisk->IsOpen())
			return V_IO_ERROR;
		fake_set_loaded_image_device(fFirmware, fDisk->Handle());
		return V_OK;
	}

	// A read-only medium of 2048-byte blocks (a last partial block reads
	// as zeros past the file's end), and the boot image on it that the
	// firmware started the loader from, named by a CD-ROM node.
	const uint32 kCDBlockSize = 2048;
	int64 mediumSize = (size + kCDBlockSize - 1) / kCDBlockSize * kCDBlockSize;
	fDisk = std::make_unique<FakeBlockDevice>(fFirmware, image, path,
		kCDBlockSize, 0, mediumSize);
	FakeDevicePath imagePath = path;
	imagePath.CdRom(0, 0, mediumSize / kCDBlockSize);
	fBootImage = std::make_unique<FakeBlockDevice>(fFirmware, image, imagePath,
		kCDBlockSize, 0, mediumSize);
	if (!fDisk->IsOpen() || !fBootImage->IsOpen())
		return V_IO_ERROR;
	fDisk->Media().ReadOnly = true;
	fBootImage->Media().ReadOnly = true;
	fake_set_loaded_image_device(fFirmware, fBootImage->Handle());
	fBootedFromImage = true;
	return V_OK;
}


status_code
InspectMachine::ScanBootDevice()
{
	status_code status = platform_add_boot_device(&fArgs, &gBootDevices);
	if (status != V_OK)
		return status;
	return add_partitions_for(gBootDevices.First(), false, true);
}


status_code
InspectMachine::MountAll()
{
	fBootVolume = new(std::nothrow) BootVolume;
	if (fBootVolume == nullptr)
		return V_NO_MEMORY;

	// The partition scan asks the boot volume message how the loader was
	// booted; a loader started from a CD-ROM image mounts its boot device
	// as the TAR boot archive.
	if (fBootedFromImage)
		gBootVolume.SetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, true);

	// a disk without a boot volume is still mounted below
	if (get_boot_file_system(&fArgs, *fBootVolume) == V_OK)
		register_boot_file_system(*fBootVolume);

	return mount_file_systems(&fArgs);
}


std::string
InspectMachine::Log() const
{
	std::string log;
	for (char c : const_cast<FakeFirmware&>(fFirmware).SerialOutput()) {
		if (c != '\r')
			log += c;
	}
	return log;
}
