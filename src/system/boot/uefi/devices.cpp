/*
 * Boot device discovery: the disk the loader was started from, every other
 * disk, the boot partitions of a disk, and the boot volume fields that let
 * the kernel recognise the boot disk again.
 */
#include "devices.h"

#include <boot/BootVolume.h>
#include <boot/efi_gpt.h>
#include <boot/partitions.h>
#include <boot/platform.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <support/KMessage.h>
#include <util/DoublyLinkedList.h>

#include "counted_device.h"
#include "efi_platform.h"
#include "network.h"

namespace {

EFI_GUID kBlockIOProtocolGUID = EFI_BLOCK_IO_PROTOCOL_GUID;
EFI_GUID kDevicePathProtocolGUID = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kLoadedImageProtocolGUID = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// A device path the firmware reported, with the handle it belongs to. The
// path is a private copy: EfiDevice nodes point at it until the hand-off.
struct device_path_entry : DoublyLinkedListLinkImpl<device_path_entry> {
	EFI_DEVICE_PATH*	path;
	EFI_HANDLE			handle;
};

typedef DoublyLinkedList<device_path_entry> DevicePathList;

// whole disks (the path ends in a bus or disk interface node), and media
// (the path ends in a partition, CD-ROM image ... node)
DevicePathList sMessagingDevices;
DevicePathList sMediaDevices;

// the disk identifier in the boot volume message (packed, little-endian)
struct disk_identifier {
	int32	bus_type;
	int32	device_type;
	uint8	bus_data[3];
	int64	device_size;
	struct {
		int64	offset;
		uint32	sum;
	} KAVRO_PACKED check_sums[5];
} KAVRO_PACKED;

static_assert(sizeof(disk_identifier) == 79, "the disk identifier is 79 bytes");

const int32 kCheckSumSampleSize = 512;


device_path_entry*
find_device_path(DevicePathList& list, const EFI_DEVICE_PATH* path)
{
	for (device_path_entry* entry = list.First(); entry != nullptr;
			entry = list.GetNext(entry)) {
		if (efi_device_path_compare(entry->path, path, false))
			return entry;
	}
	return nullptr;
}


// records a copy of path, once per list; returns the recorded entry
device_path_entry*
record_device_path(DevicePathList& list, const EFI_DEVICE_PATH* path,
	EFI_HANDLE handle)
{
	device_path_entry* entry = find_device_path(list, path);
	if (entry != nullptr)
		return entry;

	entry = new(std::nothrow) device_path_entry;
	if (entry == nullptr)
		return nullptr;
	entry->path = efi_device_path_copy(path);
	if (entry->path == nullptr) {
		delete entry;
		return nullptr;
	}
	entry->handle = handle;
	list.Add(entry);
	return entry;
}


// the block I/O protocol of a handle with its medium present, or null
EFI_BLOCK_IO*
present_block_io(EFI_HANDLE handle)
{
	EFI_BLOCK_IO* blockIO;
	if (kBootServices->HandleProtocol(handle, &kBlockIOProtocolGUID,
			(void**)&blockIO) != EFI_SUCCESS || blockIO == nullptr
		|| blockIO->Media == nullptr || !blockIO->Media->MediaPresent)
		return nullptr;
	return blockIO;
}


bool
is_cdrom_path(const EFI_DEVICE_PATH* path)
{
	const EFI_DEVICE_PATH* last = efi_device_path_last_node(path);
	return last != nullptr
		&& efi_device_path_type(last) == EFI_DEVICE_PATH_TYPE_MEDIA
		&& last->SubType == EFI_DEVICE_PATH_SUBTYPE_CDROM;
}


void
record_block_devices()
{
	UINTN size = 0;
	if (kBootServices->LocateHandle(ByProtocol, &kBlockIOProtocolGUID, nullptr,
			&size, nullptr) != EFI_BUFFER_TOO_SMALL
		|| size < sizeof(EFI_HANDLE))
		return;

	EFI_HANDLE* handles = (EFI_HANDLE*)malloc(size);
	if (handles == nullptr)
		return;
	if (kBootServices->LocateHandle(ByProtocol, &kBlockIOProtocolGUID,
			nullptr, &size, handles) != EFI_SUCCESS) {
		free(handles);
		return;
	}

	size_t count = size / sizeof(EFI_HANDLE);
	for (size_t i = 0; i < count; i++) {
		EFI_DEVICE_PATH* path;
		if (kBootServices->HandleProtocol(handles[i], &kDevicePathProtocolGUID,
				(void**)&path) != EFI_SUCCESS || path == nullptr)
			continue;

		const EFI_DEVICE_PATH* last = efi_device_path_last_node(path);
		if (last == nullptr)
			continue;
		switch (efi_device_path_type(last)) {
			case EFI_DEVICE_PATH_TYPE_MEDIA:
				record_device_path(sMediaDevices, path, handles[i]);
				break;
			case EFI_DEVICE_PATH_TYPE_MESSAGING:
				record_device_path(sMessagingDevices, path, handles[i]);
				break;
			case EFI_DEVICE_PATH_TYPE_HARDWARE:
				// a disk that is a PCI function of its own (virtio-blk):
				// its path has no bus or disk interface node
				record_device_path(sMessagingDevices, path, handles[i]);
				break;
		}
	}
	free(handles);
}


// The disk the loader's image was read from: its device path up to the
// first bus or disk interface node names the whole disk, even though the
// image itself lies on a partition of it.
void
add_loader_disk(NodeList* devicesList)
{
	EFI_LOADED_IMAGE* loadedImage;
	if (kBootServices->HandleProtocol(kImage, &kLoadedImageProtocolGUID,
			(void**)&loadedImage) != EFI_SUCCESS || loadedImage == nullptr)
		return;

	EFI_DEVICE_PATH* imagePath;
	if (kBootServices->HandleProtocol(loadedImage->DeviceHandle,
			&kDevicePathProtocolGUID, (void**)&imagePath) != EFI_SUCCESS
		|| efi_device_path_length(imagePath) == 0)
		return;

	// The disk's path ends after its first bus or disk interface node; a
	// disk without one (virtio-blk: PciRoot/Pci/HD(...)) ends with the
	// hardware node right before the first media node.
	const EFI_DEVICE_PATH* node = imagePath;
	const EFI_DEVICE_PATH* lastHardware = nullptr;
	while (!efi_device_path_is_end(node)
		&& efi_device_path_type(node) != EFI_DEVICE_PATH_TYPE_MESSAGING) {
		if (efi_device_path_type(node) == EFI_DEVICE_PATH_TYPE_MEDIA)
			break;
		lastHardware = efi_device_path_type(node)
				== EFI_DEVICE_PATH_TYPE_HARDWARE ? node : nullptr;
		node = efi_device_path_next(node);
	}
	if (efi_device_path_is_end(node))
		return;
	if (efi_device_path_type(node) == EFI_DEVICE_PATH_TYPE_MEDIA) {
		if (lastHardware == nullptr)
			return;
		node = lastHardware;
	}

	EFI_DEVICE_PATH* diskPath = efi_device_path_copy(imagePath, node);
	if (diskPath == nullptr)
		return;

	// the handle must own the whole copy: nothing of it may remain
	EFI_DEVICE_PATH* remaining = diskPath;
	EFI_HANDLE handle;
	EFI_BLOCK_IO* blockIO = nullptr;
	if (kBootServices->LocateDevicePath(&kBlockIOProtocolGUID, &remaining,
			&handle) == EFI_SUCCESS && remaining != nullptr
		&& efi_device_path_is_end(remaining))
		blockIO = present_block_io(handle);

	device_path_entry* entry = nullptr;
	if (blockIO != nullptr)
		entry = record_device_path(sMessagingDevices, diskPath, handle);
	free(diskPath);
	if (entry == nullptr)
		return;

	// Started from a CD-ROM image, the disc is named by the image's path, as
	// the devices behind CD-ROM images are: the boot method follows from it.
	for (const EFI_DEVICE_PATH* next = efi_device_path_next(node);
			!efi_device_path_is_end(next); next = efi_device_path_next(next)) {
		if (efi_device_path_type(next) != EFI_DEVICE_PATH_TYPE_MEDIA
			|| next->SubType != EFI_DEVICE_PATH_SUBTYPE_CDROM)
			continue;
		EFI_DEVICE_PATH* imageOnDisc = efi_device_path_copy(imagePath, next);
		if (imageOnDisc == nullptr)
			break;
		device_path_entry* media = record_device_path(sMediaDevices,
			imageOnDisc, handle);
		free(imageOnDisc);
		if (media != nullptr)
			entry = media;
		break;
	}

	// A read-only medium is an image (a CD-ROM): the boot volume search
	// mounts its archive directly, so this must be known before it starts.
	gBootVolume.SetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE,
		blockIO->Media->ReadOnly);

