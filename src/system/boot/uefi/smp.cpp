/*
 * Processor start-up, all further processors together: one INIT to each,
 * one wait, the STARTUPs to each, one bounded wait for all of them; the
 * indexes are given out once the arrivals are known. Three things differ from
 * writing the start-up pages blindly and waiting for ever:
 *  - the two pages below 1 MiB that the start-up program and its block use
 *    are allocated from the firmware first (0x8000 and 0x9000 when those are
 *    free, else any free pages below 1 MiB, with the STARTUP vector to
 *    match), so nothing of the firmware's is overwritten;
 *  - the processors get about a second to arrive; one that does not is
 *    stopped again with INIT, logged and left out of cpu_count, and the ones
 *    after it move up an index;
 *  - the waits after INIT and STARTUP are as short as the processor allows:
 *    the 10 ms and 200 us that the first multiprocessor PCs needed only
 *    for processors older than that rule was relaxed for, and the second
 *    STARTUP goes only to processors that have not arrived after the first.
 */
#include "smp.h"

#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <boot/safemode.h>

#include <stdio.h>
#include <string.h>

#include "acpi.h"
#include "arch_cpu.h"
#include "cpu.h"
#include "efi_platform.h"
#include "mmu.h"
#include "port_io.h"

namespace {

// the start-up pages of the further processors
addr_t sStartBlock = 0;
addr_t sStartCode = 0;

// the waits after INIT and after each STARTUP, in microseconds
bigtime_t sInitDelay = 0;
bigtime_t sStartupDelay = 0;
// when the INITs went out (0: not yet)
bigtime_t sInitsSent = 0;

const uint32 kApicId = 0x020;
const uint32 kApicErrorStatus = 0x280;
const uint32 kApicCommandLow = 0x300;
const uint32 kApicCommandHigh = 0x310;
const uint32 kApicTimerVector = 0x320;
const uint32 kApicTimerInitial = 0x380;
const uint32 kApicTimerCurrent = 0x390;
const uint32 kApicTimerDivide = 0x3e0;

const uint32 kDeliveryPending = 1 << 12;
const uint32 kInitAssert = 0xc500;
const uint32 kInitDeassert = 0x8500;
const uint32 kStartup = 0x600;
// a stuck delivery status ends the wait after this long
const bigtime_t kDeliveryTimeout = 100000;

const uint32 kApicVersion = 0x10;
const uint32 kMadtEntries = 44;
const uint32 kMadtLocalApic = 36;

const addr_t kPreferredBlock = 0x8000;
const addr_t kPreferredCode = 0x9000;
const addr_t kLowMemoryEnd = 0x100000;

const uint64 kTempCode = 0x00cf9a000000ffffULL;
const uint64 kTempData = 0x00cf92000000ffffULL;

const uint32 kCalibrationInstructions = 2560000;

// What the first multiprocessor PCs needed after INIT and STARTUP, and
// what processors need since (Intel from the P6 family on, AMD from family
// 0Fh on, and any virtual processor, whose start is the hypervisor's).
const bigtime_t kLegacyInitDelay = 10000;
const bigtime_t kLegacyStartupDelay = 200;
const bigtime_t kModernInitDelay = 0;
const bigtime_t kModernStartupDelay = 10;

// the descriptor the far jumps load, in either table: code
const uint16 kCodeSelector = 0x08;

// the offsets smp_trampoline.cpp reads the block at
#define CHECK_OFFSET(field, offset) \
	static_assert(__builtin_offsetof(ap_start_block, field) == offset)
CHECK_OFFSET(code_physical, 0);
CHECK_OFFSET(temp_gdtr, 4);
CHECK_OFFSET(page_root, 8);
CHECK_OFFSET(kernel_gdtr, 12);
CHECK_OFFSET(entry_point, 16);
CHECK_OFFSET(args_address, 24);
CHECK_OFFSET(slot_count, 32);
CHECK_OFFSET(go, 36);
CHECK_OFFSET(jump32_offset, 40);
CHECK_OFFSET(jump64_offset, 46);
CHECK_OFFSET(temp_gdt, 64);
CHECK_OFFSET(apic_id, 88);
CHECK_OFFSET(state, 152);
CHECK_OFFSET(cpu_index, 216);
CHECK_OFFSET(stack_end, 472);
#undef CHECK_OFFSET


uint32
apic_read(uint32 offset)
{
	return *(volatile uint32*)(addr_t)(gKernelArgs.apic_physical + offset);
}


void
apic_write(uint32 offset, uint32 value)
{
	*(volatile uint32*)(addr_t)(gKernelArgs.apic_physical + offset) = value;
}


// Also pauses once when the delivery is done at once, so that the machine
// can take the command in.
void
wait_for_delivery()
{
	bigtime_t start = system_time();
	do {
		cpu_pause();
	} while ((apic_read(kApicCommandLow) & kDeliveryPending) != 0
		&& system_time() - start < kDeliveryTimeout);
}


// The interrupt command register as last written: every command keeps some
// of its bits, and the register reads back what was written (the delivery
// status aside, which is clear once a command is delivered), so it is read
// once per start-up instead of twice for every command.
uint32 sCommandHigh = 0;
uint32 sCommandLow = 0;


void
read_command_register()
{
	sCommandHigh = apic_read(kApicCommandHigh);
	sCommandLow = apic_read(kApicCommandLow) & ~kDeliveryPending;
}


void
send_ipi(uint32 apicId, uint32 keepMask, uint32 command)
{
	sCommandHigh = (sCommandHigh & 0x00ffffff) | (apicId << 24);
	sCommandLow = (sCommandLow & keepMask) | command;
	apic_write(kApicCommandHigh, sCommandHigh);
	apic_write(kApicCommandLow, sCommandLow);
}


void
clear_error_status()
{
	apic_write(kApicErrorStatus, 0);
	apic_read(kApicErrorStatus);
}


// INIT, asserted and de-asserted: the processor waits for a STARTUP.
void
send_init(uint32 apicId)
{
	clear_error_status();
	send_ipi(apicId, 0xfff00000, kInitAssert);
	wait_for_delivery();
	send_ipi(apicId, 0xfff00000, kInitDeassert);
	wait_for_delivery();
}


// One page below 1 MiB: the preferred one when the firmware lets us have it,
// else any free one.
bool
allocate_low_page(addr_t preferred, addr_t* _page)
{
	EFI_PHYSICAL_ADDRESS address = preferred;
	if (kBootServices->AllocatePages(AllocateAddress, EfiLoaderData, 1,
			&address) == EFI_SUCCESS) {
		*_page = address;
		return true;
	}

	address = kLowMemoryEnd - 1;
	if (kBootServices->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1,
			&address) != EFI_SUCCESS)
		return false;
	if (address == 0) {
		// page 0 stays allocated (and unused): a block there would look
		// like none
		address = kLowMemoryEnd - 1;
		if (kBootServices->AllocatePages(AllocateMaxAddress, EfiLoaderData,
				1, &address) != EFI_SUCCESS)
			return false;
	}
	*_page = address;
	return true;
}


