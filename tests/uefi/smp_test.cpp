// Processors from the MADT, their stacks and the APIC timer, and their
// start-up: the low pages obtained from the firmware and the bounded wait.
// The local APIC is a page of firmware memory; "processors" arrive through
// the simulated processor's pause hook, which runs the start-up program's
// side for the processors a STARTUP was sent to.
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/loader.h>
#include <boot/platform.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "acpi.h"
#include "acpi_tables.h"
#include "cpu.h"
#include "fake_cpu.h"
#include "fake_processors.h"
#include "mmu.h"
#include "smp.h"
#include "test_environment.h"

namespace {

// Byte offsets into the local APIC page. A command's low half holds the vector in bits 0-7 and the
// delivery mode in bits 8-10; the high half holds the destination APIC id in its top byte.
const uint32_t kCommandLow = 0x300;
const uint32_t kCommandHigh = 0x310;
const uint32_t kTimerVector = 0x320;
const uint32_t kTimerDivide = 0x3e0;
const uint32_t kIoApic = 0xfec00000;

using Entries = std::vector<AcpiTables::MadtEntry>;


class SmpTest : public ::testing::Test {
protected:
	SmpTest()
	{
		serial_init();
		serial_enable();
		EFI_PHYSICAL_ADDRESS page;
		EXPECT_EQ(fEnvironment.Firmware().BootServices()->AllocatePages(
			AllocateAnyPages, EfiLoaderData, 1, &page),
			(EFI_STATUS)EFI_SUCCESS);
		// The address must fit in 32 bits, because OfferMadt passes it to the MADT body as a
		// uint32_t.
		fApic = (uint8_t*)(uintptr_t)page;
		// A register that nothing has written reads as 0; OneProcessorWritesNothingToLowMemory
		// relies on this to show that no command was sent.
		memset(fApic, 0, 4096);
	}

	~SmpTest() override
	{
		FakeFirmware& firmware = fEnvironment.Firmware();
		// The system table points at fConfiguration, a member that is destroyed before
		// fEnvironment, so the pointer is taken back first.
		firmware.SystemTable()->ConfigurationTable = nullptr;
		firmware.SystemTable()->NumberOfTableEntries = 0;
		serial_disable();
	}

	// the only ACPI tables: a MADT with these entries
	void OfferMadt(const Entries& entries)
	{
		AcpiTables tables(fEnvironment.Firmware());
		uint64_t madt = tables.AddTable("APIC", AcpiTables::MadtBody(
			(uint32_t)(uintptr_t)fApic, entries));
		uint64_t pointer = tables.AddRootPointer(2, 0,
			tables.AddRoot(true, { madt }));
		// Kept in a member because the system table stores its address, which has to stay valid
		// after this method returns.
		fConfiguration = { EFI_GUID(ACPI_20_TABLE_GUID),
			(void*)(uintptr_t)pointer };
		FakeFirmware& firmware = fEnvironment.Firmware();
		firmware.SystemTable()->ConfigurationTable = &fConfiguration;
		firmware.SystemTable()->NumberOfTableEntries = 1;
		// Runs last, once the system table leads to the new root pointer.
		acpi_init();
	}

	// as the hand-off starts: a calibrated clock, one processor until the
	// MADT says more
	void FindProcessors(const Entries& entries)
	{
		cpu_init();
		OfferMadt(entries);
		// Must follow OfferMadt: the processors and the interrupt controller addresses come from
		// the MADT published there.
		smp_init();
	}

	uint32_t ApicRegister(uint32_t offset)
	{
		uint32_t value;
		memcpy(&value, fApic + offset, sizeof(value));
		return value;
	}

	std::vector<uint32_t> ApicIds()
	{
		// Takes just the first cpu_count ids; slots beyond the count are not part of the result.
		return std::vector<uint32_t>(gKernelArgs.cpu_apic_ids,
			gKernelArgs.cpu_apic_ids + gKernelArgs.cpu_count);
	}