	EfiDevice* device = new(std::nothrow) CountedEfiDevice(blockIO,
		entry->path);
	if (device != nullptr)
		devicesList->Add(device);
}


// Whether a device of the list reads through this block I/O: the firmware
// names one disc by several paths (the disc, each of its boot images).
bool
has_device_for(NodeList* devicesList, EFI_BLOCK_IO* blockIO)
{
	for (Node* node = devicesList->First(); node != nullptr;
			node = devicesList->GetNext(node)) {
		if (static_cast<PlatformDevice*>(node)->BlockIO() == blockIO)
			return true;
	}
	return false;
}


// The whole medium behind each CD-ROM image, named by the image's path;
// each medium once.
void
add_cdrom_devices(NodeList* devicesList)
{
	for (device_path_entry* media = sMediaDevices.First(); media != nullptr;
			media = sMediaDevices.GetNext(media)) {
		if (!is_cdrom_path(media->path))
			continue;

		for (device_path_entry* disk = sMessagingDevices.First();
				disk != nullptr; disk = sMessagingDevices.GetNext(disk)) {
			if (!efi_device_path_compare(media->path, disk->path, true))
				continue;
			EFI_BLOCK_IO* blockIO = present_block_io(disk->handle);
			if (blockIO == nullptr || has_device_for(devicesList, blockIO))
				continue;
			EfiDevice* device = new(std::nothrow) CountedEfiDevice(blockIO,
				media->path);
			if (device != nullptr)
				devicesList->Add(device);
		}
	}
}


