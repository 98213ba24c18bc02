/*
 * Writes ACPI tables byte by byte into pages of the fake firmware and passes them around as plain
 * addresses. The body builders make what follows the common header and AddTable adds that header
 * and the checksum. A root table and the root pointer hold addresses of what was built before
 * them, so the order is tables, root, pointer, Offer. Blocks are cut in turn from the page run
 * that fNext and fLeft describe.
 */
#include "acpi_tables.h"

#include <efi.h>
#include <string.h>

#include "fake_firmware.h"

namespace {

const size_t kHeaderSize = 36;

void
set_checksum(uint8_t* data, size_t length, size_t checksumOffset)
{
	// The old checksum must not enter the sum. Afterwards the bytes add up to 0 modulo 256: a sum
	// of 0xf0 stores 0x10.
	data[checksumOffset] = 0;
	uint8_t sum = 0;
	for (size_t i = 0; i < length; i++)
		sum += data[i];
	data[checksumOffset] = (uint8_t)-sum;
}

}	// namespace


AcpiTables::AcpiTables(FakeFirmware& firmware)
	:
	fFirmware(firmware)
{
}


uint8_t*
AcpiTables::_Allocate(size_t size)
{
	// Multiples of 16 keep the next block aligned, which a root pointer needs to be found: 36
	// bytes take 48.
	size = (size + 15) & ~(size_t)15;
	if (size > fLeft) {
		// Four pages more than needed serve later tables; what was left of the previous run is
		// given up.
		size_t pages = (size + 4095) / 4096 + 4;
		EFI_PHYSICAL_ADDRESS address;
		if (fFirmware.BootServices()->AllocatePages(AllocateAnyPages,
				EfiACPIReclaimMemory, pages, &address) != EFI_SUCCESS)
			return nullptr;
		fNext = (uint8_t*)(uintptr_t)address;
		fLeft = pages * 4096;
		// Header fields that AddTable and AddRootPointer do not write rely on this zero fill.
		memset(fNext, 0, fLeft);
	}
	uint8_t* block = fNext;
	fNext += size;
	fLeft -= size;
	return block;
}


uint64_t
AcpiTables::AddTable(const char* signature, const std::vector<uint8_t>& body)
{
	size_t length = kHeaderSize + body.size();
	uint8_t* table = _Allocate(length);
	memcpy(table, signature, 4);
	uint32_t length32 = length;
	memcpy(table + 4, &length32, 4);
	table[8] = 1;
	memcpy(table + 10, "KAVRO ", 6);
	if (!body.empty())
		memcpy(table + kHeaderSize, body.data(), body.size());
	// Last, because it covers the header and the body.
	set_checksum(table, length, 9);
	return (uintptr_t)table;
}


uint64_t
AcpiTables::AddRoot(bool extended, const std::vector<uint64_t>& tables)
{
	std::vector<uint8_t> body;
	for (uint64_t table : tables) {
		size_t width = extended ? 8 : 4;
		// Low byte first. An RSDT entry keeps just the low 32 bits of the address.
		for (size_t i = 0; i < width; i++)
			body.push_back((uint8_t)(table >> (8 * i)));
	}
	return AddTable(extended ? "XSDT" : "RSDT", body);
}


uint64_t
AcpiTables::AddRootPointer(uint8_t revision, uint64_t rsdt, uint64_t xsdt)
{
	uint8_t* pointer = _Allocate(36);
	memcpy(pointer, "RSD PTR ", 8);
	memcpy(pointer + 9, "KAVRO ", 6);
	pointer[15] = revision;
	uint32_t rsdt32 = rsdt;
	memcpy(pointer + 16, &rsdt32, 4);
	uint32_t length = 36;
	memcpy(pointer + 20, &length, 4);
	memcpy(pointer + 24, &xsdt, 8);
	// The first sum covers 20 bytes, the second all 36 including the first checksum, so this order
	// matters.
	set_checksum(pointer, 20, 8);
	set_checksum(pointer, 36, 32);
	return (uintptr_t)pointer;
}


void
AcpiTables::Offer(uint64_t rootPointer)
{
	EFI_GUID guid = ACPI_20_TABLE_GUID;
	fFirmware.AddConfigurationTable(guid, (void*)(uintptr_t)rootPointer);
}


uint64_t
AcpiTables::OfferTables(const std::vector<uint64_t>& tables)
{
	uint64_t pointer = AddRootPointer(2, AddRoot(false, tables),
		AddRoot(true, tables));
	Offer(pointer);
	return pointer;
}


std::vector<uint8_t>
AcpiTables::MadtBody(uint32_t localApic, const std::vector<MadtEntry>& entries)
{
	std::vector<uint8_t> body(8, 0);
	memcpy(body.data(), &localApic, 4);
	body[4] = 1;		// flags: PC-AT compatible
	for (const MadtEntry& entry : entries) {
		// Type and length are always written, even when the claimed length is 0 or 1.
		std::vector<uint8_t> bytes(entry.length < 2 ? 2 : entry.length, 0);
		bytes[0] = entry.type;
		bytes[1] = entry.length;
		if (entry.type == 0 && bytes.size() >= 8) {
			bytes[2] = entry.apicId;
			bytes[3] = entry.apicId;
			memcpy(&bytes[4], &entry.flags, 4);
		} else if (entry.type == 1 && bytes.size() >= 8) {
			memcpy(&bytes[4], &entry.address, 4);
		}
		// The length byte keeps its claim: length 8 with written 4 gives a truncated entry.
		if (entry.written != 0 && entry.written < bytes.size())
			bytes.resize(entry.written);
		body.insert(body.end(), bytes.begin(), bytes.end());
	}
	return body;
}


AcpiTables::MadtEntry
AcpiTables::Processor(uint8_t apicId, bool enabled)
{
	return { 0, 8, apicId, enabled ? 1u : 0u, 0 };
}


AcpiTables::MadtEntry
AcpiTables::IoApic(uint32_t address)
{
	return { 1, 12, 0, 0, address };
}


std::vector<uint8_t>
AcpiTables::HpetBody(uint64_t base)
{
	// event timer block id, then the base address structure (address space,
	// bit width, bit offset, access size, address)
	std::vector<uint8_t> body(20, 0);
	body[0] = 0x01;
	body[1] = 0xa2;
	body[2] = 0x86;
	body[3] = 0x80;
	memcpy(&body[8], &base, 8);
	return body;
}


void
AcpiTables::Poke(uint64_t address, uint8_t value)
{
	*(uint8_t*)(uintptr_t)address = value;
}


std::vector<uint8_t>
AcpiTables::FadtBody(const Fadt& fadt)
{
	// the fields at their offsets in a whole table, cut to its length
	std::vector<uint8_t> table(276, 0);
	memcpy(&table[76], &fadt.timerBlock, 4);
	table[91] = fadt.timerLength;
	memcpy(&table[112], &fadt.flags, 4);
	table[208] = fadt.extendedSpace;
	table[209] = 32;
	table[211] = 3;		// access size: 32 bits
	memcpy(&table[212], &fadt.extendedBlock, 8);
	// Offsets above count from the table's start, so the header's 36 bytes are dropped again:
	// length 276 gives a 240-byte body. The length must be at least 36.
	table.resize(fadt.length);
	return std::vector<uint8_t>(table.begin() + kHeaderSize, table.end());
}