// The processor family of CPUID leaf 1, with the extended family added
// where the base family says so.
uint32
cpu_family(uint32 signature)
{
	uint32 family = (signature >> 8) & 0xf;
	if (family == 0xf)
		family += (signature >> 20) & 0xff;
	return family;
}


// Whether the processors need no settling time after INIT and only a short
// one after STARTUP.
bool
starts_without_delays()
{
	cpuid_info info;
	if (get_current_cpuid(&info, 0, 0) != V_OK)
		return false;
	char vendor[13];
	memcpy(vendor, &info.ebx, 4);
	memcpy(vendor + 4, &info.edx, 4);
	memcpy(vendor + 8, &info.ecx, 4);
	vendor[12] = '\0';

	if (get_current_cpuid(&info, 1, 0) != V_OK)
		return false;
	// the hypervisor bit
	if ((info.ecx & (1u << 31)) != 0)
		return true;
	uint32 family = cpu_family(info.eax);
	if (strcmp(vendor, "GenuineIntel") == 0)
		return family >= 6;
	if (strcmp(vendor, "AuthenticAMD") == 0)
		return family >= 0xf;
	if (strcmp(vendor, "HygonGenuine") == 0)
		return family >= 0x18;
	return false;
}


bool
reserve_start_pages()
{
	if (sStartBlock != 0 && sStartCode != 0)
		return true;
	if (sStartBlock == 0 && !allocate_low_page(kPreferredBlock, &sStartBlock))
		return false;
	if (sStartCode == 0 && !allocate_low_page(kPreferredCode, &sStartCode))
		return false;
	dprintf_detail("smp: start-up block at %#lx, program at %#lx\n",
		(unsigned long)sStartBlock, (unsigned long)sStartCode);
	return true;
}