bool
read_exactly(PlatformDevice* device, uint64 offset, void* buffer, size_t size)
{
	if (offset > (uint64)INT64_MAX)
		return false;
	return block_cache_read_at(device, (off_t)offset, buffer, size)
		== (ssize_t)size;
}


// Whether a GPT partition was read from this device: the device must hold
// the header and the entry the partition came from.
bool
is_gpt_partition_of(PlatformDevice* device,
	const partition_origin& origin)
{
	uint32 blockSize = device->BlockSize();

	uint8 onDisk[sizeof(origin.header)];
	uint64 headerOffset;
	if (__builtin_mul_overflow(origin.header_block, (uint64)blockSize,
			&headerOffset)
		|| !read_exactly(device, headerOffset, onDisk, sizeof(onDisk))
		|| memcmp(onDisk, origin.header, sizeof(onDisk)) != 0)
		return false;

	// the entry, at its stride in either copy of the array
	for (uint64 block : origin.entries_blocks) {
		uint64 offset;
		uint8 onDiskEntry[sizeof(origin.entry)];
		if (__builtin_mul_overflow(block, (uint64)blockSize, &offset)
			|| __builtin_add_overflow(offset,
				(uint64)origin.entry_index * origin.entry_size, &offset)
			|| !read_exactly(device, offset, onDiskEntry, sizeof(onDiskEntry)))
			continue;
		if (memcmp(onDiskEntry, origin.entry, sizeof(onDiskEntry)) == 0)
			return true;
	}
	return false;
}


bool
is_system_partition_type(const uint8 (&type)[16])
{
	guid systemType;
	for (int32 i = 0; get_partition_type_guid("Vey File System", i,
			&systemType); i++) {
		if (memcmp(type, &systemType, sizeof(type)) == 0)
			return true;
	}
	return false;
}


uint32
sample_check_sum(PlatformDevice* device, int64 offset)
{
	uint8 sample[kCheckSumSampleSize];
	ssize_t bytesRead = block_cache_read_at(device, offset, sample,
		sizeof(sample));
	if (bytesRead < 0)
		return 0;
	if (bytesRead < (ssize_t)sizeof(sample))
		memset(sample + bytesRead, 0, sizeof(sample) - bytesRead);

	uint32 sum = 0;
	for (ssize_t i = 0; i < (bytesRead + 3) / 4; i++) {
		uint32 word;
		memcpy(&word, sample + i * 4, 4);
		sum += word;
	}
	return sum;
}


// A value that changes from boot to boot. The loader's clock only runs
// once the processor has been calibrated at the hand-off, so the raw
// time-stamp counter stands in for it here.
uint64
boot_sample_time()
{
	return __builtin_ia32_rdtsc();
}


void
forget_device_paths(DevicePathList& list)
{
	while (device_path_entry* entry = list.RemoveHead()) {
		free(entry->path);
		delete entry;
	}
}

}	// namespace


void
devices_reset()
{
	forget_device_paths(sMessagingDevices);
	forget_device_paths(sMediaDevices);
}


status_code
platform_add_boot_device(stage2_args* args, NodeList* devicesList)
{
	// Paths recorded by an earlier call stay: devices made then still point
	// at them. Recording again adds what is new; a handle that went away
	// fails its protocol lookup and is skipped.
	record_block_devices();
	add_loader_disk(devicesList);
	// A loader started over the network has no disk of its own; the archive
	// it fetches comes first, before any disc that happens to be in a drive.
	if (devicesList->IsEmpty())
		network_add_boot_archive(devicesList);
	add_cdrom_devices(devicesList);

	return devicesList->IsEmpty() ? V_ENTRY_NOT_FOUND : V_OK;
}