	// the loader's log: the lines of detail reach the serial port only with
	// debug output
	std::string Log()
	{
		size_t size;
		const char* log = platform_debug_get_log_buffer(&size);
		return std::string(log);
	}

	// Declared first, so it exists before the constructor body allocates from its firmware and
	// outlives the other members.
	TestEnvironment			fEnvironment;
	uint8_t*				fApic;
	EFI_CONFIGURATION_TABLE	fConfiguration;
};


// Enabled processors with the APIC ids 0 to count - 1, in that order.
Entries
processors(uint8_t count)
{
	Entries entries;
	for (uint8_t i = 0; i < count; i++)
		entries.push_back(AcpiTables::Processor(i));
	return entries;
}

}	// namespace


TEST_F(SmpTest, ProcessorsAndInterruptControllersOfTheMadt)
{
	struct Case {
		const char*				name;
		bool					apicInCpuid;
		bool					withMadt;
		Entries					entries;
		std::vector<uint32_t>	ids;
		bool					apicUsed;
		uint32_t				ioApic;
	};
	// The I/O APIC comes after all seventy processors, so finding it shows that the walk goes on
	// once the 64 processor slots are full.
	Entries seventy = processors(70);
	seventy.push_back(AcpiTables::IoApic(kIoApic));
	// The middle entry gives its length as 0, which would not advance the walk. Processor 1 behind
	// it must therefore stay unfound.
	Entries zeroLength = { AcpiTables::Processor(0), { 0, 0, 0, 0, 0, 0 },
		AcpiTables::Processor(1) };
	// The last entry claims 40 bytes, more than the table has left, and must not be counted as a
	// processor.
	Entries overrun = { AcpiTables::Processor(0), { 0, 40, 1, 1, 0, 8 } };
	std::vector<uint32_t> first64;
	for (uint32_t i = 0; i < 64; i++)
		first64.push_back(i);

	// When no usable processor or no local APIC is found, the boot processor remains with id 0 and
	// both controller addresses are 0. The case with only disabled processors shows this even
	// though its MADT lists an I/O APIC.
	const std::vector<Case> cases = {
		{ "no local APIC in CPUID", false, true, processors(4), { 0 }, false,
			0 },
		{ "four processors and an I/O APIC", true, true,
			{ AcpiTables::Processor(0), AcpiTables::Processor(1),
				AcpiTables::IoApic(kIoApic), AcpiTables::Processor(2),
				AcpiTables::Processor(3) },
			{ 0, 1, 2, 3 }, true, kIoApic },
		{ "disabled processors are passed over", true, true,
			{ AcpiTables::Processor(0), AcpiTables::Processor(1, false),
				AcpiTables::Processor(5) },
			{ 0, 5 }, true, 0 },
		{ "only disabled processors", true, true,
			{ AcpiTables::Processor(0, false), AcpiTables::IoApic(kIoApic) },
			{ 0 }, false, 0 },
		{ "seventy processors", true, true, seventy, first64, true, kIoApic },
		{ "the first of two I/O APICs", true, true,
			{ AcpiTables::Processor(0), AcpiTables::IoApic(kIoApic),
				AcpiTables::IoApic(0xfec10000) },
			{ 0 }, true, kIoApic },
		{ "an entry of length 0 ends the walk", true, true, zeroLength, { 0 },
			true, 0 },
		{ "an entry running past the table", true, true, overrun, { 0 }, true,
			0 },
		{ "no MADT", true, false, {}, { 0 }, false, 0 },
	};

	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		fEnvironment.Restart();
		if (!test.apicInCpuid)
			fake_cpu::SetCpuid(1, 0, 0, 0, 0, 0);
		else
			fake_cpu::SetCpuid(1, 0, 0, 0, 0, 1 << 9);
		if (test.withMadt) {
			FindProcessors(test.entries);
		} else {
			// The calls of FindProcessors without OfferMadt, so acpi_init is not run either.
			cpu_init();
			smp_init();
		}

		EXPECT_EQ(ApicIds(), test.ids);
		for (uint32_t i = 0; i < gKernelArgs.cpu_count; i++) {
			EXPECT_EQ(gKernelArgs.cpu_apic_versions[i],
				test.apicUsed ? 0x10u : 0u);
		}
		EXPECT_EQ(gKernelArgs.apic_physical,
			test.apicUsed ? (uint32_t)(uintptr_t)fApic : 0u);
		EXPECT_EQ(gKernelArgs.ioapic_physical, test.ioApic);
	}
}