ap_start_block*
start_block()
{
	return (ap_start_block*)sStartBlock;
}


// Everything but the slots' indexes and stacks, which are given out when the
// arrivals are known.
void
write_start_block(uint32 pageRoot, uint32 gdtrAddress, uint64 entry,
	uint32 count)
{
	ap_start_block* block = start_block();
	memset(block, 0, sizeof(ap_start_block));
	block->code_physical = sStartCode;
	block->temp_gdtr = sStartBlock + __builtin_offsetof(ap_start_block,
		temp_gdtr_limit);
	block->page_root = pageRoot;
	block->kernel_gdtr = gdtrAddress;
	block->entry_point = entry;
	block->args_address = (addr_t)&gKernelArgs;
	block->jump32_offset = sStartCode + (smp_trampoline_32 - smp_trampoline);
	block->jump32_selector = kCodeSelector;
	block->jump64_offset = sStartCode + (smp_trampoline_64 - smp_trampoline);
	block->jump64_selector = kCodeSelector;
	block->temp_gdtr_limit = sizeof(block->temp_gdt) - 1;
	block->temp_gdtr_base = sStartBlock + __builtin_offsetof(ap_start_block,
		temp_gdt);
	block->temp_gdt[0] = 0;
	block->temp_gdt[1] = kTempCode;
	block->temp_gdt[2] = kTempData;
	block->slot_count = count;
	for (uint32 slot = 0; slot < count; slot++) {
		block->apic_id[slot] = gKernelArgs.cpu_apic_ids[slot];
		block->cpu_index[slot] = AP_NO_INDEX;
	}

	uint32 blockAddress = sStartBlock;
	memcpy((uint8*)sStartCode + (smp_trampoline_args - smp_trampoline),
		&blockAddress, sizeof(blockAddress));
	__asm__ volatile("" : : : "memory");
}


uint8
slot_state(uint32 slot)
{
	return *(volatile uint8*)&start_block()->state[slot];
}


// until every slot from 1 on is at least in that state (true), or the time
// is up
bool
wait_for_slots(uint32 count, uint8 state, bigtime_t timeout)
{
	bigtime_t start = system_time();
	while (true) {
		uint32 slot = 1;
		while (slot < count && slot_state(slot) >= state)
			slot++;
		if (slot == count)
			return true;
		if (system_time() - start >= timeout)
			return false;
		cpu_pause();
	}
}


// One STARTUP to each slot's processor that has not arrived yet.
void
send_startups(uint32 count, uint32 vector)
{
	for (uint32 slot = 1; slot < count; slot++) {
		if (slot_state(slot) >= AP_SLOT_ARRIVED)
			continue;
		apic_write(kApicErrorStatus, 0);
		send_ipi(gKernelArgs.cpu_apic_ids[slot], 0xfff0f800,
			kStartup | vector);
		wait_for_delivery();
	}
}

}	// namespace


void
smp_reset()
{
	sStartBlock = 0;
	sStartCode = 0;
	sInitDelay = 0;
	sStartupDelay = 0;
	sInitsSent = 0;
}


