// ACPI root and table lookup over tables the test writes into firmware
// pages, and the HPET found through them.
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <gtest/gtest.h>

#include <string>

#include "acpi.h"
#include "acpi_tables.h"
#include "test_environment.h"

namespace {

// Serial output is the tests' view of what the loader decided: it is switched on before each test
// body and searched through Logged(). The destructor body runs before the members are destroyed,
// so serial goes off while the substitute firmware still exists.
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
	// FACP is listed ahead of HPET, so the search for HPET has to step over one entry and log the
	// skip.
	uint64_t pointer = fTables.OfferTables({ facp, hpet });

	acpi_init();
	EXPECT_EQ(gKernelArgs.acpi_root, pointer);
	EXPECT_TRUE(Logged("acpi: found valid XSDT at ")) << Log();

	EXPECT_EQ((uint64_t)(uintptr_t)acpi_find_table("HPET"), hpet);
	EXPECT_TRUE(Logged("acpi: searching 2 entries for table 'HPET'\n"));
	EXPECT_TRUE(Logged("acpi: Looking for 'HPET'. Skipping 'FACP'\n"));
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
