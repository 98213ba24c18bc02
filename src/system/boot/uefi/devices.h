/*
 * Block devices of the firmware: EfiDevice nodes over the block I/O protocol,
 * and the device path helpers used to tell disks apart.
 *
 * A device path is a sequence of nodes: type (1 byte), subtype (1 byte),
 * length (16-bit little-endian, including these 4 bytes), data. The whole
 * path ends with a node of type 0x7F (bit 7 masked off) and subtype 0xFF.
 */
#ifndef KAVRO_UEFI_DEVICES_H
#define KAVRO_UEFI_DEVICES_H

#include <boot/vfs.h>
#include <efi.h>

// device path node types and subtypes the loader looks at
#define EFI_DEVICE_PATH_TYPE_HARDWARE	0x01
#define EFI_DEVICE_PATH_TYPE_MESSAGING	0x03
#define EFI_DEVICE_PATH_TYPE_MEDIA		0x04
#define EFI_DEVICE_PATH_TYPE_END		0x7F
#define EFI_DEVICE_PATH_SUBTYPE_CDROM	0x02
#define EFI_DEVICE_PATH_SUBTYPE_END		0xFF
// messaging subtypes of a network start
#define EFI_DEVICE_PATH_SUBTYPE_MAC		0x0B
#define EFI_DEVICE_PATH_SUBTYPE_IPV4	0x0C
#define EFI_DEVICE_PATH_SUBTYPE_IPV6	0x0D
#define EFI_DEVICE_PATH_SUBTYPE_URI		0x18

// paths longer than this are taken as broken
#define EFI_MAX_DEVICE_PATH_LENGTH		4096

// What the platform layer asks of each device it hands out: the firmware's
// disks, and the boot archive fetched over the network, which no firmware
// block device stands for.
class PlatformDevice : public Node {
public:
	// not owned: a recorded copy that lives until the hand-off
	virtual EFI_DEVICE_PATH*	DevicePath() const = 0;
	virtual uint32				BlockSize() const = 0;
	virtual bool				IsReadOnly() const = 0;
	// the firmware's block I/O the device reads, or null
	virtual EFI_BLOCK_IO*		BlockIO() const = 0;
};

class EfiDevice : public PlatformDevice {
public:
								EfiDevice(EFI_BLOCK_IO* blockIO,
									EFI_DEVICE_PATH* devicePath);
	virtual						~EfiDevice();

	virtual ssize_t				ReadAt(void* cookie, off_t position,
									void* buffer, size_t bufferSize);
	virtual ssize_t				WriteAt(void* cookie, off_t position,
									const void* buffer, size_t bufferSize);

	virtual off_t				Size() const;

	virtual EFI_BLOCK_IO*		BlockIO() const { return fBlockIO; }
	virtual EFI_DEVICE_PATH*	DevicePath() const { return fDevicePath; }
	virtual uint32				BlockSize() const
									{ return fBlockIO->Media->BlockSize; }
	virtual bool				IsReadOnly() const
									{ return fBlockIO->Media->ReadOnly; }

private:
	EFI_BLOCK_IO*				fBlockIO;
	// not owned: a recorded copy that lives until the hand-off
	EFI_DEVICE_PATH*			fDevicePath;
};

uint8 efi_device_path_type(const EFI_DEVICE_PATH* node);
uint16 efi_device_path_node_length(const EFI_DEVICE_PATH* node);
bool efi_device_path_is_end(const EFI_DEVICE_PATH* node);
const EFI_DEVICE_PATH* efi_device_path_next(const EFI_DEVICE_PATH* node);

// length with the end node; 0 for a path that is broken (a node shorter
// than its header, no end within EFI_MAX_DEVICE_PATH_LENGTH)
size_t efi_device_path_length(const EFI_DEVICE_PATH* path);
// equal paths, or (allowPrefix) b is a prefix of a
bool efi_device_path_compare(const EFI_DEVICE_PATH* a,
	const EFI_DEVICE_PATH* b, bool allowPrefix);
// the node before the end node, or null
const EFI_DEVICE_PATH* efi_device_path_last_node(const EFI_DEVICE_PATH* path);
// a heap copy of path up to and including lastNode (the whole path when
// null), ended by an end node; null on failure
EFI_DEVICE_PATH* efi_device_path_copy(const EFI_DEVICE_PATH* path,
	const EFI_DEVICE_PATH* lastNode = nullptr);

// Forgets the device paths the firmware reported (the devices made from
// them must be gone), for a new run of the loader in the same process.
void devices_reset();

#endif	// KAVRO_UEFI_DEVICES_H