TEST_F(SmpTest, FurtherProcessorsGetClearedStacksAndTheTimerIsMeasured)
{
	// firmware memory that held something before
	EFI_PHYSICAL_ADDRESS dirty;
	ASSERT_EQ(fEnvironment.Firmware().BootServices()->AllocatePages(
		AllocateAnyPages, EfiLoaderData, 64, &dirty), (EFI_STATUS)EFI_SUCCESS);
	// Fills memory with a pattern and frees it, so that stacks placed there would show 0x5a bytes
	// if they were not cleared. The 64 pages exceed the 15 that three stacks of 0x5000 bytes need.
	memset((void*)(uintptr_t)dirty, 0x5a, 64 * 4096);
	fEnvironment.Firmware().BootServices()->FreePages(dirty, 64);
	// Without free pages below 1 MiB, smp_init_other_cpus would fall back to one processor and
	// there would be no further stacks to check.
	ASSERT_TRUE(fEnvironment.Firmware().EnableLowMemory());

	FindProcessors(processors(4));
	// Starts from all ones to show which bits are cleared and which are kept: the expected result
	// is 0xfffdef00.
	memset(fApic + kTimerVector, 0xff, 4);
	smp_init_other_cpus();

	EXPECT_EQ(gKernelArgs.cpu_count, 4u);
	// Still the address the loader uses; convert_kernel_args_pointers turns it into a kernel
	// address later in the hand-off.
	EXPECT_EQ(gKernelArgs.apic_virtual.Get(), (uint64)(uintptr_t)fApic);
	EXPECT_NE(gKernelArgs.apic_time_conversion_factor, 0u);
	// one-shot, masked, vector 0; divide by 1
	EXPECT_EQ(ApicRegister(kTimerVector), (0xffffffffu & 0xfffcef00) | 0x10000);
	EXPECT_EQ(ApicRegister(kTimerDivide) & 0xf, 0xbu);

	// Index 0 is the boot processor, whose stack is not checked here.
	for (uint32_t i = 1; i < 4; i++) {
		SCOPED_TRACE(i);
		const addr_range& stack = gKernelArgs.cpu_stacks[i];
		EXPECT_EQ(stack.size, 0x5000u);
		EXPECT_GE(stack.start, KERNEL_REGIONS_BASE);
		void* memory = nullptr;
		// The stack is recorded by its kernel address, so it is translated back before the loader
		// can read it.
		ASSERT_EQ(platform_kernel_address_to_bootloader_address(stack.start,
			&memory), V_OK);
		EXPECT_EQ(std::string((const char*)memory, 0x5000),
			std::string(0x5000, '\0'));
	}
}


