#include "inspect_machine.h"

#include <boot/console.h>
#include <boot/debug.h>
#include <boot/heap.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/vfs.h>
#include <host_io.h>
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
InspectMachine::Init(const std::string& image)
{
	int fd = host_file_open(image.c_str(), 0);
	if (fd < 0)
		return V_ENTRY_NOT_FOUND;
	host_file_close(fd);

	if (heap_init(&fArgs) < V_OK || vfs_init(&fArgs) < V_OK)
		return V_NO_MEMORY;

	// the image is the disk on the first SATA port, and the loader's image
	// lies on it
	FakeDevicePath path;
	path.PciRoot().Pci(0x1F, 2).Sata(0);
	fDisk = std::make_unique<FakeBlockDevice>(fFirmware, image, path);
	if (!fDisk->IsOpen())
		return V_IO_ERROR;
	fake_set_loaded_image_device(fFirmware, fDisk->Handle());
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
