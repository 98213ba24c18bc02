/*
 * ACPI root and table lookup. Every table is reached through
 * mmu_map_physical_memory, which records it for the kernel's address space
 * (before the heap exists: later, see acpi_init_before_heap); lengths come
 * from the tables themselves and are bounded before a table is summed or
 * walked.
 *
 * FADT fields read (ACPI 6.5, 5.2.9): PM_TMR_BLK (32-bit I/O port) at 76,
 * PM_TMR_LEN at 91, Flags at 112 (bit 8 TMR_VAL_EXT: a 32-bit timer, bit 20
 * HW_REDUCED_ACPI: none at all), X_PM_TMR_BLK at 208, a generic address:
 * address space (0 memory, 1 I/O) at +0, 64-bit address at +4.
 */
#include "acpi.h"

#include <boot/debug.h>
#include <boot/kernel_args.h>

#include <stdio.h>
#include <string.h>

#include "efi_platform.h"
#include "mmu.h"

namespace {

// Follows the firmware's tables from the configuration table down to one ACPI table asked for by
// signature. acpi_init has to run first: it checks the root pointer, lets root_table choose and
// sum the XSDT or RSDT, and keeps the result in one of these two pointers. acpi_find_table
// searches whichever is set, and hpet_init builds on that search to fill in the timer fields of
// the kernel arguments.
acpi_descriptor_header* sAcpiRsdt = nullptr;
acpi_descriptor_header* sAcpiXsdt = nullptr;
// -1 means not counted yet; the first search fills it in and later searches reuse it, which works
// because only one root is ever stored.
int32 sNumEntries = -1;
bool sInitialized = false;

// Set from acpi_init_before_heap until the next acpi_init: what is reached
// is read in place, and the tables kept are recorded later. Two are kept at
// the entry (the root table and the FADT); a table beyond these few only
// goes without a record, which the loader does not need to reach it.
bool sBeforeHeap = false;
struct UnrecordedTable {
	addr_t	address;
	size_t	size;
};
const int kMaxUnrecordedTables = 4;
UnrecordedTable sUnrecorded[kMaxUnrecordedTables];
int sUnrecordedCount = 0;

EFI_GUID sAcpi20TableGuid = ACPI_20_TABLE_GUID;

// a root table longer than this is taken as broken
const uint32 kMaxRootTableLength = 0x100000;


bool
same_guid(const EFI_GUID& a, const EFI_GUID& b)
{
	return memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}


// The sum wraps modulo 256. An ACPI checksum byte is chosen so that the whole structure adds up to
// 0, so callers compare the result with 0.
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
	if (sBeforeHeap)
		return (acpi_descriptor_header*)address;
	return (acpi_descriptor_header*)mmu_map_physical_memory(address, size, 0);
}


void
release_table(acpi_descriptor_header* table, size_t size)
{
	if (!sBeforeHeap)
		mmu_free(table, size);
}


// A table that stays in use (the root, a table found): before the heap it
// is recorded once acpi_init runs again.
void
keep_table(const acpi_descriptor_header* table, size_t size)
{
	if (!sBeforeHeap || sUnrecordedCount == kMaxUnrecordedTables)
		return;
	sUnrecorded[sUnrecordedCount++] = { (addr_t)table, size };
}


void
record_kept_tables()
{
	sBeforeHeap = false;
	for (int i = 0; i < sUnrecordedCount; i++)
		mmu_map_physical_memory(sUnrecorded[i].address, sUnrecorded[i].size, 0);
	sUnrecordedCount = 0;
}


