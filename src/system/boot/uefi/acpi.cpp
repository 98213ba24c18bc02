/*
 * ACPI root and table lookup. Every table is reached through
 * mmu_map_physical_memory, which records it for the kernel's address space;
 * lengths come from the tables themselves and are bounded before a table is
 * summed or walked.
 */
#include "acpi.h"

#include <boot/kernel_args.h>

#include <stdio.h>
#include <string.h>

#include "efi_platform.h"
#include "mmu.h"

namespace {

acpi_descriptor_header* sAcpiRsdt = nullptr;
acpi_descriptor_header* sAcpiXsdt = nullptr;
int32 sNumEntries = -1;
bool sInitialized = false;

EFI_GUID sAcpi20TableGuid = ACPI_20_TABLE_GUID;

// a root table longer than this is taken as broken
const uint32 kMaxRootTableLength = 0x100000;


bool
same_guid(const EFI_GUID& a, const EFI_GUID& b)
{
	return memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}


uint8
byte_sum(const void* data, uint32 length)
{
	const uint8* bytes = (const uint8*)data;
	uint8 sum = 0;
	for (uint32 i = 0; i < length; i++)
		sum += bytes[i];
	return sum;
}


acpi_descriptor_header*
map_table(addr_t address, size_t size)
{
	if (address == 0)
		return nullptr;
	return (acpi_descriptor_header*)mmu_map_physical_memory(address, size, 0);
}


// The candidate root table of a valid root pointer: the XSDT when there is
// one, else the RSDT, reached over its whole length and summed.
acpi_descriptor_header*
root_table(const acpi_rsdp* rsdp, bool* _extended)
{
	acpi_descriptor_header* table = nullptr;
	*_extended = false;

	if (rsdp->revision != 0 && rsdp->xsdt_address != 0) {
		table = map_table(rsdp->xsdt_address, ACPI_TABLE_HEADER_SIZE);
		if (table != nullptr && memcmp(table->signature, "XSDT", 4) == 0)
			*_extended = true;
		else {
			if (table != nullptr)
				mmu_free(table, ACPI_TABLE_HEADER_SIZE);
			dprintf("acpi: invalid extended system description table\n");
			table = nullptr;
		}
	}

	if (table == nullptr) {
		table = map_table(rsdp->rsdt_address, ACPI_TABLE_HEADER_SIZE);
		if (table == nullptr) {
			dprintf("acpi: couldn't map rsdt header\n");
			return nullptr;
		}
		if (memcmp(table->signature, "RSDT", 4) != 0) {
			mmu_free(table, ACPI_TABLE_HEADER_SIZE);
			dprintf("acpi: invalid root system description table\n");
			return nullptr;
		}
		dprintf("acpi: rsdt length: %u\n", table->length);
	}

	uint32 length = table->length;
	addr_t address = (addr_t)table;
	mmu_free(table, ACPI_TABLE_HEADER_SIZE);
	if (length < ACPI_TABLE_HEADER_SIZE || length > kMaxRootTableLength) {
		dprintf("acpi: rsdt failed checksum validation\n");
		return nullptr;
	}
	table = map_table(address, length);
	if (byte_sum(table, length) != 0) {
		dprintf("acpi: rsdt failed checksum validation\n");
		mmu_free(table, length);
		return nullptr;
	}
	return table;
}


template<typename Entry>
acpi_descriptor_header*
acpi_find_table_generic(const char* signature, acpi_descriptor_header* root)
{
	if (sNumEntries == -1) {
		sNumEntries = (root->length - ACPI_TABLE_HEADER_SIZE)
			/ sizeof(Entry);
	}
	if (sNumEntries <= 0) {
		dprintf("acpi: root system description table is empty\n");
		return nullptr;
	}

	dprintf("acpi: searching %d entries for table '%.4s'\n", sNumEntries,
		signature);

	const uint8* entries = (const uint8*)root + ACPI_TABLE_HEADER_SIZE;
	for (int32 i = 0; i < sNumEntries; i++) {
		Entry address;
		memcpy(&address, entries + i * sizeof(Entry), sizeof(Entry));
		acpi_descriptor_header* header = map_table(address,
			ACPI_TABLE_HEADER_SIZE);
		if (header == nullptr) {
			dprintf("acpi: Looking for '%.4s'. Skipping '%.4s'\n", signature,
				"null");
			continue;
		}

		if (memcmp(header->signature, signature, 4) == 0) {
			dprintf("acpi: Found '%.4s' @ %p\n", signature,
				(void*)(entries + i * sizeof(Entry)));
			uint32 length = header->length;
			mmu_free(header, ACPI_TABLE_HEADER_SIZE);
			if (length < ACPI_TABLE_HEADER_SIZE)
				return nullptr;
			return map_table(address, length);
		}

		dprintf("acpi: Looking for '%.4s'. Skipping '%.4s'\n", signature,
			header->signature);
		mmu_free(header, ACPI_TABLE_HEADER_SIZE);
	}
	return nullptr;
}

}	// namespace


