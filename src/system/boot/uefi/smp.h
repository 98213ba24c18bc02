/*
 * The further processors: found in the ACPI MADT, given stacks and a local
 * APIC timer calibration before the firmware is left, started one at a time
 * with INIT and STARTUP through a start-up program in low memory as the last
 * act before the kernel is entered.
 *
 * Local APIC registers (32-bit, offsets from apic_physical): 0x020 id (bits
 * 24-31), 0x280 error status, 0x300/0x310 interrupt command low/high
 * (delivery status bit 12 of the low word, destination bits 24-31 of the
 * high word), 0x320 timer vector, 0x380 initial count, 0x390 current count,
 * 0x3e0 divide configuration.
 */
#ifndef KAVRO_UEFI_SMP_H
#define KAVRO_UEFI_SMP_H

#include <support/types.h>

class Menu;

// ap_start_block: what the start-up program reads, at the start of its own
// page below 1 MiB (86 bytes, little-endian)
struct ap_start_block {
	uint32	code_physical;		// the start-up program's page
	uint32	temp_gdtr;			// address of temp_gdtr_limit below
	uint32	page_root;
	uint32	kernel_gdtr;		// a 10-byte register image below 4 GiB
	uint64	entry_point;
	uint64	args_address;
	uint64	cpu_index;
	uint64	stack_end;
	uint64	busy;				// 1 when written; the processor clears it
	uint16	temp_gdtr_limit;
	uint32	temp_gdtr_base;		// address of temp_gdt
	uint64	temp_gdt[3];		// null, 32-bit code, 32-bit data
} __attribute__((packed));

static_assert(sizeof(ap_start_block) == 86);

// the start-up program, copied to its page; smp_trampoline_args is the
// 32-bit operand of its second instruction: the block's address
extern "C" const uint8 smp_trampoline[];
extern "C" const uint8 smp_trampoline_args[];
extern "C" const uint8 smp_trampoline_end[];

// how long a processor may take to take its arguments
#define SMP_START_TIMEOUT	1000000

void smp_init();
void smp_init_other_cpus();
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