status_code
platform_add_block_devices(stage2_args* args, NodeList* devicesList)
{
	for (device_path_entry* entry = sMessagingDevices.First();
			entry != nullptr; entry = sMessagingDevices.GetNext(entry)) {
		bool known = false;
		for (Node* node = devicesList->First(); node != nullptr;
				node = devicesList->GetNext(node)) {
			PlatformDevice* device = static_cast<PlatformDevice*>(node);
			if (efi_device_path_compare(device->DevicePath(), entry->path,
					true)) {
				known = true;
				break;
			}
		}
		if (known)
			continue;

		EFI_BLOCK_IO* blockIO = present_block_io(entry->handle);
		if (blockIO == nullptr)
			continue;
		EfiDevice* device = new(std::nothrow) CountedEfiDevice(blockIO,
			entry->path);
		if (device != nullptr)
			devicesList->Add(device);
	}
	return V_OK;
}


status_code
platform_rescan_block_devices(stage2_args* args, NodeList* devicesList)
{
	// Firmware connects the drivers of a disk only when something asks
	// for it (a boot option, its hot-plug handling); a boot manager asks
	// for all of them, and so does this.
	UINTN size = 0;
	EFI_HANDLE* handles = nullptr;
	if (kBootServices->LocateHandle(AllHandles, nullptr, nullptr, &size,
			nullptr) == EFI_BUFFER_TOO_SMALL
		&& (handles = (EFI_HANDLE*)malloc(size)) != nullptr) {
		if (kBootServices->LocateHandle(AllHandles, nullptr, nullptr, &size,
				handles) == EFI_SUCCESS) {
			for (size_t i = 0; i < size / sizeof(EFI_HANDLE); i++) {
				kBootServices->ConnectController(handles[i], nullptr, nullptr,
					true);
			}
		}
		free(handles);
	}

	record_block_devices();
	return platform_add_block_devices(args, devicesList);
}


status_code
platform_get_boot_partitions(stage2_args* args, Node* bootDevice,
	boot::PartitionList* partitions, boot::PartitionArray* bootPartitions)
{
	PlatformDevice* device = static_cast<PlatformDevice*>(bootDevice);

	for (boot::Partition* partition = partitions->First(); partition != nullptr;
			partition = partitions->GetNext(partition)) {
		const partition_origin& origin = partition->origin;
		if (origin.table == PARTITION_ORIGIN_GPT) {
			if (!is_gpt_partition_of(device, origin))
				continue;
			if (!is_system_partition_type(origin.type_guid))
				continue;
		} else if (partition->offset < 0 || partition->size < 0
			|| partition->offset + partition->size > device->Size()) {
			continue;
		}

		if (bootPartitions->Add(partition) != V_OK)
			break;
	}

	return bootPartitions->IsEmpty() ? V_ENTRY_NOT_FOUND : V_OK;
}


status_code
platform_register_boot_device(Node* _device)
{
	// every device of the lists came from this layer
	PlatformDevice* device = static_cast<PlatformDevice*>(_device);

	disk_identifier identifier;
	memset(&identifier, 0, sizeof(identifier));
	identifier.bus_type = 0;
	identifier.device_type = 0;

	off_t size = device->Size();
	identifier.device_size = size;

	for (int32 i = 0; i < 5; i++) {
		int64 offset;
		switch (i) {
			case 0:
				offset = 0;
				break;
			case 1:
				offset = 512;
				break;
			case 2:
			case 3:
				offset = size / 1024 + i * 2048;
				break;
			default:
				// a medium below one sample has only the one at 0
				offset = size >= kCheckSumSampleSize
					? (int64)((boot_sample_time() + 4)
						% (uint64)(size / kCheckSumSampleSize))
						* kCheckSumSampleSize
					: 0;
				break;
		}
		identifier.check_sums[i].offset = offset;
		identifier.check_sums[i].sum = sample_check_sum(device, offset);
	}

	int32 bootMethod = is_cdrom_path(device->DevicePath()) ? 1 : 0;
	bool readOnly = device->IsReadOnly();

	gBootVolume.SetInt32(BOOT_METHOD, bootMethod);
	gBootVolume.SetBool(BOOT_VOLUME_BOOTED_FROM_IMAGE, readOnly);
	gBootVolume.SetData(BOOT_VOLUME_DISK_IDENTIFIER, V_RAW_TYPE, &identifier,
		sizeof(identifier));
	return V_OK;
}
