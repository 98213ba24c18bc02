/*
 * The processors of a simulated machine: a local APIC in a page of firmware
 * memory, ACPI tables (a FADT with the power-management timer, a MADT
 * listing the processors and an I/O APIC) offered in the configuration table, and further processors that answer a
 * STARTUP as the start-up program does (FakeStartupProgram), on the
 * simulated processor's pause hook.
 */
#ifndef KAVRO_FAKEFW_FAKE_PROCESSORS_H
#define KAVRO_FAKEFW_FAKE_PROCESSORS_H

#include <efi.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "smp.h"

class FakeFirmware;

// The further processors' side of the start-up: a processor that a STARTUP
// reached (and that answers) finds its slot in the start-up block by its
// APIC id and marks it arrived; once the block says go it takes its index
// and stack, or stops when it got none. Step is called on every pause of the
// simulated processor; the interrupt command register is read there.
class FakeStartupProgram {
public:
	struct Arrival {
		uint32_t		apicId;
		uint32_t		vector;		// of the STARTUP that reached it
		ap_start_block	block;		// as it was when the processor took it
		uint64_t		cpuIndex;
		uint64_t		stackEnd;
	};

	FakeStartupProgram(const uint8_t* apic,
		std::function<bool(uint32_t apicId)> answers);

	void Step();

	// the processors that entered the kernel, in the order they did
	const std::vector<Arrival>& Arrivals() const { return fArrivals; }

private:
	struct Processor {
		uint32_t	apicId;
		uint32_t	vector;
		int32_t		slot = -1;		// -1 until it found its slot
		bool		done = false;
	};

	const uint8_t*			fApic;
	std::function<bool(uint32_t)> fAnswers;
	std::vector<Processor>	fProcessors;
	std::vector<Arrival>	fArrivals;
};


class FakeProcessors {
public:
	typedef FakeStartupProgram::Arrival Arrival;

	// count processors with APIC ids 0 .. count - 1; the first is the one
	// the loader runs on
	FakeProcessors(FakeFirmware& firmware, uint32_t count);
	~FakeProcessors();

	bool InitCheck() const { return fApic != nullptr; }
	uint64_t ApicAddress() const { return (uint64_t)(uintptr_t)fApic; }
	uint64_t AcpiRoot() const { return fRootPointer; }
	static const uint32_t kIoApicAddress = 0xfec00000;

	// the further processors that took their index and stack, in order
	const std::vector<Arrival>& Arrivals() const
		{ return fProgram.Arrivals(); }

private:
	static void _Step(void* cookie);

	FakeFirmware&			fFirmware;
	uint32_t				fCount;
	uint8_t*				fApic = nullptr;
	uint64_t				fRootPointer = 0;
	EFI_CONFIGURATION_TABLE	fConfiguration;
	FakeStartupProgram		fProgram;
};

#endif
