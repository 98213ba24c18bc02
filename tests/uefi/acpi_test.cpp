// ACPI root and table lookup over tables the test writes into firmware
// pages, and the HPET found through them.
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "acpi.h"
#include "acpi_tables.h"
#include "mmu.h"
#include "test_environment.h"

namespace {

class AcpiTest : public ::testing::Test {
protected:
	AcpiTest()
		:
		fTables(fEnvironment.Firmware())
	{
		serial_init();
		serial_enable();
	}

	~AcpiTest() override
	{
		serial_disable();
	}

	std::string Log()
	{
		std::string log = fEnvironment.Firmware().SerialOutput();
		// The serial path sends each line feed as CR LF. Dropping the CRs lets the expected texts
		// end in a plain "\n".
		std::erase(log, '\r');
		return log;
	}

	bool Logged(const std::string& text) { return Log().find(text)
		!= std::string::npos; }
	// the loader's own log, which has the lookup's lines the serial port
	// gets only with debug output on
	bool InLoaderLog(const std::string& text)
	{
		return std::string(platform_debug_get_log_buffer(nullptr)).find(text)
			!= std::string::npos;
	}

	int Regions()
	{
		int count = 0;
		for (const memory_region* region = mmu_first_region();
				region != nullptr; region = region->next)
			count++;
		return count;
	}

	bool Recorded(uint64_t address)
	{
		for (const memory_region* region = mmu_first_region();
				region != nullptr; region = region->next) {
			if (region->ContainsPhysical(address))
				return true;
		}
		return false;
	}

	uint64_t Hpet() { return fTables.AddTable("HPET",
		AcpiTables::HpetBody(0xfed00000)); }
	uint64_t Facp() { return fTables.AddTable("FACP",
		std::vector<uint8_t>(80, 0)); }

	// Must stay declared ahead of fTables, whose constructor takes this environment's firmware;
	// members are built in declaration order.
	TestEnvironment	fEnvironment{false};
	AcpiTables		fTables;
};

}	// namespace


TEST_F(AcpiTest, RevisionTwoRootPointerLeadsToTheXsdt)
{
	uint64_t facp = Facp();
	uint64_t hpet = Hpet();
	uint64_t pointer = fTables.OfferTables({ facp, hpet });

	acpi_init();
	EXPECT_EQ(gKernelArgs.acpi_root, pointer);
	EXPECT_TRUE(Logged("acpi: found valid XSDT at ")) << Log();

	EXPECT_EQ((uint64_t)(uintptr_t)acpi_find_table("HPET"), hpet);
	EXPECT_TRUE(InLoaderLog("acpi: searching 2 entries for table 'HPET'\n"));
	EXPECT_TRUE(InLoaderLog("acpi: Looking for 'HPET'. Skipping 'FACP'\n"));
	EXPECT_TRUE(InLoaderLog("acpi: Found 'HPET' @ "));
	// one line per entry: not a firmware call each without debug output
	EXPECT_FALSE(Logged("acpi: searching")) << Log();
	EXPECT_FALSE(Logged("acpi: Looking for")) << Log();
	EXPECT_FALSE(Logged("acpi: Found")) << Log();
	EXPECT_EQ((uint64_t)(uintptr_t)acpi_find_table("FACP"), facp);
	EXPECT_EQ(acpi_find_table("APIC"), nullptr);

	// a second call changes nothing
	acpi_init();
	EXPECT_EQ(gKernelArgs.acpi_root, pointer);
}


