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

#include <support/types.h>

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

// Finds and validates the root; sets acpi_root. Runs once; later calls do
// nothing.
void acpi_init();
// forgets the root, so that acpi_init looks again (a new run of the loader
// in the same process)
void acpi_reset();
// The table with this signature, reachable over its whole length, or null.
acpi_descriptor_header* acpi_find_table(const char* signature);

// High precision event timer: hpet_physical and hpet_virtual, or both 0.
void hpet_init();

#endif
