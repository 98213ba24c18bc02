/*
 * ACPI: the root pointer from the firmware's configuration table, the root
 * table (XSDT or RSDT) and the tables it lists, found by signature.
 *
 * Layouts used (little-endian): root pointer "RSD PTR " with its checksum
 * over 20 bytes, revision at 15, RSDT address (32-bit) at 16, length at 20,
 * XSDT address (64-bit) at 24, extended checksum over 36 bytes; every table
 * starts with a 36-byte header: signature (4 characters) at 0, length at 4.
 */
#ifndef KAVRO_UEFI_ACPI_H
#define KAVRO_UEFI_ACPI_H

#include <support/status.h>

#define ACPI_TABLE_HEADER_SIZE	36

struct acpi_descriptor_header {
	char	signature[4];
	uint32	length;
	uint8	revision;
	uint8	checksum;
	char	oem_id[6];
	char	oem_table_id[8];
	uint32	oem_revision;
	char	creator_id[4];
	uint32	creator_revision;
} __attribute__((packed));

static_assert(sizeof(acpi_descriptor_header) == ACPI_TABLE_HEADER_SIZE);

struct acpi_rsdp {
	char	signature[8];
	uint8	checksum;
	char	oem_id[6];
	uint8	revision;
	uint32	rsdt_address;
	uint32	length;
	uint64	xsdt_address;
	uint8	extended_checksum;
	uint8	reserved[3];
} __attribute__((packed));

static_assert(sizeof(acpi_rsdp) == 36);

// Finds and validates the root; sets acpi_root. Runs once; a later call only
// records what acpi_init_before_heap's lookups reached (see there).
void acpi_init();
// acpi_init at the loader's entry, before the heap exists: the records that
// mmu_map_physical_memory keeps for the kernel's address space live on the
// heap, so until the next acpi_init the tables are read through the
// firmware's identity map (all the loader itself needs), and that call
// records the ones kept (the root table, the tables found).
void acpi_init_before_heap();
// forgets the root, so that acpi_init looks again (a new run of the loader
// in the same process)
void acpi_reset();
// The table with this signature, reachable over its whole length, or null.
acpi_descriptor_header* acpi_find_table(const char* signature);

// The power-management timer of the FADT ("FACP"): a counter at 3 579 545 Hz
// of 24 bits, or of 32 with the flag TMR_VAL_EXT, read as 32 bits from an
// I/O port.
struct acpi_pm_timer {
	uint16	port;
	uint8	bits;
};

// The timer as this FADT gives it: V_OK, or V_ENTRY_NOT_FOUND when it has
// none the loader can read (hardware-reduced, no I/O port block, a table too
// short to say). The table is read over its header's length, no further.
status_code acpi_pm_timer_from_fadt(const acpi_descriptor_header* fadt,
	acpi_pm_timer* _timer);
// The same from the FADT found through the root; V_ENTRY_NOT_FOUND without
// one.
status_code acpi_find_pm_timer(acpi_pm_timer* _timer);

// High precision event timer: hpet_physical and hpet_virtual, or both 0.
void hpet_init();

#endif
