/*
 * The processors of a simulated machine: a local APIC in a page of firmware
 * memory, ACPI tables (a MADT listing the processors and an I/O APIC)
 * offered in the configuration table, and further processors that answer a
 * STARTUP as the start-up program does: they read the start-up block and
 * clear its busy word, on the simulated processor's pause hook.
 */
#ifndef KAVRO_FAKEFW_FAKE_PROCESSORS_H
#define KAVRO_FAKEFW_FAKE_PROCESSORS_H

#include <efi.h>
#include <stdint.h>

#include <vector>

#include "smp.h"

class FakeFirmware;

class FakeProcessors {
public:
	struct Arrival {
		uint32_t		apicId;
		ap_start_block	block;
	};

	// count processors with APIC ids 0 .. count - 1; the first is the one
	// the loader runs on
	FakeProcessors(FakeFirmware& firmware, uint32_t count);
	~FakeProcessors();

	bool InitCheck() const { return fApic != nullptr; }
	uint64_t ApicAddress() const { return (uint64_t)(uintptr_t)fApic; }
	uint64_t AcpiRoot() const { return fRootPointer; }
	static const uint32_t kIoApicAddress = 0xfec00000;

	// the further processors that took their start-up block, in order
	const std::vector<Arrival>& Arrivals() const { return fArrivals; }

private:
	static void _Step(void* cookie);

	FakeFirmware&			fFirmware;
	uint32_t				fCount;
	uint8_t*				fApic = nullptr;
	uint64_t				fRootPointer = 0;
	EFI_CONFIGURATION_TABLE	fConfiguration;
	std::vector<Arrival>	fArrivals;
};

#endif