void
acpi_reset()
{
	sAcpiRsdt = nullptr;
	sAcpiXsdt = nullptr;
	sNumEntries = -1;
	sInitialized = false;
}


void
acpi_init()
{
	if (sInitialized)
		return;
	sInitialized = true;

	for (UINTN i = 0; i < kSystemTable->NumberOfTableEntries; i++) {
		EFI_CONFIGURATION_TABLE& entry = kSystemTable->ConfigurationTable[i];
		if (!same_guid(entry.VendorGuid, sAcpi20TableGuid))
			continue;

		const acpi_rsdp* rsdp = (const acpi_rsdp*)entry.VendorTable;
		if (rsdp == nullptr)
			continue;
		if (memcmp(rsdp->signature, "RSD PTR ", 8) == 0)
			dprintf("acpi_init: found ACPI RSDP signature at %p\n", rsdp);

		if (byte_sum(rsdp, 20) != 0) {
			dprintf("acpi: rsdp failed basic checksum\n");
			continue;
		}
		if (rsdp->revision != 0 && byte_sum(rsdp, 36) != 0) {
			dprintf("acpi: rsdp failed extended checksum\n");
			continue;
		}

		dprintf("acpi: found rsdp at %p oem id: %.6s, rev %d\n", rsdp,
			rsdp->oem_id, rsdp->revision);
		dprintf("acpi: rsdp points to rsdt at 0x%x\n", rsdp->rsdt_address);

		bool extended;
		acpi_descriptor_header* root = root_table(rsdp, &extended);
		if (root == nullptr)
			continue;

		if (extended)
			sAcpiXsdt = root;
		else
			sAcpiRsdt = root;
		dprintf("acpi: found valid %s at %p\n", extended ? "XSDT" : "RSDT",
			root);
		gKernelArgs.acpi_root = (addr_t)rsdp;
		return;
	}
}


acpi_descriptor_header*
acpi_find_table(const char* signature)
{
	if (sAcpiRsdt != nullptr)
		return acpi_find_table_generic<uint32>(signature, sAcpiRsdt);
	if (sAcpiXsdt != nullptr)
		return acpi_find_table_generic<uint64>(signature, sAcpiXsdt);
	return nullptr;
}


void
hpet_init()
{
	const uint32 kBaseAddressOffset = 44;
	acpi_descriptor_header* hpet = acpi_find_table("HPET");
	if (hpet == nullptr || hpet->length < kBaseAddressOffset + 8) {
		gKernelArgs.hpet_physical = 0;
		gKernelArgs.hpet_virtual = 0;
		return;
	}

	uint64 base;
	memcpy(&base, (const uint8*)hpet + kBaseAddressOffset, sizeof(base));
	gKernelArgs.hpet_physical = (uint32)base;
	gKernelArgs.hpet_virtual = (void*)mmu_map_physical_memory(
		gKernelArgs.hpet_physical, 4096, 0);
}
