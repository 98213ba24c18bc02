/*
 * What the kernel would receive at the hand-off, read as the kernel would
 * read it: through the page tables the loader generated. Every kernel
 * address of the record is walked and compared with where the loader's
 * own region table says its bytes are.
 */
#ifndef KAVRO_EMU_EMU_REPORT_H
#define KAVRO_EMU_EMU_REPORT_H

#include <fake_cpu.h>
#include <fake_processors.h>

#include <string>
#include <vector>

#include "emu_value.h"

// Translates kernel addresses with the four-level tables at root; tables
// and pages are only read where the simulated machine has memory.
class EmuPageWalker {
public:
	explicit EmuPageWalker(uint64_t root) : fRoot(root) {}

	bool Translate(uint64_t address, uint64_t& _physical) const;
	bool Read(uint64_t address, void* buffer, size_t size) const;
	// a NUL-terminated text of at most limit bytes
	bool ReadString(uint64_t address, size_t limit, std::string& _text) const;

private:
	uint64_t	fRoot;
};

// true when [physical, physical + size) is memory of the simulated machine
bool emu_is_machine_memory(uint64_t physical, uint64_t size);

struct EmuHandOff {
	fake_cpu::KernelEntry						entry;
	std::vector<FakeProcessors::Arrival>		arrivals;
};

// the report; mismatches of the page tables are added to _mismatches
EmuValue emu_hand_off_report(const EmuHandOff& handOff,
	std::vector<std::string>& _mismatches);

// the fields of a flat message (the boot volume message); false when its
// bytes are not one
bool emu_message_fields(const std::vector<uint8_t>& bytes, EmuValue& _fields);

#endif