TEST_F(SmpTest, SafeModeSettingsLimitTheProcessors)
{
	ASSERT_TRUE(fEnvironment.Firmware().EnableLowMemory());
	FindProcessors({ AcpiTables::Processor(0), AcpiTables::Processor(1),
		AcpiTables::IoApic(kIoApic) });
	// Added between finding the processors and smp_init_other_cpus, which applies the setting.
	ASSERT_EQ(add_safe_mode_settings("disable_smp true"), V_OK);
	smp_init_other_cpus();
	// one processor, but the local APIC is still the kernel's
	EXPECT_EQ(gKernelArgs.cpu_count, 1u);
	EXPECT_NE(gKernelArgs.apic_virtual.Get(), 0u);
	EXPECT_NE(gKernelArgs.apic_time_conversion_factor, 0u);

	fEnvironment.Restart();
	FindProcessors({ AcpiTables::Processor(0), AcpiTables::Processor(1),
		AcpiTables::IoApic(kIoApic) });
	ASSERT_EQ(add_safe_mode_settings("disable_apic yes"), V_OK);
	smp_init_other_cpus();
	// Disabling the local APIC also gives up the second processor and clears the address smp_init
	// had found, while the I/O APIC address stays.
	EXPECT_EQ(gKernelArgs.cpu_count, 1u);
	EXPECT_EQ(gKernelArgs.apic_physical, 0u);
	EXPECT_EQ(gKernelArgs.apic_virtual.Get(), 0u);
	EXPECT_EQ(gKernelArgs.apic_time_conversion_factor, 0u);
	EXPECT_EQ(gKernelArgs.ioapic_physical, kIoApic);
}


// The start-up pages are the firmware's to give: when 0x8000 and 0x9000 are
// not free (the substitute has nothing below 64 KiB), other pages below
// 1 MiB are taken; when there are none, one processor is used.
TEST_F(SmpTest, StartPagesAreAllocatedBelowOneMegabyte)
{
	// Low memory has not been enabled here, so the request for start-up pages has to fail.
	FindProcessors(processors(2));
	smp_init_other_cpus();
	EXPECT_EQ(gKernelArgs.cpu_count, 1u);
	// Page 0 means that no start-up block exists; processor_step depends on this too.
	EXPECT_EQ(smp_start_block_page(), 0u);
	EXPECT_NE(Log().find("smp: no free pages below 1 MiB for the start-up "
		"program, using one processor\n"), std::string::npos) << Log();

	fEnvironment.Restart();
	ASSERT_TRUE(fEnvironment.Firmware().EnableLowMemory());
	FindProcessors(processors(2));
	smp_init_other_cpus();
	EXPECT_EQ(gKernelArgs.cpu_count, 2u);
	addr_t block = smp_start_block_page();
	addr_t code = smp_start_code_page();
	EXPECT_NE(block, code);
	for (addr_t page : { block, code }) {
		EXPECT_GE(page, 0x10000u);
		// A STARTUP vector is an 8-bit page number, so the program has to begin on a page boundary
		// below 1 MiB.
		EXPECT_LT(page, 0x100000u);
		EXPECT_EQ(page % 4096, 0u);
		EXPECT_TRUE(fEnvironment.Firmware().IsAllocated(page));
	}
}


namespace {

void
program_step(void* cookie)
{
	((FakeStartupProgram*)cookie)->Step();
}

}	// namespace