void
smp_init()
{
	cpuid_info info;
	get_current_cpuid(&info, 1, 0);
	if ((info.edx & (1 << 9)) == 0)
		return;

	gKernelArgs.cpu_count = 0;

	acpi_descriptor_header* madt = acpi_find_table("APIC");
	if (madt != nullptr && madt->length >= kMadtEntries) {
		const uint8* table = (const uint8*)madt;
		memcpy(&gKernelArgs.apic_physical, table + kMadtLocalApic,
			sizeof(uint32));

		uint32 offset = kMadtEntries;
		while (offset + 2 <= madt->length) {
			uint8 type = table[offset];
			uint8 length = table[offset + 1];
			if (length == 0 || length > madt->length - offset)
				break;

			if (type == 0 && length >= 8) {
				uint32 flags;
				memcpy(&flags, table + offset + 4, sizeof(flags));
				if (gKernelArgs.cpu_count < SMP_MAX_CPUS && (flags & 1) != 0) {
					gKernelArgs.cpu_apic_ids[gKernelArgs.cpu_count]
						= table[offset + 3];
					gKernelArgs.cpu_apic_versions[gKernelArgs.cpu_count]
						= kApicVersion;
					gKernelArgs.cpu_count++;
				}
			} else if (type == 1 && length >= 8) {
				if (gKernelArgs.ioapic_physical == 0) {
					memcpy(&gKernelArgs.ioapic_physical, table + offset + 4,
						sizeof(uint32));
				}
			}
			offset += length;
		}

		if (gKernelArgs.cpu_count > 0)
			return;
	}

	gKernelArgs.apic_physical = 0;
	gKernelArgs.ioapic_physical = 0;
	gKernelArgs.cpu_count = 1;
}


void
smp_init_other_cpus()
{
	if (get_safemode_boolean("disable_smp", false))
		gKernelArgs.cpu_count = 1;
	if (get_safemode_boolean("disable_apic", false)) {
		gKernelArgs.apic_physical = 0;
		gKernelArgs.cpu_count = 1;
		return;
	}
	if (gKernelArgs.apic_physical == 0)
		return;

	gKernelArgs.apic_virtual = (void*)mmu_map_physical_memory(
		gKernelArgs.apic_physical, 4096, 3);

	// one-shot, masked, vector 0, divide by 1
	apic_write(kApicTimerVector,
		(apic_read(kApicTimerVector) & 0xfffcef00) | 0x10000);
	apic_write(kApicTimerDivide, (apic_read(kApicTimerDivide) & ~0xfu) | 0xb);

	bigtime_t start = system_time();
	apic_write(kApicTimerInitial, 0xffffffff);
	arch_execute_n_instructions(kCalibrationInstructions);
	uint32 count = apic_read(kApicTimerCurrent);
	bigtime_t end = system_time();
	gKernelArgs.apic_time_conversion_factor = end > start
		? (uint32)(1000000.0 / (end - start) * (0xffffffffu - count)) : 0;

	if (gKernelArgs.cpu_count <= 1)
		return;

	// one region for all the stacks, one after the other: one firmware
	// allocation and one kernel address range instead of one per processor
	uint32 others = gKernelArgs.cpu_count - 1;
	void* stacks = nullptr;
	if (platform_allocate_region(&stacks, (size_t)others * KERNEL_STACK_SIZE,
			0, false) != V_OK)
		panic("Unable to allocate AP stack");
	memset(stacks, 0, (size_t)others * KERNEL_STACK_SIZE);
	uint64 address = (addr_t)stacks;
	platform_bootloader_address_to_kernel_address(stacks, &address);
	for (uint32 i = 1; i < gKernelArgs.cpu_count; i++) {
		gKernelArgs.cpu_stacks[i].start
			= address + (uint64)(i - 1) * KERNEL_STACK_SIZE;
		gKernelArgs.cpu_stacks[i].size = KERNEL_STACK_SIZE;
	}

	// after the firmware is left nothing can be allocated any more
	if (!reserve_start_pages()) {
		dprintf("smp: no free pages below 1 MiB for the start-up program, "
			"using one processor\n");
		gKernelArgs.cpu_count = 1;
		return;
	}

	bool modern = starts_without_delays();
	sInitDelay = modern ? kModernInitDelay : kLegacyInitDelay;
	sStartupDelay = modern ? kModernStartupDelay : kLegacyStartupDelay;
	dprintf_detail("smp: %u processors, %ld us after INIT, %ld us after "
		"STARTUP\n",
		gKernelArgs.cpu_count, (long)sInitDelay, (long)sStartupDelay);
}