template<typename Type>
Type
read_field(const acpi_descriptor_header* table, uint32 offset)
{
	Type value;
	memcpy(&value, (const uint8*)table + offset, sizeof(value));
	return value;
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
				release_table(table, ACPI_TABLE_HEADER_SIZE);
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
			release_table(table, ACPI_TABLE_HEADER_SIZE);
			dprintf("acpi: invalid root system description table\n");
			return nullptr;
		}
		dprintf("acpi: rsdt length: %u\n", table->length);
	}

	uint32 length = table->length;
	addr_t address = (addr_t)table;
	release_table(table, ACPI_TABLE_HEADER_SIZE);
	if (length < ACPI_TABLE_HEADER_SIZE || length > kMaxRootTableLength) {
		dprintf("acpi: rsdt failed checksum validation\n");
		return nullptr;
	}
	table = map_table(address, length);
	if (byte_sum(table, length) != 0) {
		dprintf("acpi: rsdt failed checksum validation\n");
		release_table(table, length);
		return nullptr;
	}
	keep_table(table, length);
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

	// one line per entry: to the serial port (a firmware call each) only
	// when someone debugs the boot
	dprintf_detail("acpi: searching %d entries for table '%.4s'\n",
		sNumEntries, signature);

	const uint8* entries = (const uint8*)root + ACPI_TABLE_HEADER_SIZE;
	for (int32 i = 0; i < sNumEntries; i++) {
		Entry address;
		memcpy(&address, entries + i * sizeof(Entry), sizeof(Entry));
		acpi_descriptor_header* header = map_table(address,
			ACPI_TABLE_HEADER_SIZE);
		if (header == nullptr) {
			dprintf_detail("acpi: Looking for '%.4s'. Skipping '%.4s'\n",
				signature, "null");
			continue;
		}

		if (memcmp(header->signature, signature, 4) == 0) {
			dprintf_detail("acpi: Found '%.4s' @ %p\n", signature,
				(void*)(entries + i * sizeof(Entry)));
			uint32 length = header->length;
			release_table(header, ACPI_TABLE_HEADER_SIZE);
			if (length < ACPI_TABLE_HEADER_SIZE)
				return nullptr;
			acpi_descriptor_header* table = map_table(address, length);
			keep_table(table, length);
			return table;
		}

		dprintf_detail("acpi: Looking for '%.4s'. Skipping '%.4s'\n",
			signature, header->signature);
		release_table(header, ACPI_TABLE_HEADER_SIZE);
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
	sBeforeHeap = false;
	sUnrecordedCount = 0;
}


void
acpi_init_before_heap()
{
	if (sInitialized)
		return;
	sBeforeHeap = true;
	acpi_init();
}


void
acpi_init()
{
	if (sInitialized) {
		if (sBeforeHeap)
			record_kept_tables();
		return;
	}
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
	// At most one of the two is set, and it decides the entry width. With neither set, the answer
	// is null.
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
	// The 8-byte base address at offset 44 ends at byte 52, so a shorter table is treated like a
	// missing one.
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


status_code
acpi_pm_timer_from_fadt(const acpi_descriptor_header* fadt,
	acpi_pm_timer* _timer)
{
	const uint32 kTimerBlock = 76;
	const uint32 kTimerLength = 91;
	const uint32 kFlags = 112;
	const uint32 kExtendedTimerBlock = 208;
	const uint32 kGenericAddressSize = 12;
	const uint32 kTimerValueExtended = 1u << 8;
	const uint32 kHardwareReduced = 1u << 20;
	const uint8 kSystemIO = 1;
	// the timer is read as one 32-bit port
	const uint64 kHighestPort = 0xfffc;

	uint32 length = fadt->length;
	if (length < kTimerLength + 1)
		return V_ENTRY_NOT_FOUND;

	// a table of ACPI 1.0 may end before the flags: a 24-bit timer then
	uint32 flags = 0;
	if (length >= kFlags + 4)
		flags = read_field<uint32>(fadt, kFlags);
	if ((flags & kHardwareReduced) != 0)
		return V_ENTRY_NOT_FOUND;

	// The extended block wins where it is given; one in memory space is
	// none the loader reads, and the 32-bit block may still name the port.
	uint64 port = 0;
	if (length >= kExtendedTimerBlock + kGenericAddressSize) {
		uint8 space = read_field<uint8>(fadt, kExtendedTimerBlock);
		uint64 address = read_field<uint64>(fadt, kExtendedTimerBlock + 4);
		if (space == kSystemIO)
			port = address;
	}
	if (port == 0 && read_field<uint8>(fadt, kTimerLength) >= 4)
		port = read_field<uint32>(fadt, kTimerBlock);
	if (port == 0 || port > kHighestPort)
		return V_ENTRY_NOT_FOUND;

	_timer->port = (uint16)port;
	_timer->bits = (flags & kTimerValueExtended) != 0 ? 32 : 24;
	return V_OK;
}


status_code
acpi_find_pm_timer(acpi_pm_timer* _timer)
{
	acpi_descriptor_header* fadt = acpi_find_table("FACP");
	if (fadt == nullptr)
		return V_ENTRY_NOT_FOUND;
	return acpi_pm_timer_from_fadt(fadt, _timer);
}