// All further processors are started together; the ones that arrive get the
// next indexes in MADT order, with those indexes' stacks, and one that does
// not arrive is stopped and left out. One bounded wait covers all of them.
TEST_F(SmpTest, ProcessorsStartTogetherAndOneThatNeverArrivesIsLeftOut)
{
	const uint32_t pageRoot = 0x1234000;
	const uint32_t gdtr = 0x5678;
	const uint64_t entry = 0xffffffff80001000ULL;

	struct Case {
		const char*				name;
		uint8_t					count;
		std::set<uint32_t>		arriving;
		std::vector<uint32_t>	ids;
	};
	std::set<uint32_t> fifteen;
	std::vector<uint32_t> sixteen;
	for (uint32_t i = 0; i < 16; i++) {
		if (i != 0)
			fifteen.insert(i);
		sixteen.push_back(i);
	}
	std::set<uint32_t> thirteen = fifteen;
	thirteen.erase(4);
	thirteen.erase(9);
	std::vector<uint32_t> fourteen;
	for (uint32_t i : sixteen) {
		if (i != 4 && i != 9)
			fourteen.push_back(i);
	}
	const Case cases[] = {
		{ "all arrive", 4, { 1, 2, 3 }, { 0, 1, 2, 3 } },
		{ "the second never arrives", 4, { 1, 3 }, { 0, 1, 3 } },
		{ "none arrives", 4, {}, { 0 } },
		{ "sixteen", 16, fifteen, sixteen },
		{ "sixteen, two missing", 16, thirteen, fourteen },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		fEnvironment.Restart();
		fEnvironment.Firmware().ClearSerial();
		ASSERT_TRUE(fEnvironment.Firmware().EnableLowMemory());
		FindProcessors(processors(test.count));
		smp_init_other_cpus();
		ASSERT_EQ(gKernelArgs.cpu_count, test.count);
		std::vector<addr_range> stacks(gKernelArgs.cpu_stacks,
			gKernelArgs.cpu_stacks + test.count);

		std::set<uint32_t> arriving = test.arriving;
		FakeStartupProgram program(fApic, [&arriving](uint32_t apicId) {
			return arriving.count(apicId) != 0; });
		fake_cpu::SetPauseHook(program_step, &program);
		uint64_t start = fake_cpu::Nanoseconds();
		smp_boot_other_cpus(pageRoot, gdtr, entry);
		uint64_t elapsed = fake_cpu::Nanoseconds() - start;
		fake_cpu::SetPauseHook(nullptr, nullptr);

		EXPECT_EQ(ApicIds(), test.ids);
		ASSERT_EQ(program.Arrivals().size(), test.ids.size() - 1);
		addr_t blockPage = smp_start_block_page();
		addr_t codePage = smp_start_code_page();
		for (size_t i = 0; i < program.Arrivals().size(); i++) {
			SCOPED_TRACE(i);
			const FakeStartupProgram::Arrival& arrival = program.Arrivals()[i];
			const ap_start_block& block = arrival.block;
			// in MADT order, each with the next index and that index's stack
			EXPECT_EQ(arrival.apicId, test.ids[i + 1]);
			EXPECT_EQ(arrival.cpuIndex, i + 1);
			EXPECT_EQ(arrival.stackEnd, stacks[i + 1].start + 0x5000);
			EXPECT_EQ(block.entry_point, entry);
			EXPECT_EQ(block.args_address, (uint64_t)(uintptr_t)&gKernelArgs);
			EXPECT_EQ(block.page_root, pageRoot);
			EXPECT_EQ(block.kernel_gdtr, gdtr);
			EXPECT_EQ(block.code_physical, codePage);
			EXPECT_EQ(block.temp_gdtr, blockPage + 52);
			EXPECT_EQ(block.temp_gdtr_limit, 0x17);
			EXPECT_EQ(block.temp_gdtr_base, blockPage + 64);
			EXPECT_EQ(block.temp_gdt[0], 0u);
			EXPECT_EQ(block.temp_gdt[1], 0x00cf9a000000ffffULL);
			EXPECT_EQ(block.temp_gdt[2], 0x00cf92000000ffffULL);
			// the mode switches jump into the copied program, code selector
			EXPECT_EQ(block.jump32_offset,
				codePage + (smp_trampoline_32 - smp_trampoline));
			EXPECT_EQ(block.jump64_offset,
				codePage + (smp_trampoline_64 - smp_trampoline));
			EXPECT_EQ(block.jump32_selector, 0x08);
			EXPECT_EQ(block.jump64_selector, 0x08);
			// the STARTUP vector names the program's page
			EXPECT_EQ(arrival.vector, codePage >> 12);
		}
		for (uint32_t i = gKernelArgs.cpu_count; i < test.count; i++) {
			EXPECT_EQ(gKernelArgs.cpu_stacks[i].size, 0u);
			EXPECT_EQ(gKernelArgs.cpu_apic_ids[i], 0u);
		}

		// the program's page holds the program with the block's address in
		// its argument
		const uint8_t* code = (const uint8_t*)codePage;
		size_t argument = smp_trampoline_args - smp_trampoline;
		size_t size = smp_trampoline_end - smp_trampoline;
		uint32_t blockAddress;
		memcpy(&blockAddress, code + argument, 4);
		EXPECT_EQ(blockAddress, blockPage);
		EXPECT_EQ(memcmp(code, smp_trampoline, argument), 0);
		EXPECT_EQ(memcmp(code + argument + 4, smp_trampoline + argument + 4,
			size - argument - 4), 0);

		size_t missing = test.count - 1 - program.Arrivals().size();
		for (uint32_t id = 1; id < test.count; id++) {
			std::string message = "smp: processor with APIC id "
				+ std::to_string(id) + " did not start, leaving it out\n";
			EXPECT_EQ(Log().find(message) != std::string::npos,
				test.arriving.count(id) == 0) << Log();
		}
		// about a second when any does not come, however many; little when
		// all do (on the simulated clock)
		if (missing > 0) {
			EXPECT_GE(elapsed, SMP_START_TIMEOUT * 1000ULL);
			EXPECT_LT(elapsed, SMP_START_TIMEOUT * 1000ULL + 500000000ULL);
		} else {
			EXPECT_LT(elapsed, 100000000ULL);
		}
	}
}


