/*
 * The record the loader hands to the kernel, and the memory that survives
 * with it. There is one instance, gKernelArgs, all zero at start; every stage
 * fills its own fields, and the hand-off converts the pointer fields to
 * kernel addresses before it passes the record's address to the kernel.
 *
 * The layout is a contract with the kernel: packed, 3732 bytes, every offset
 * checked below. Pointer fields are 64 bits wide (Pointer64).
 */
#ifndef KAVRO_BOOT_KERNEL_ARGS_H
#define KAVRO_BOOT_KERNEL_ARGS_H

#include <boot/addr_range.h>
#include <boot/driver_settings_file.h>
#include <boot/pointer64.h>

struct preloaded_image;
struct ring_buffer;

#define MAX_PHYSICAL_MEMORY_RANGE		32
#define MAX_PHYSICAL_ALLOCATED_RANGE	32
#define MAX_VIRTUAL_ALLOCATED_RANGE		32
#define MAX_KERNEL_ARGS_RANGE			20
#define SMP_MAX_CPUS					64
#define MAX_SERIAL_PORTS				4

#define KERNEL_STACK_SIZE				0x5000

struct KAVRO_PACKED kernel_args_frame_buffer {
	addr_range	buffer;				// physical start and size
	uint32		bytes_per_row;
	uint16		width;
	uint16		height;
	uint8		depth;				// bits per pixel
	uint8		enabled;			// 1: a graphics mode is usable
	uint8		padding[2];
};

static_assert(sizeof(kernel_args_frame_buffer) == 28);

// aligned(4) keeps the size (3732 is a multiple of 4) and lets the compiler
// see that the uint32 counts may be passed by address
struct __attribute__((packed, aligned(4))) kernel_args {
	uint32							record_size;
	uint32							record_version;

	Pointer64<preloaded_image>		kernel_image;
	Pointer64<preloaded_image>		preloaded_images;	// newest first

	uint32							physical_memory_count;
	addr_range						physical_memory[MAX_PHYSICAL_MEMORY_RANGE];
	uint32							physical_allocated_count;
	addr_range						physical_allocated[
										MAX_PHYSICAL_ALLOCATED_RANGE];
	uint32							virtual_allocated_count;
	addr_range						virtual_allocated[
										MAX_VIRTUAL_ALLOCATED_RANGE];
	uint32							kernel_args_range_count;
	addr_range						kernel_args_ranges[MAX_KERNEL_ARGS_RANGE];
	uint64							ignored_physical_memory;

	uint32							cpu_count;
	addr_range						cpu_stacks[SMP_MAX_CPUS];

	Pointer64<void>					boot_volume;		// flat message
	int32							boot_volume_size;

	Pointer64<driver_settings_file>	driver_settings;

	kernel_args_frame_buffer		frame_buffer;
	Pointer64<void>					video_mode_list;
	uint16							video_mode_list_size;
	uint8							reserved1[1];
	Pointer64<void>					monitor_info;
	Pointer64<ring_buffer>			previous_syslog;
	uint8							reserved2[12];

	uint32							save_previous_syslog;
	uint8							keep_syslog_buffer;
	uint16							serial_ports[MAX_SERIAL_PORTS];
	uint8							reserved3[8];

	uint16							firmware_info_version;
	uint8							reserved4[22];

	uint32							time_conversion_factor;
	uint64							cpu_clock_speed;
	uint32							page_root_physical;
	uint64							page_root_virtual;
	uint8							reserved5[68];
	uint64							virtual_end;		// 2 MiB aligned
	uint8							reserved6[8];

	uint32							apic_time_conversion_factor;
	uint32							apic_physical;		// 0: none
	Pointer64<void>					apic_virtual;
	uint32							ioapic_physical;
	uint32							cpu_apic_ids[SMP_MAX_CPUS];
	uint32							cpu_apic_versions[SMP_MAX_CPUS];

	uint32							hpet_physical;		// 0: none
	Pointer64<void>					hpet_virtual;
	uint64							acpi_root;			// never converted
	Pointer64<void>					splash_icons;
};