// The INITs go out as soon as the firmware is left, so that the time the
// processors take to settle after them (on a virtual machine the emulator's
// reset of each, on the oldest processors 10 ms) passes while the loader
// finishes the memory map.
void
smp_send_init_to_other_cpus()
{
	uint32 count = gKernelArgs.cpu_count;
	if (count <= 1 || sStartBlock == 0 || sStartCode == 0 || sInitsSent != 0)
		return;

	read_command_register();
	for (uint32 slot = 1; slot < count; slot++)
		send_init(gKernelArgs.cpu_apic_ids[slot]);
	sInitsSent = system_time();
	if (sInitsSent == 0)
		sInitsSent = 1;
}


void
smp_boot_other_cpus(uint32 pageRoot, uint32 gdtrAddress, uint64 entry)
{
	uint32 count = gKernelArgs.cpu_count;
	if (count <= 1 || sStartBlock == 0 || sStartCode == 0)
		return;

	memcpy((void*)sStartCode, smp_trampoline,
		smp_trampoline_end - smp_trampoline);
	write_start_block(pageRoot, gdtrAddress, entry, count);

	// INIT to each (unless that is done), what is left of one wait, a
	// STARTUP to each, a second one to those that the first did not bring,
	// then one bounded wait for all
	smp_send_init_to_other_cpus();
	bigtime_t settled = system_time() - sInitsSent;
	if (settled < sInitDelay)
		spin(sInitDelay - settled);
	uint32 vector = sStartCode >> 12;
	send_startups(count, vector);
	if (!wait_for_slots(count, AP_SLOT_ARRIVED, sStartupDelay)) {
		send_startups(count, vector);
		wait_for_slots(count, AP_SLOT_ARRIVED, SMP_START_TIMEOUT);
	}

	// processors that arrived get the next index, so that the indexes stay
	// without gaps when one does not start
	ap_start_block* block = start_block();
	addr_range stacks[SMP_MAX_CPUS];
	memcpy(stacks, gKernelArgs.cpu_stacks, sizeof(stacks));
	uint32 started = 1;
	for (uint32 slot = 1; slot < count; slot++) {
		uint32 apicId = gKernelArgs.cpu_apic_ids[slot];
		if (slot_state(slot) < AP_SLOT_ARRIVED) {
			// it may still wake up later: stop it before the page is reused
			send_init(apicId);
			dprintf("smp: processor with APIC id %u did not start, leaving "
				"it out\n", apicId);
			continue;
		}
		gKernelArgs.cpu_apic_ids[started] = apicId;
		gKernelArgs.cpu_apic_versions[started]
			= gKernelArgs.cpu_apic_versions[slot];
		block->cpu_index[slot] = started;
		block->stack_end[slot] = stacks[started].start + stacks[started].size;
		started++;
	}
	__asm__ volatile("" : : : "memory");
	*(volatile uint32*)&block->go = 1;

	// the block and the program stay needed until each has taken its part
	// (a processor that was left out stops without taking anything)
	bigtime_t start = system_time();
	for (uint32 slot = 1; slot < count; slot++) {
		if (block->cpu_index[slot] == AP_NO_INDEX)
			continue;
		while (slot_state(slot) < AP_SLOT_TAKEN
				&& system_time() - start < SMP_START_TIMEOUT)
			cpu_pause();
	}

	for (uint32 i = started; i < count; i++) {
		gKernelArgs.cpu_apic_ids[i] = 0;
		gKernelArgs.cpu_apic_versions[i] = 0;
		gKernelArgs.cpu_stacks[i].start = 0;
		gKernelArgs.cpu_stacks[i].size = 0;
	}
	gKernelArgs.cpu_count = started;
}


uint32
smp_get_current_cpu()
{
	if (gKernelArgs.apic_virtual.Pointer() == nullptr)
		return 0;

	uint32 id = apic_read(kApicId) >> 24;
	for (uint32 i = 0; i < gKernelArgs.cpu_count; i++) {
		if (gKernelArgs.cpu_apic_ids[i] == id)
			return i;
	}
	return 0;
}


addr_t
smp_start_block_page()
{
	return sStartBlock;
}


addr_t
smp_start_code_page()
{
	return sStartCode;
}