// A revision 0 pointer has no XSDT; a later one may leave it out (0).
TEST_F(AcpiTest, RsdtServesWithoutAnXsdt)
{
	uint64_t hpet = Hpet();
	// The arguments are the revision, the RSDT and the XSDT address, in that order.
	uint64_t revisionZero = fTables.AddRootPointer(0,
		fTables.AddRoot(false, { Facp(), hpet }), 0);
	uint64_t revisionTwo = fTables.AddRootPointer(2,
		fTables.AddRoot(false, { Facp(), hpet }), 0);

	for (uint64_t pointer : { revisionZero, revisionTwo }) {
		SCOPED_TRACE(pointer == revisionZero ? "revision 0" : "revision 2");
		// Otherwise messages from the first pointer could satisfy the checks on the second.
		fEnvironment.Firmware().ClearSerial();
		FakeFirmware& firmware = fEnvironment.Firmware();
		// The entry lives on the stack of this loop pass, and the system table only borrows it.
		// That is why both fields are cleared below before the pass ends.
		EFI_CONFIGURATION_TABLE entry = { EFI_GUID(ACPI_20_TABLE_GUID),
			(void*)(uintptr_t)pointer };
		firmware.SystemTable()->ConfigurationTable = &entry;
		firmware.SystemTable()->NumberOfTableEntries = 1;

		acpi_init();
		EXPECT_EQ(gKernelArgs.acpi_root, pointer);
		// The table header takes 36 bytes and each RSDT entry 4, so two entries give 36 + 2 * 4 =
		// 44. XSDT entries would take 8 bytes each.
		EXPECT_TRUE(Logged("acpi: rsdt length: 44\n")) << Log();
		EXPECT_TRUE(Logged("acpi: found valid RSDT at ")) << Log();
		EXPECT_EQ((uint64_t)(uintptr_t)acpi_find_table("HPET"), hpet);

		firmware.SystemTable()->ConfigurationTable = nullptr;
		firmware.SystemTable()->NumberOfTableEntries = 0;
		fEnvironment.Restart();
	}
}


// Broken candidates are passed over in the configuration table's order,
// each with its reason, until a sound one is found.
TEST_F(AcpiTest, BrokenCandidatesArePassedOver)
{
	uint64_t hpet = Hpet();
	uint64_t badBasic = fTables.AddRootPointer(0, fTables.AddRoot(false, {}), 0);
	// Offset 8 is the checksum byte over the first 20 bytes of the root pointer.
	AcpiTables::Poke(badBasic + 8, 0x55);
	uint64_t badExtended = fTables.AddRootPointer(2, fTables.AddRoot(false, {}),
		0);
	// Offset 32 holds the extended checksum. It lies beyond the first 20 bytes, so the basic
	// checksum still holds and only the extended check fails.
	AcpiTables::Poke(badExtended + 32, 0x55);
	uint64_t badRoot = fTables.AddRoot(false, { hpet });
	// Offset 9 is the checksum in the table header. The root pointer leading here stays intact, so
	// the failure shows up only at the table.
	AcpiTables::Poke(badRoot + 9, 0x55);
	uint64_t badRootPointer = fTables.AddRootPointer(0, badRoot, 0);
	uint64_t wrongSignature = fTables.AddTable("FACP", {});
	// The same FACP serves as RSDT and XSDT, so one pointer provokes both "invalid" messages
	// checked below.
	uint64_t wrongSignaturePointer = fTables.AddRootPointer(2, wrongSignature,
		wrongSignature);
	uint64_t good = fTables.AddRootPointer(2, 0, fTables.AddRoot(true, { hpet }));

	fEnvironment.Firmware().AddConfigurationTable(EFI_GUID(ACPI_20_TABLE_GUID),
		nullptr);
	for (uint64_t pointer : { badBasic, badExtended, badRootPointer,
			wrongSignaturePointer, good })
		fTables.Offer(pointer);

	acpi_init();
	// The sound pointer is offered last, so it can become the root only after every broken one was
	// rejected.
	EXPECT_EQ(gKernelArgs.acpi_root, good);
	EXPECT_TRUE(Logged("acpi: rsdp failed basic checksum\n"));
	EXPECT_TRUE(Logged("acpi: rsdp failed extended checksum\n"));
	EXPECT_TRUE(Logged("acpi: rsdt failed checksum validation\n"));
	EXPECT_TRUE(Logged("acpi: invalid extended system description table\n"));
	EXPECT_TRUE(Logged("acpi: invalid root system description table\n"));
	EXPECT_EQ((uint64_t)(uintptr_t)acpi_find_table("HPET"), hpet);
}