TEST_F(SmpTest, OneProcessorWritesNothingToLowMemory)
{
	// Low memory is available, so the missing block page below is due to the processor count and
	// not to a failed allocation.
	ASSERT_TRUE(fEnvironment.Firmware().EnableLowMemory());
	FindProcessors(processors(1));
	smp_init_other_cpus();
	EXPECT_EQ(smp_start_block_page(), 0u);
	smp_boot_other_cpus(0x1000, 0x2000, 0x3000);
	EXPECT_EQ(gKernelArgs.cpu_count, 1u);
	// The command register keeps the 0 from the constructor, so neither an INIT nor a STARTUP was
	// sent.
	EXPECT_EQ(ApicRegister(kCommandLow), 0u);
}


// The waits after INIT and STARTUP follow the processor: the long-standing
// 10 ms and 200 us for older ones, none and 10 us for those that have not
// needed them since and for virtual ones. With every processor there after
// the first STARTUP, the start takes no fixed wait beyond that.
TEST_F(SmpTest, StartUpWaitsFollowTheProcessor)
{
	// "GenuineIntel", "AuthenticAMD", "HygonGenuine" as EBX, ECX, EDX
	const uint32_t intel[3] = { 0x756e6547, 0x6c65746e, 0x49656e69 };
	const uint32_t amd[3] = { 0x68747541, 0x444d4163, 0x69746e65 };
	const uint32_t hygon[3] = { 0x6f677948, 0x656e6975, 0x6e65476e };
	const uint32_t none[3] = { 0, 0, 0 };
	const uint32_t kHypervisor = 1u << 31;
	struct Case {
		const char*		name;
		const uint32_t*	vendor;
		uint32_t		signature;	// CPUID leaf 1 EAX
		uint32_t		ecx;
		bool			modern;
	} cases[] = {
		{ "Intel Pentium", intel, 0x543, 0, false },
		{ "Intel P6 family", intel, 0x906ea, 0, true },
		{ "AMD K7", amd, 0x662, 0, false },
		{ "AMD family 0Fh", amd, 0xf48, 0, true },
		{ "AMD family 19h", amd, 0xa20f10, 0, true },
		{ "Hygon family 18h", hygon, 0x900f22, 0, true },
		{ "unknown vendor", none, 0x663, 0, false },
		{ "virtual processor", amd, 0x663, kHypervisor, true },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		fEnvironment.Restart();
		fEnvironment.Firmware().ClearSerial();
		ASSERT_TRUE(fEnvironment.Firmware().EnableLowMemory());
		fake_cpu::SetCpuid(0, 0, 0xd, test.vendor[0], test.vendor[1],
			test.vendor[2]);
		fake_cpu::SetCpuid(1, 0, test.signature, 0, test.ecx, 1u << 9);
		FindProcessors(processors(4));
		smp_init_other_cpus();
		EXPECT_NE(Log().find(test.modern
			? "smp: 4 processors, 0 us after INIT, 10 us after STARTUP\n"
			: "smp: 4 processors, 10000 us after INIT, 200 us after STARTUP\n"),
			std::string::npos) << Log();

		FakeStartupProgram program(fApic, [](uint32_t) { return true; });
		fake_cpu::SetPauseHook(program_step, &program);
		uint64_t start = fake_cpu::Nanoseconds();
		smp_boot_other_cpus(0x1234000, 0x5678, 0xffffffff80001000ULL);
		uint64_t elapsed = fake_cpu::Nanoseconds() - start;
		fake_cpu::SetPauseHook(nullptr, nullptr);

		EXPECT_EQ(ApicIds(), (std::vector<uint32_t>{ 0, 1, 2, 3 }));
		ASSERT_EQ(program.Arrivals().size(), 3u);
		if (test.modern) {
			EXPECT_LT(elapsed, 1000000u);
		} else {
			EXPECT_GE(elapsed, 10000000u);
			EXPECT_LT(elapsed, 11000000u);
		}
	}
}


