#include "inspect_machine.h"

#include <loader_libc.h>

#include "inspect_image.h"

#include <boot/BootVolume.h>
#include <boot/console.h>
#include <boot/debug.h>
#include <boot/heap.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <boot/PackageVolumeInfo.h>
#include <boot/packagefs.h>
#include <boot/vfs.h>
#include <host_io.h>
#include <support/KMessage.h>
#include <host_reset.h>


#include <string.h>

#include <algorithm>

namespace {

// Past this a size read from the image is taken for damage, not a disk.
const uint64 kLargestDisk = 1ULL << 44;


template<typename Value>
Value read_value(int fd, uint64 offset)
{
	Value value = {};
	if (host_file_pread(fd, &value, sizeof(value), offset) != sizeof(value))
		return Value();
	return value;
}


// "YFS1", the first magic of a YFS super block
const uint32 kYfsMagic = 0x59465331;


// The size the disk in the image file says it has: the end of the GPT's
// backup header, of the last MBR partition, or of a YFS volume on the
// whole disk; the file's size when it says nothing larger.
uint64 claimed_disk_size(int fd, uint64 fileSize)
{
	uint64 size = fileSize;
	char signature[8];
	if (host_file_pread(fd, signature, 8, 512) == 8
		&& memcmp(signature, "EFI PART", 8) == 0) {
		// the header's own LBA, its backup's and the last usable one
		uint64 backup = read_value<uint64>(fd, 512 + 32);
		uint64 lastUsable = read_value<uint64>(fd, 512 + 48);
		uint64 last = std::max(backup, lastUsable);
		if (last < kLargestDisk / 512)
			size = std::max(size, (last + 1) * 512);
	} else if (read_value<uint16>(fd, 510) == 0xAA55) {
		for (int i = 0; i < 4; i++) {
			uint64 entry = 446 + i * 16;
			uint8 type = read_value<uint8>(fd, entry + 4);
			uint64 start = read_value<uint32>(fd, entry + 8);
			uint64 count = read_value<uint32>(fd, entry + 12);
			if (type != 0 && type != 0xEE && count != 0)
				size = std::max(size, (start + count) * 512);
		}
	}

	// a YFS volume on the whole disk: its super block at byte 512 holds the
	// magic at 32, the block size at 40 and the block count at 48
	const uint64 kSuperBlock = 512;
	if (read_value<uint32>(fd, kSuperBlock + 32) == kYfsMagic) {
		uint64 blockSize = read_value<uint32>(fd, kSuperBlock + 40);
		int64 blockCount = read_value<int64>(fd, kSuperBlock + 48);
		if (blockSize >= 1024 && blockSize <= 65536 && blockCount > 0
			&& (uint64)blockCount < kLargestDisk / blockSize)
			size = std::max(size, (uint64)blockCount * blockSize);
	}
	return std::min(size, kLargestDisk);
}

}	// namespace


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
	if (fPackageRoot != nullptr)
		fPackageRoot->Release();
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
	fImageSize = size > 0 ? size : 0;
	uint64 diskSize = claimed_disk_size(fd, fImageSize);
	host_file_close(fd);

	if (heap_init(&fArgs) < V_OK || vfs_init(&fArgs) < V_OK)
		return V_NO_MEMORY;

	// the image is the disk on the first SATA port, and the loader's image
	// lies on it
	FakeDevicePath path;
	path.PciRoot().Pci(0x1F, 2).Sata(0);
	if (!cdrom) {
		fDisk = std::make_unique<FakeBlockDevice>(fFirmware, image, path, 512,
			0, (int64)diskSize);
		if (!fDisk->IsOpen())
			return V_IO_ERROR;
		fDisk->SetFailPastFileEnd(true);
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
InspectMachine::MountPackage(const std::string& image)
{
	InspectImage* file = new(std::nothrow) InspectImage(image, false);
	if (file == nullptr)
		return V_NO_MEMORY;
	if (!file->IsOpen()) {
		file->Release();
		return V_PERMISSION_DENIED;
	}
	int fd = open_node(file, BOOT_O_RDONLY);
	file->Release();
	if (fd < 0)
		return fd;
	// no volume around it: no settings file leaves entries out
	status_code status = packagefs_mount_file(fd, gRoot, fPackageRoot);
	boot_close(fd);
	if (status != V_OK)
		fPackageRoot = nullptr;
	return status;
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
InspectMachine::MountAll(const char* stateName)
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
	status_code status = get_boot_file_system(&fArgs, *fBootVolume);
	if (status == V_OK && stateName != nullptr)
		status = _ChooseState(stateName);
	else if (stateName != nullptr)
		status = V_ENTRY_NOT_FOUND;
	if (status == V_OK)
		register_boot_file_system(*fBootVolume);
	else if (stateName != nullptr)
		return status;

	return mount_file_systems(&fArgs);
}


// As the boot menu does: the volume set up once more with the state of that
// name from the states found on it.
status_code
InspectMachine::_ChooseState(const char* stateName)
{
	PackageVolumeInfo* info = fBootVolume->GetPackageVolumeInfo();
	if (info == nullptr)
		return V_BAD_TYPE;
	PackageVolumeState* chosen = nullptr;
	for (PackageVolumeState* state = info->States().First(); state != nullptr;
			state = info->States().GetNext(state)) {
		if (state->Name() != nullptr && strcmp(state->Name(), stateName) == 0)
			chosen = state;
	}
	if (chosen == nullptr)
		return V_ENTRY_NOT_FOUND;

	Directory* root = fBootVolume->RootDirectory();
	root->Acquire();
	info->AcquireReference();
	status_code status = fBootVolume->SetTo(root, info, chosen);
	info->ReleaseReference();
	root->Release();
	return status;
}


BootVolume*
InspectMachine::GetBootVolume() const
{
	return fBootVolume != nullptr && fBootVolume->IsValid() ? fBootVolume
		: nullptr;
}


bool
InspectMachine::Recognised() const
{
	off_t diskSize = fDisk != nullptr
		? (off_t)(fDisk->Media().LastBlock + 1) * fDisk->Media().BlockSize : 0;
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		if (partition->IsFileSystem() || partition->type != nullptr
			|| partition->offset != 0 || partition->size != diskSize)
			return true;
	}
	return false;
}


uint64
InspectMachine::ReadsPastEnd() const
{
	return fDisk != nullptr ? fDisk->ReadsPastFileEnd() : 0;
}


void
InspectMachine::ResetReadsPastEnd()
{
	if (fDisk != nullptr)
		fDisk->ResetReadsPastFileEnd();
}


uint64
InspectMachine::ImageSize() const
{
	return fImageSize;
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