TEST_F(AcpiTest, EmptyRootTableFindsNothing)
{
	fTables.OfferTables({});
	acpi_init();
	// A root without entries is still a valid root; it is the lookup that reports the emptiness
	// and returns null.
	EXPECT_NE(gKernelArgs.acpi_root, 0u);
	EXPECT_EQ(acpi_find_table("APIC"), nullptr);
	EXPECT_TRUE(Logged("acpi: root system description table is empty\n"));
}


TEST_F(AcpiTest, WithoutTablesThereIsNoRootAndNoHpet)
{
	acpi_init();
	EXPECT_EQ(gKernelArgs.acpi_root, 0u);
	EXPECT_EQ(acpi_find_table("HPET"), nullptr);
	hpet_init();
	EXPECT_EQ(gKernelArgs.hpet_physical, 0u);
	EXPECT_EQ(gKernelArgs.hpet_virtual.Get(), 0u);
}


TEST_F(AcpiTest, HpetIsRecordedForTheKernel)
{
	fTables.OfferTables({ Facp(), Hpet() });
	// Has to precede hpet_init(), which finds its table through the root recorded here.
	acpi_init();
	hpet_init();
	EXPECT_EQ(gKernelArgs.hpet_physical, 0xfed00000u);
	EXPECT_EQ(gKernelArgs.hpet_virtual.Get(), 0xfed00000u);
	// a region, so that the hand-off can give it a kernel address
	uint64 kernelAddress = 0;
	// The address lies 0x10 past the base, so the translation has to match a range and not just
	// the recorded start.
	EXPECT_EQ(platform_bootloader_address_to_kernel_address(
		(void*)(uintptr_t)0xfed00010, &kernelAddress), V_OK);
	EXPECT_NE(kernelAddress, 0u);
}


// At the entry the heap that mmu_map_physical_memory keeps its records on
// is not there yet: the tables are read in place, and the next acpi_init
// records the ones kept (the root table and the table found), not the
// headers looked at on the way.
TEST_F(AcpiTest, TablesFoundBeforeTheHeapAreRecordedLater)
{
	uint64_t hpet = Hpet();
	uint64_t facp = Facp();
	uint64_t pointer = fTables.OfferTables({ hpet, facp });
	uint64_t xsdt;
	memcpy(&xsdt, (const uint8_t*)(uintptr_t)pointer + 24, sizeof(xsdt));

	acpi_init_before_heap();
	EXPECT_EQ(gKernelArgs.acpi_root, pointer);
	EXPECT_EQ((uint64_t)(uintptr_t)acpi_find_table("FACP"), facp);
	EXPECT_EQ(mmu_first_region(), nullptr);
	EXPECT_FALSE(Logged("no memory to record it")) << Log();

	fEnvironment.Firmware().ClearSerial();
	acpi_init();
	EXPECT_EQ(Regions(), 2);
	EXPECT_TRUE(Recorded(xsdt));
	EXPECT_TRUE(Recorded(facp));
	// the root is not looked for again
	EXPECT_EQ(Log(), "");
	EXPECT_EQ(gKernelArgs.acpi_root, pointer);

	// from now on what is reached is recorded at once: the header passed
	// over and the table found
	EXPECT_EQ((uint64_t)(uintptr_t)acpi_find_table("HPET"), hpet);
	EXPECT_EQ(Regions(), 4);
}


