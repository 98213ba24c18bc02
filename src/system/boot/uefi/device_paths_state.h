/*
 * The device paths the firmware reported (devices.cpp). Besides devices.cpp
 * only the host library's reset reads them, to start a new run of the
 * loader in the same process.
 */
#ifndef KAVRO_DEVICE_PATHS_STATE_H
#define KAVRO_DEVICE_PATHS_STATE_H

#include <util/DoublyLinkedList.h>

#include "efi_platform.h"

// A device path the firmware reported, with the handle it belongs to. The
// path is a private copy: EfiDevice nodes point at it until the hand-off.
struct device_path_entry : DoublyLinkedListLinkImpl<device_path_entry> {
	EFI_DEVICE_PATH*	path;
	EFI_HANDLE			handle;
};

typedef DoublyLinkedList<device_path_entry> DevicePathList;

namespace device_paths_state {

// whole disks (the path ends in a bus or disk interface node), and media
// (the path ends in a partition, CD-ROM image ... node)
extern DevicePathList sMessagingDevices;
extern DevicePathList sMediaDevices;

}	// namespace device_paths_state

#endif
