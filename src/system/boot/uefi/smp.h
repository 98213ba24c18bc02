/*
 * The further processors: found in the ACPI MADT, given stacks and a local
 * APIC timer calibration before the firmware is left, sent INIT as soon as
 * it is left and started all together with STARTUP through a start-up
 * program in low memory as the last act before the kernel is entered.
 *
 * Local APIC registers (32-bit, offsets from apic_physical): 0x020 id (bits
 * 24-31), 0x280 error status, 0x300/0x310 interrupt command low/high
 * (delivery status bit 12 of the low word, destination bits 24-31 of the
 * high word), 0x320 timer vector, 0x380 initial count, 0x390 current count,
 * 0x3e0 divide configuration.
 */
#ifndef KAVRO_UEFI_SMP_H
#define KAVRO_UEFI_SMP_H

#include <boot/kernel_args.h>
#include <support/types.h>

class Menu;

// ap_start_block: what the start-up program reads, at the start of its own
// page below 1 MiB (little-endian). All further processors run the program at
// once: each finds its slot by its initial APIC id (CPUID leaf 1), says it
// has arrived, waits for `go` and then takes the index and stack its slot
// was given (the indexes are given out once the arrivals are known, so that
// they have no gaps) and says so.
struct ap_start_block {
	uint32	code_physical;		// the start-up program's page
	uint32	temp_gdtr;			// address of temp_gdtr_limit below
	uint32	page_root;
	uint32	kernel_gdtr;		// a 10-byte register image below 4 GiB
	uint64	entry_point;
	uint64	args_address;
	uint32	slot_count;			// entries of the tables below
	uint32	go;					// 1 once cpu_index and stack_end are final
	// far jump targets (offset, selector) into the program's 32-bit and
	// 64-bit parts: jumped through, so that no processor writes to the block
	// before it has found its slot
	uint32	jump32_offset;
	uint16	jump32_selector;
	uint32	jump64_offset;
	uint16	jump64_selector;
	uint16	temp_gdtr_limit;
	uint32	temp_gdtr_base;		// address of temp_gdt
	uint8	reserved[6];
	uint64	temp_gdt[3];		// null, 32-bit code, 32-bit data
	uint8	apic_id[SMP_MAX_CPUS];		// by slot (MADT order)
	uint8	state[SMP_MAX_CPUS];		// AP_SLOT_*, written by the processor
	uint32	cpu_index[SMP_MAX_CPUS];	// AP_NO_INDEX: the processor stops
	uint64	stack_end[SMP_MAX_CPUS];
} __attribute__((packed));

static_assert(sizeof(ap_start_block) == 88 + SMP_MAX_CPUS * 14);
static_assert(sizeof(ap_start_block) <= 4096);

#define AP_SLOT_ARRIVED		1
#define AP_SLOT_TAKEN		2
#define AP_NO_INDEX			0xffffffffu

// the start-up program, copied to its page; smp_trampoline_args is the
// 32-bit operand of its second instruction: the block's address
extern "C" const uint8 smp_trampoline[];
extern "C" const uint8 smp_trampoline_args[];
// where the far jumps of the mode switches go (ap_start_block::jump*_offset)
extern "C" const uint8 smp_trampoline_32[];
extern "C" const uint8 smp_trampoline_64[];
extern "C" const uint8 smp_trampoline_end[];

// how long the further processors may take to arrive, all together
#define SMP_START_TIMEOUT	1000000

void smp_init();
void smp_init_other_cpus();
// INIT to the further processors, the first step of smp_boot_other_cpus,
// taken early (once the firmware is left) so that the wait after it overlaps
// the loader's last work
void smp_send_init_to_other_cpus();
void smp_boot_other_cpus(uint32 pageRoot, uint32 gdtrAddress, uint64 entry);
uint32 smp_get_current_cpu();
void smp_add_safemode_menus(Menu* menu);

// the pages the start-up block and program use, 0 until reserved
addr_t smp_start_block_page();
addr_t smp_start_code_page();
// forgets the start-up pages (they belong to the firmware), for a new run
// of the loader in the same process
void smp_reset();

#endif
