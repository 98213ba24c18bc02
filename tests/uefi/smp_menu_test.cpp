// The processor entries of the safe-mode menu, by what the machine offers.
#include <boot/kernel_args.h>
#include <boot/menu.h>
#include <boot/platform.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpi_tables.h"
#include "fake_cpu.h"
#include "smp.h"
#include "test_environment.h"

namespace {

// Returns the labels in menu order, so one comparison checks which entries exist, their order and
// that nothing else was added.
std::vector<std::string>
labels(Menu& menu)
{
	std::vector<std::string> result;
	for (int32 i = 0; i < menu.CountItems(); i++)
		result.push_back(menu.ItemAt(i)->Label());
	return result;
}

}	// namespace


// The x2APIC and the SMEP and SMAP entries need a local APIC address as well as their CPUID bits:
// the first case reports both features but has apic 0 and expects an empty menu. The I/O APIC
// entry follows its own address, and the SMP entry is expected for 2 and 4 processors but not for
// 1.
TEST(SmpMenuTest, EntriesFollowWhatTheMachineHas)
{
	struct Case {
		const char*		name;
		uint32			ioApic;
		uint32			apic;
		uint32			leaf1Ecx;
		// Highest CPUID leaf the processor reports. With 6, the SMEP bit set in leaf 7 has to be
		// ignored; with 7, the same bit yields the entry.
		uint32			maxLeaf;
		// Bit 7 is SMEP and bit 20 is SMAP; either one alone is enough for the shared entry.
		uint32			leaf7Ebx;
		uint32			cpus;
		std::vector<std::string> labels;
	};
	const Case cases[] = {
		{ "nothing", 0, 0, 1 << 21, 7, 1 << 7, 1, {} },
		{ "everything", 0xfec00000, 0xfee00000, 1 << 21, 7, 1 << 20, 4,
			{ "Disable IO-APIC", "Disable local APIC", "Disable X2APIC",
				"Disable SMEP and SMAP", "Disable SMP" } },
		{ "an I/O APIC alone", 0xfec00000, 0, 1 << 21, 7, 1 << 7, 1,
			{ "Disable IO-APIC" } },
		{ "SMEP without leaf 7", 0, 0xfee00000, 0, 6, 1 << 7, 1,
			{ "Disable local APIC" } },
		{ "SMEP with leaf 7", 0, 0xfee00000, 0, 7, 1 << 7, 2,
			{ "Disable local APIC", "Disable SMEP and SMAP", "Disable SMP" } },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		TestEnvironment environment(false);
		fake_cpu::SetCpuid(0, 0, test.maxLeaf, 0, 0, 0);
		// ECX bit 21 is x2APIC. EDX bit 9, the on-chip local APIC, is set in every case, so the
		// apic field decides.
		fake_cpu::SetCpuid(1, 0, 0, 0, test.leaf1Ecx, 1 << 9);
		fake_cpu::SetCpuid(7, 0, 0, test.leaf7Ebx, 0, 0);
		gKernelArgs.ioapic_physical = test.ioApic;
		gKernelArgs.apic_physical = test.apic;
		gKernelArgs.cpu_count = test.cpus;

		Menu menu(MENU_SAFE_MODE, "Safe mode options");
		smp_add_safemode_menus(&menu);
		EXPECT_EQ(labels(menu), test.labels);
		for (int32 i = 0; i < menu.CountItems(); i++) {
			MenuItem* item = menu.ItemAt(i);
			EXPECT_EQ(item->Type(), MENU_ITEM_CHECKBOX);
			EXPECT_FALSE(item->IsMarked());
			EXPECT_NE(item->HelpText(), nullptr);
		}
	}
}


TEST(SmpMenuTest, ItemsCarryTheirSettingsKeysAndHelp)
{
	TestEnvironment environment(false);
	fake_cpu::SetCpuid(0, 0, 7, 0, 0, 0);
	fake_cpu::SetCpuid(1, 0, 0, 0, 1 << 21, 1 << 9);
	fake_cpu::SetCpuid(7, 0, 0, 1 << 7, 0, 0);
	gKernelArgs.ioapic_physical = 0xfec00000;
	gKernelArgs.apic_physical = 0xfee00000;
	gKernelArgs.cpu_count = 2;

	Menu menu(MENU_SAFE_MODE);
	smp_add_safemode_menus(&menu);
	const std::vector<std::pair<std::string, std::string>> expected = {
		{ "disable_ioapic", "Disables using the IO APIC for interrupt routing, "
			"forcing the use of the legacy PIC instead." },
		{ "disable_apic", "Disables using the local APIC, also disables SMP." },
		{ "disable_x2apic", "Disables using X2APIC." },
		{ "disable_smep_smap", "Disables using SMEP and SMAP." },
		{ "disable_smp", "Disables all but one CPU core." },
	};
	// Stops here when the count differs, since the loop below asks for an item at every expected
	// index.
	ASSERT_EQ(menu.CountItems(), (int32)expected.size());
	for (size_t i = 0; i < expected.size(); i++) {
		MenuItem* item = menu.ItemAt(i);
		// The item's data is the settings key as a C string; smp_init_other_cpus obeys disable_smp
		// and disable_apic under these same names.
		EXPECT_STREQ((const char*)item->Data(), expected[i].first.c_str());
		EXPECT_STREQ(item->HelpText(), expected[i].second.c_str());
	}
}


// The platform finds the processors itself for the safe-mode menu; the main
// menu gets the video mode entry and no processor entries.
TEST(SmpMenuTest, PlatformOffersTheEntriesInTheSafeModeMenu)
{
	TestEnvironment environment(false);
	EFI_PHYSICAL_ADDRESS apic;
	ASSERT_EQ(environment.Firmware().BootServices()->AllocatePages(
		AllocateAnyPages, EfiLoaderData, 1, &apic), (EFI_STATUS)EFI_SUCCESS);
	AcpiTables tables(environment.Firmware());
	uint64_t madt = tables.AddTable("APIC", AcpiTables::MadtBody(apic,
		{ AcpiTables::Processor(0), AcpiTables::Processor(1),
			AcpiTables::IoApic(0xfec00000) }));
	tables.OfferTables({ madt });

	Menu main(MENU_MAIN);
	platform_add_menus(&main);
	EXPECT_EQ(labels(main), (std::vector<std::string>{ "Select video mode" }));

	Menu safeMode(MENU_SAFE_MODE, "Safe mode options");
	platform_add_menus(&safeMode);
	// The two enabled processors give the SMP entry. The test sets no CPUID leaves, so the absence
	// of the X2APIC and SMEP entries rests on what the simulated processor reports by default.
	EXPECT_EQ(labels(safeMode), (std::vector<std::string>{ "Disable IO-APIC",
		"Disable local APIC", "Disable SMP" }));
}
