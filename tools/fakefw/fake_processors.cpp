/*
 * Simulates the further processors of a machine without running any code on them. The
 * FakeProcessors constructor lays out an APIC page and ACPI tables in firmware memory and
 * registers a pause hook; from then on each pause of the simulated processor runs one Step. Step
 * reads the last command left in the APIC page, remembers which processors a STARTUP reached, and
 * moves them through the start-up block from arrived to taken. The hook holds a pointer to the
 * object, so the object must stay in place until its destructor removes the hook.
 */
#include "fake_processors.h"

#include <string.h>

#include "acpi_tables.h"
#include "fake_cpu.h"
#include "fake_firmware.h"

namespace {

const uint32_t kApicVersion = 0x030;
const uint32_t kCommandLow = 0x300;
const uint32_t kCommandHigh = 0x310;
const uint32_t kDeliveryModeMask = 0x700;
const uint32_t kDeliveryStartup = 0x600;

}	// namespace


FakeProcessors::FakeProcessors(FakeFirmware& firmware, uint32_t count)
	:
	fFirmware(firmware),
	fCount(count),
	fProgram(nullptr, nullptr)
{
	// The highest address the page may have. If the allocation fails, fApic stays null, InitCheck
	// reports false, and neither tables nor hook are set up.
	EFI_PHYSICAL_ADDRESS page = 0xffffffff;
	// the loader keeps the local APIC's address in 32 bits
	if (firmware.BootServices()->AllocatePages(AllocateMaxAddress,
			EfiReservedMemoryType, 1, &page) != EFI_SUCCESS)
		return;
	fApic = (uint8_t*)(uintptr_t)page;
	memset(fApic, 0, 4096);
	// Id 0 is the processor the loader already runs on, so it does not answer. With count 4, ids
	// 1, 2 and 3 do.
	fProgram = FakeStartupProgram(fApic, [count](uint32_t apicId) {
		return apicId != 0 && apicId < count; });
	uint32_t version = 0x00050014;
	memcpy(fApic + kApicVersion, &version, sizeof(version));

	std::vector<AcpiTables::MadtEntry> entries;
	for (uint32_t i = 0; i < count; i++)
		entries.push_back(AcpiTables::Processor((uint8_t)i));
	entries.push_back(AcpiTables::IoApic(kIoApicAddress));

	AcpiTables tables(firmware);
	// the FADT first, as OVMF lists it: the power-management timer the
	// loader calibrates against
	uint64_t fadt = tables.AddTable("FACP",
		AcpiTables::FadtBody(AcpiTables::Fadt()));
	uint64_t madt = tables.AddTable("APIC",
		AcpiTables::MadtBody((uint32_t)page, entries));
	fRootPointer = tables.AddRootPointer(2,
		tables.AddRoot(false, { fadt, madt }),
		tables.AddRoot(true, { fadt, madt }));
	// The system table keeps a pointer to this entry, which is why it is a member and why the
	// destructor takes it out again.
	fConfiguration = { EFI_GUID(ACPI_20_TABLE_GUID),
		(void*)(uintptr_t)fRootPointer };
	firmware.SystemTable()->ConfigurationTable = &fConfiguration;
	firmware.SystemTable()->NumberOfTableEntries = 1;

	fake_cpu::SetPauseHook(_Step, this);
}


FakeProcessors::~FakeProcessors()
{
	fake_cpu::SetPauseHook(nullptr, nullptr);
	if (fApic != nullptr) {
		fFirmware.SystemTable()->ConfigurationTable = nullptr;
		fFirmware.SystemTable()->NumberOfTableEntries = 0;
	}
}


void
FakeProcessors::_Step(void* cookie)
{
	((FakeProcessors*)cookie)->fProgram.Step();
}


FakeStartupProgram::FakeStartupProgram(const uint8_t* apic,
	std::function<bool(uint32_t apicId)> answers)
	:
	fApic(apic),
	fAnswers(answers)
{
}


void
FakeStartupProgram::Step()
{
	if (fApic == nullptr)
		return;
	uint32_t low, high;
	memcpy(&low, fApic + kCommandLow, 4);
	memcpy(&high, fApic + kCommandHigh, 4);
	uint32_t apicId = high >> 24;
	// A low word of 0x608 gives 0x600 under the mask, a STARTUP with vector 0x08; a high word of
	// 0x02000000 addresses APIC id 2.
	if ((low & kDeliveryModeMask) == kDeliveryStartup && fAnswers(apicId)) {
		// The page is plain memory, so the same command is still there at the next pause and must
		// not add the processor twice.
		bool known = false;
		for (const Processor& processor : fProcessors)
			known |= processor.apicId == apicId;
		if (!known) {
			Processor processor;
			processor.apicId = apicId;
			processor.vector = low & 0xff;
			fProcessors.push_back(processor);
		}
	}

	addr_t blockPage = smp_start_block_page();
	if (blockPage == 0)
		return;
	ap_start_block* block = (ap_start_block*)blockPage;
	for (Processor& processor : fProcessors) {
		if (processor.done)
			continue;
		// Arriving and taking need separate pauses, which lets the loader see AP_SLOT_ARRIVED
		// before it sets go.
		if (processor.slot < 0) {
			for (uint32_t slot = 0; slot < block->slot_count
					&& slot < SMP_MAX_CPUS; slot++) {
				if (block->apic_id[slot] == processor.apicId) {
					processor.slot = slot;
					block->state[slot] = AP_SLOT_ARRIVED;
					break;
				}
			}
			continue;
		}
		if (block->go == 0)
			continue;
		// Set before the index is checked, so a processor without an index stops for good and its
		// slot stays at arrived.
		processor.done = true;
		uint32_t slot = processor.slot;
		if (block->cpu_index[slot] == AP_NO_INDEX)
			continue;
		Arrival arrival;
		arrival.apicId = processor.apicId;
		arrival.vector = processor.vector;
		// Copied before the state changes, so the recorded block still shows this slot as arrived.
		memcpy(&arrival.block, block, sizeof(ap_start_block));
		arrival.cpuIndex = block->cpu_index[slot];
		arrival.stackEnd = block->stack_end[slot];
		fArrivals.push_back(arrival);
		block->state[slot] = AP_SLOT_TAKEN;
	}
}