namespace {

// the start-up program's steps, and the processors that an INIT was
// asserted to, once per command written
struct InitWatch {
	FakeStartupProgram*		program;
	const uint8_t*			apic;
	uint32_t				lastLow = 0;
	uint32_t				lastHigh = 0;
	std::vector<uint32_t>	inits;
};

void
watch_step(void* cookie)
{
	InitWatch* watch = (InitWatch*)cookie;
	uint32_t low, high;
	memcpy(&low, watch->apic + 0x300, 4);
	memcpy(&high, watch->apic + 0x310, 4);
	if ((low != watch->lastLow || high != watch->lastHigh)
		&& (low & 0x4700) == 0x4500)
		watch->inits.push_back(high >> 24);
	watch->lastLow = low;
	watch->lastHigh = high;
	watch->program->Step();
}

}	// namespace


// The INITs go out once the firmware is left, ahead of the rest of the
// start: each processor gets one, and the wait after them (10 ms on the
// oldest processors) is counted from then, not again from the STARTUPs.
TEST_F(SmpTest, InitsSentEarlyAreNotRepeatedAndTheirWaitCounts)
{
	// an Intel Pentium: 10 ms after INIT
	fake_cpu::SetCpuid(0, 0, 0xd, 0x756e6547, 0x6c65746e, 0x49656e69);
	fake_cpu::SetCpuid(1, 0, 0x543, 0, 0, 1u << 9);
	for (uint64_t before : { (uint64_t)0, (uint64_t)4000000,
			(uint64_t)12000000 }) {
		SCOPED_TRACE(before);
		fEnvironment.Restart();
		ASSERT_TRUE(fEnvironment.Firmware().EnableLowMemory());
		FindProcessors(processors(4));
		smp_init_other_cpus();

		FakeStartupProgram program(fApic, [](uint32_t) { return true; });
		InitWatch watch{ &program, fApic };
		fake_cpu::SetPauseHook(watch_step, &watch);
		uint64_t start = fake_cpu::Nanoseconds();
		smp_send_init_to_other_cpus();
		fake_cpu::Advance(before);
		smp_boot_other_cpus(0x1234000, 0x5678, 0xffffffff80001000ULL);
		uint64_t elapsed = fake_cpu::Nanoseconds() - start;
		fake_cpu::SetPauseHook(nullptr, nullptr);

		EXPECT_EQ(watch.inits, (std::vector<uint32_t>{ 1, 2, 3 }));
		EXPECT_EQ(ApicIds(), (std::vector<uint32_t>{ 0, 1, 2, 3 }));
		ASSERT_EQ(program.Arrivals().size(), 3u);
		for (size_t i = 0; i < 3; i++)
			EXPECT_EQ(program.Arrivals()[i].cpuIndex, i + 1);
		// from the INITs on: the 10 ms, or what the loader spent beyond it
		uint64_t wait = before > 10000000 ? before : 10000000;
		EXPECT_GE(elapsed, wait);
		EXPECT_LT(elapsed, wait + 1000000);
	}
}
