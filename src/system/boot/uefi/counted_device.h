/*
 * The disks the platform hands out count what the loader reads from them,
 * for the boot log's figures.
 */
#ifndef KAVRO_UEFI_COUNTED_DEVICE_H
#define KAVRO_UEFI_COUNTED_DEVICE_H

#include "devices.h"

class CountedEfiDevice : public EfiDevice {
public:
								CountedEfiDevice(EFI_BLOCK_IO* blockIO,
									EFI_DEVICE_PATH* devicePath)
									: EfiDevice(blockIO, devicePath) {}

	virtual ssize_t				ReadAt(void* cookie, off_t position,
									void* buffer, size_t bufferSize);
};

// bytes read from every disk since the start
uint64 disk_bytes_read();
// reads asked of the disks since the start (each one firmware call or more)
uint64 disk_reads();
// the counts back at 0, for a new run of the loader in the same process
void counted_device_reset();

#endif