#define KERNEL_ARGS_OFFSET(field, offset) \
	static_assert(__builtin_offsetof(kernel_args, field) == offset, \
		"kernel_args::" #field " moved")

KERNEL_ARGS_OFFSET(record_size, 0);
KERNEL_ARGS_OFFSET(record_version, 4);
KERNEL_ARGS_OFFSET(kernel_image, 8);
KERNEL_ARGS_OFFSET(preloaded_images, 16);
KERNEL_ARGS_OFFSET(physical_memory_count, 24);
KERNEL_ARGS_OFFSET(physical_memory, 28);
KERNEL_ARGS_OFFSET(physical_allocated_count, 540);
KERNEL_ARGS_OFFSET(physical_allocated, 544);
KERNEL_ARGS_OFFSET(virtual_allocated_count, 1056);
KERNEL_ARGS_OFFSET(virtual_allocated, 1060);
KERNEL_ARGS_OFFSET(kernel_args_range_count, 1572);
KERNEL_ARGS_OFFSET(kernel_args_ranges, 1576);
KERNEL_ARGS_OFFSET(ignored_physical_memory, 1896);
KERNEL_ARGS_OFFSET(cpu_count, 1904);
KERNEL_ARGS_OFFSET(cpu_stacks, 1908);
KERNEL_ARGS_OFFSET(boot_volume, 2932);
KERNEL_ARGS_OFFSET(boot_volume_size, 2940);
KERNEL_ARGS_OFFSET(driver_settings, 2944);
KERNEL_ARGS_OFFSET(frame_buffer, 2952);
KERNEL_ARGS_OFFSET(video_mode_list, 2980);
KERNEL_ARGS_OFFSET(video_mode_list_size, 2988);
KERNEL_ARGS_OFFSET(reserved1, 2990);
KERNEL_ARGS_OFFSET(monitor_info, 2991);
KERNEL_ARGS_OFFSET(previous_syslog, 2999);
KERNEL_ARGS_OFFSET(reserved2, 3007);
KERNEL_ARGS_OFFSET(save_previous_syslog, 3019);
KERNEL_ARGS_OFFSET(keep_syslog_buffer, 3023);
KERNEL_ARGS_OFFSET(serial_ports, 3024);
KERNEL_ARGS_OFFSET(reserved3, 3032);
KERNEL_ARGS_OFFSET(firmware_info_version, 3040);
KERNEL_ARGS_OFFSET(reserved4, 3042);
KERNEL_ARGS_OFFSET(time_conversion_factor, 3064);
KERNEL_ARGS_OFFSET(cpu_clock_speed, 3068);
KERNEL_ARGS_OFFSET(page_root_physical, 3076);
KERNEL_ARGS_OFFSET(page_root_virtual, 3080);
KERNEL_ARGS_OFFSET(reserved5, 3088);
KERNEL_ARGS_OFFSET(virtual_end, 3156);
KERNEL_ARGS_OFFSET(reserved6, 3164);
KERNEL_ARGS_OFFSET(apic_time_conversion_factor, 3172);
KERNEL_ARGS_OFFSET(apic_physical, 3176);
KERNEL_ARGS_OFFSET(apic_virtual, 3180);
KERNEL_ARGS_OFFSET(ioapic_physical, 3188);
KERNEL_ARGS_OFFSET(cpu_apic_ids, 3192);
KERNEL_ARGS_OFFSET(cpu_apic_versions, 3448);
KERNEL_ARGS_OFFSET(hpet_physical, 3704);
KERNEL_ARGS_OFFSET(hpet_virtual, 3708);
KERNEL_ARGS_OFFSET(acpi_root, 3716);
KERNEL_ARGS_OFFSET(splash_icons, 3724);
static_assert(sizeof(kernel_args) == 3732);

#undef KERNEL_ARGS_OFFSET

extern kernel_args gKernelArgs;

// Kernel-arguments heap: memory that the kernel still finds after the
// hand-off. A bump allocator over 64 KiB chunks; requests above 32 KiB that
// do not fit the current chunk get a region of their own. Every chunk and
// region is entered into kernel_args_ranges under its kernel address.
// Allocations are only as aligned as the sizes of earlier requests make them.
void* kernel_args_malloc(size_t size);
// null for a null or empty text
char* kernel_args_strdup(const char* text);
// gives back only the most recent chunk allocation; ignores anything else
void kernel_args_free(void* pointer);

// Where the kernel-arguments heap stands, to go back to: what is allocated
// after a mark is forgotten by kernel_args_release_to, its bytes cleared and
// its ranges taken out of kernel_args_ranges. The chunks and regions
// allocated since are the caller's to give back (platform_free_regions_since).
struct kernel_args_mark {
	uint8*		first_free;
	size_t		free;
	uint8*		last;
	uint32		range_count;
	addr_range	ranges[MAX_KERNEL_ARGS_RANGE];
};
void kernel_args_get_mark(kernel_args_mark* mark);
void kernel_args_release_to(const kernel_args_mark* mark);

// An empty record and no chunk, for a new run of the loader in the same
// process (the chunks and regions belong to the firmware).
void kernel_args_reset();

#endif