// The FADT's power-management timer: the extended block where it is an I/O
// port, else the 32-bit one; 32 bits with TMR_VAL_EXT; none on a
// hardware-reduced machine, or where the table ends before the fields.
TEST_F(AcpiTest, PmTimerFromTheFadt)
{
	struct Case {
		const char*		name;
		AcpiTables::Fadt fadt;
		status_code		status;
		uint16_t		port;
		uint8_t			bits;
	};
	const uint32_t kExtended = 1u << 8;
	const uint32_t kReduced = 1u << 20;
	auto fadt = [](uint32_t block, uint8_t length, uint32_t flags,
			uint8_t space, uint64_t extended, uint32_t size) {
		AcpiTables::Fadt fadt;
		fadt.timerBlock = block;
		fadt.timerLength = length;
		fadt.flags = flags;
		fadt.extendedSpace = space;
		fadt.extendedBlock = extended;
		fadt.length = size;
		return fadt;
	};
	const Case cases[] = {
		{ "q35: both blocks", fadt(0x608, 4, 0, 1, 0x608, 276), V_OK, 0x608,
			24 },
		{ "i440fx, 32-bit timer", fadt(0xb008, 4, kExtended, 1, 0xb008, 276),
			V_OK, 0xb008, 32 },
		{ "the extended block wins", fadt(0x408, 4, 0, 1, 0x1808, 276), V_OK,
			0x1808, 24 },
		{ "extended block in memory space", fadt(0x408, 4, 0, 0, 0xfed00000,
			276), V_OK, 0x408, 24 },
		{ "no extended block", fadt(0x408, 4, 0, 1, 0, 276), V_OK, 0x408,
			24 },
		{ "ACPI 1.0 table", fadt(0x408, 4, kExtended, 1, 0x1808, 116), V_OK,
			0x408, 32 },
		{ "ends before the flags", fadt(0x408, 4, kExtended, 1, 0, 100),
			V_OK, 0x408, 24 },
		{ "ends before PM_TMR_LEN", fadt(0x408, 4, 0, 1, 0, 91),
			V_ENTRY_NOT_FOUND, 0, 0 },
		{ "the extended block cut off", fadt(0, 4, 0, 1, 0x1808, 216),
			V_ENTRY_NOT_FOUND, 0, 0 },
		{ "no block at all", fadt(0, 4, 0, 1, 0, 276), V_ENTRY_NOT_FOUND, 0,
			0 },
		{ "PM_TMR_LEN 0", fadt(0x408, 0, 0, 1, 0, 276), V_ENTRY_NOT_FOUND, 0,
			0 },
		{ "hardware-reduced", fadt(0x608, 4, kReduced, 1, 0x608, 276),
			V_ENTRY_NOT_FOUND, 0, 0 },
		{ "memory space only", fadt(0, 4, 0, 0, 0xfed00000, 276),
			V_ENTRY_NOT_FOUND, 0, 0 },
		{ "port beyond the I/O space", fadt(0x608, 4, 0, 1, 0x10008, 276),
			V_ENTRY_NOT_FOUND, 0, 0 },
		{ "legacy port beyond it", fadt(0xfffe, 4, 0, 1, 0, 276),
			V_ENTRY_NOT_FOUND, 0, 0 },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		uint64_t table = fTables.AddTable("FACP",
			AcpiTables::FadtBody(test.fadt));
		acpi_pm_timer timer = {};
		EXPECT_EQ(acpi_pm_timer_from_fadt(
			(const acpi_descriptor_header*)(uintptr_t)table, &timer),
			test.status);
		if (test.status == V_OK) {
			EXPECT_EQ(timer.port, test.port);
			EXPECT_EQ(timer.bits, test.bits);
		}
	}

	// through the root
	fTables.OfferTables({ Hpet(), fTables.AddTable("FACP",
		AcpiTables::FadtBody(AcpiTables::Fadt())) });
	acpi_init();
	acpi_pm_timer timer = {};
	EXPECT_EQ(acpi_find_pm_timer(&timer), V_OK);
	EXPECT_EQ(timer.port, 0x608);
	EXPECT_EQ(timer.bits, 24);
}
