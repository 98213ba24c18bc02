/*
 * ACPI tables for the platform tests, written into firmware pages of the
 * substitute: a root pointer, an RSDT or XSDT and the tables they list,
 * with their checksums (or broken ones), offered in the configuration table
 * under the ACPI 2.0 GUID.
 */
#ifndef KAVRO_TESTS_ACPI_TABLES_H
#define KAVRO_TESTS_ACPI_TABLES_H

#include <stdint.h>

#include <string>
#include <vector>

class FakeFirmware;

class AcpiTables {
public:
	struct MadtEntry {
		uint8_t		type;
		uint8_t		length;
		uint8_t		apicId;			// type 0
		uint32_t	flags;			// type 0: bit 0 enabled
		uint32_t	address;		// type 1
		// bytes written, when fewer than the length claims (0: length)
		uint8_t		written = 0;
	};

	// the FADT's power-management timer fields (offsets from the table's
	// start: PM_TMR_BLK 76, PM_TMR_LEN 91, flags 112, X_PM_TMR_BLK 208)
	struct Fadt {
		uint32_t	timerBlock = 0x608;
		uint8_t		timerLength = 4;
		uint32_t	flags = 0;			// bit 8 TMR_VAL_EXT, 20 HW_REDUCED
		uint8_t		extendedSpace = 1;	// 0 memory, 1 I/O
		uint64_t	extendedBlock = 0x608;
		uint32_t	length = 276;		// the whole table's (ACPI 6)
	};

	explicit AcpiTables(FakeFirmware& firmware);

	// a table of the signature with this body behind its 36-byte header
	uint64_t AddTable(const char* signature, const std::vector<uint8_t>& body);
	// a root table (extended: XSDT of 64-bit entries, else RSDT)
	uint64_t AddRoot(bool extended, const std::vector<uint64_t>& tables);
	uint64_t AddRootPointer(uint8_t revision, uint64_t rsdt, uint64_t xsdt);
	void Offer(uint64_t rootPointer);

	// everything at once: a revision 2 pointer to an XSDT (and an RSDT) of
	// the given tables
	uint64_t OfferTables(const std::vector<uint64_t>& tables);

	static std::vector<uint8_t> MadtBody(uint32_t localApic,
		const std::vector<MadtEntry>& entries);
	static MadtEntry Processor(uint8_t apicId, bool enabled = true);
	static MadtEntry IoApic(uint32_t address);
	static std::vector<uint8_t> HpetBody(uint64_t base);
	static std::vector<uint8_t> FadtBody(const Fadt& fadt);

	// a byte of any table, e.g. to break a checksum
	static void Poke(uint64_t address, uint8_t value);

private:
	uint8_t* _Allocate(size_t size);

	FakeFirmware&	fFirmware;
	uint8_t*		fNext = nullptr;
	size_t			fLeft = 0;
};

#endif
