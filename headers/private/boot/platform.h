/* What the platform-independent loader asks of its platform. */
#ifndef KAVRO_BOOT_PLATFORM_H
#define KAVRO_BOOT_PLATFORM_H

#include <support/status.h>
#include <util/DoublyLinkedList.h>

struct stage2_args;
class Menu;
class MenuItem;
class Node;
namespace boot {
	class Partition;
	class PartitionArray;
	struct PartitionGetLink;
	typedef DoublyLinkedList<Partition, PartitionGetLink> PartitionList;
}
typedef DoublyLinkedList<Node> NodeList;

// boot options (platform_boot_options)
#define kBootOptionMenu		1
#define kBootOptionTextBoot	2
// the boot-key check saw the menu key (space): the menu is shown whatever
// the loader settings say, and without a countdown (kBootOptionMenu is set
// on every boot and cannot tell)
#define kBootOptionMenuKey	4

#ifdef __cplusplus
extern "C" {
#endif

// debugging
void panic(const char* format, ...)
	__attribute__((noreturn, format(__printf__, 1, 2)));

uint32 platform_boot_options(void);
// Ends the boot-key window: waits for what is left of `milliseconds` since
// the loader's entry (nothing when 0, or when that much has passed) and
// reads the keys again. platform_boot_options is final only after this.
void platform_wait_for_boot_keys(uint32 milliseconds);
// notes the time of a point of the boot, for the boot log's phase times
void platform_mark_boot_phase(const char* name);
// leaves the loader by resetting the machine; does not return
void platform_exit(void) __attribute__((noreturn));

// the loader heap's memory: platform_init_heap takes a region from the
// firmware and gives its first and its past-the-end address;
// platform_release_heap gives it back (base must be the one it gave)
status_code platform_init_heap(stage2_args* args, void** _base, void** _top);
void platform_release_heap(stage2_args* args, void* base);

// regions that survive into the kernel
status_code platform_allocate_region(void** _virtualAddress, size_t size,
	uint8 protection, bool exactAddress);
status_code platform_free_region(void* address, size_t size);
// Every region allocated after a mark for the kernel to keep (one with a
// kernel address) goes back to the firmware at once, with the kernel
// addresses given to it: a load done ahead of time that is not wanted after
// all leaves nothing behind.
typedef struct region_mark {
	uint64	serial;
	uint64	next_address;
} region_mark;
void platform_mark_regions(region_mark* mark);
void platform_free_regions_since(const region_mark* mark);
status_code platform_bootloader_address_to_kernel_address(void* address,
	uint64* _result);
status_code platform_kernel_address_to_bootloader_address(uint64 address,
	void** _result);

// video
status_code platform_init_video(void);
void platform_switch_to_logo(void);
void platform_switch_to_text_mode(void);

// kernel start; does not return
void platform_start_kernel(void);

#ifdef __cplusplus
}
#endif

// the boot menu's renderer
// runs the menu's keyboard loop until the menu is left
void platform_run_menu(Menu* menu);
// redraws one item if its menu is on screen
void platform_update_menu_item(Menu* menu, MenuItem* item);
// one line of text typed in the item's row: its length, 0 when cancelled
size_t platform_get_user_input_text(Menu* menu, MenuItem* item, char* buffer,
	size_t bufferSize);
// the platform's own entries, added while the menus are built
void platform_add_menus(Menu* menu);

// boot devices
// appends the device the loader was started from (and the devices behind
// CD-ROM images) to devicesList; V_ENTRY_NOT_FOUND when there is none
status_code platform_add_boot_device(stage2_args* args, NodeList* devicesList);
// appends every other disk
status_code platform_add_block_devices(stage2_args* args,
	NodeList* devicesList);
// asks the firmware to connect every controller, so that disks attached
// since the loader started (a USB stick plugged in at the menu) are there,
// and appends the disks not yet in devicesList
status_code platform_rescan_block_devices(stage2_args* args,
	NodeList* devicesList);
// collects the boot partitions of bootDevice from partitions (gPartitions)
// into bootPartitions, which leaves their list link alone
status_code platform_get_boot_partitions(stage2_args* args, Node* bootDevice,
	boot::PartitionList* partitions, boot::PartitionArray* bootPartitions);
// records the boot method and the disk identifier in gBootVolume
status_code platform_register_boot_device(Node* device);

#endif
