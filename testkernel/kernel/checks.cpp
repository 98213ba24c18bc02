/*
 * The checks of the contract the loader hands over: one line per check,
 * "ok NAME" or "FAIL NAME: detail" (the first fault found), then a summary
 * line, the memory dump and the end of the run with the pass or fail code.
 *
 * Nothing is read before the page tables show it mapped. What the record
 * says is compared with what the machine says where it can be: the
 * processor's own registers, the page tables it runs on, the ACPI tables.
 */
#include "kernel.h"

#include <boot/elf64.h>

#include "arch.h"
#include "console.h"
#include "paging.h"

// Runs a fixed sequence of checks on processor 0 against the kernel_args record. Each check
// collects its verdict in a Check on its own stack and passes it to report, which prints it and
// counts it for the summary and the exit code. A failed check does not stop the run, except when
// the record itself is unmapped. Context carries findings forward: the settings and ACPI checks
// fill in what the HPET, APIC and processor checks later compare against, so those two have to run
// first. The address helpers translate and reachable guard the reads made through pointers from
// the record.
extern "C" const char __kernel_start[];
extern "C" void _start();

namespace {

const uint64_t kPageSize = 4096;
const uint64_t kOneMegabyte = 0x100000;
const uint32_t kRecordSize = 3732;
const uint64_t kStackSize = 0x5000;
const uint32_t kMessageMagic = 0x6b4d7347;
const uint32_t kBoolType = 0x424f4f4c;
const uint32_t kStringType = 0x43535452;
const uint32_t kInt32Type = 0x4c4f4e47;
// Selectors are the descriptor's index times 8, so these are entries 1 and 2 of the GDT at
// privilege level 0.
const uint16_t kKernelCode = 0x08;
const uint16_t kKernelData = 0x10;
const uint64_t kInterruptFlag = 0x200;
// Paging (bit 31), write protection in supervisor mode (bit 16), native floating-point errors (bit
// 5) and protected mode (bit 0).
const uint64_t kCr0Bits = 0x80010021;
const uint64_t kTwoMegabytes = 0x200000;

// check_modules uses the position in this array as the index of its counters, and kModuleCount has
// to follow its length.
const char* const kModules[] = {
	"kavro_test_alpha", "kavro_test_beta", "kavro_test_gamma" };
const int kModuleCount = 3;

// a relative relocation the loader applied: the pointer must equal the
// address the code sees
const char kRelocationTarget[] = "relocated";
// volatile makes check_kernel_image load the pointer from memory. Without it the compiler could
// settle the comparison at build time and the relocation would not be tested.
const char* const volatile gRelocated = kRelocationTarget;


class Check {
public:
	explicit Check(const char* name) : fName(name) {}

	// the detail of the first failure; later ones are not written
	Line& Fail()
	{
		// Callers stream into the result without asking whether a detail exists already, so later
		// failures need a line of their own to write to.
		if (fFailed)
			return fIgnored;
		fFailed = true;
		return fDetail;
	}

	bool Failed() const { return fFailed; }
	const char* Name() const { return fName; }
	const char* Detail() const { return fDetail.Text(); }

private:
	// The pointer is kept, not the text, so the name has to outlive the check; the callers pass
	// string literals.
	const char*	fName;
	bool		fFailed = false;
	Line		fDetail;
	Line		fIgnored;
};

// Evaluates the condition once and, when it is false, writes its source text as the detail. Being
// a single expression, it also works as the body of an if without braces.
#define EXPECT(check, condition) \
	((condition) ? (void)0 : (void)((check).Fail() << #condition))


// Changed by report alone; the summary prints both, and sFailed decides the exit code.
uint32_t sPassed = 0;
uint32_t sFailed = 0;


// To be called once on each way out of a check, early returns included, or the check is missing
// from both the output and the totals.
void
report(const Check& check)
{
	Line line;
	if (check.Failed()) {
		line << "FAIL " << check.Name() << ": " << check.Detail();
		sFailed++;
	} else {
		line << "ok " << check.Name();
		sPassed++;
	}
	line.End();
}


bool
same_text(const char* a, const char* b)
{
	while (*a != '\0' && *a == *b) {
		a++;
		b++;
	}
	// The loop stops at the first difference or at the end of a. The bytes are then equal only if
	// both texts end here, so a mere prefix does not match.
	return *a == *b;
}


size_t
text_length(const char* text)
{
	size_t length = 0;
	while (text[length] != '\0')
		length++;
	return length;
}


// The text needs no terminator, as only length bytes are looked at. When word is as long as the
// text, only i = 0 is tried, which makes this an equality test; the ACPI signature comparisons use
// it that way.
bool
contains(const char* text, size_t length, const char* word)
{
	size_t wordLength = text_length(word);
	for (size_t i = 0; i + wordLength <= length; i++) {
		size_t j = 0;
		while (j < wordLength && text[i + j] == word[j])
			j++;
		if (j == wordLength)
			return true;
	}
	return false;
}


char
lower(char c)
{
	return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}


// A line "key value" of a settings text whose value means true.
bool
settings_enable(const char* text, size_t length, const char* key)
{
	size_t keyLength = text_length(key);
	size_t i = 0;
	while (i < length) {
		while (i < length && (text[i] == ' ' || text[i] == '\t'))
			i++;
		// The length is tested first, so that the comparison below does not read past the end of a
		// text that is shorter than the key.
		bool keyMatches = i + keyLength <= length;
		for (size_t j = 0; keyMatches && j < keyLength; j++)
			keyMatches = text[i + j] == key[j];
		// A separator must follow the key, so "disable_smp" does not match a line starting with a
		// longer word such as "disable_smp_x".
		if (keyMatches && i + keyLength < length
			&& (text[i + keyLength] == ' ' || text[i + keyLength] == '\t'
				|| text[i + keyLength] == '=')) {
			size_t v = i + keyLength;
			while (v < length && (text[v] == ' ' || text[v] == '\t'
					|| text[v] == '='))
				v++;
			// Room for "enabled", the longest word accepted, and its terminator.
			char value[8];
			size_t n = 0;
			while (v < length && n < sizeof(value) - 1 && text[v] != '\n'
					&& text[v] != ' ' && text[v] != ';')
				value[n++] = lower(text[v++]);
			value[n] = '\0';
			if (same_text(value, "true") || same_text(value, "yes")
				|| same_text(value, "on") || same_text(value, "enabled")
				|| same_text(value, "1"))
				return true;
		}
		// Skips the rest of the line whether or not the key matched, so a later line can still
		// enable the setting.
		while (i < length && text[i] != '\n')
			i++;
		i++;
	}
	return false;
}


// #pragma mark - memory


bool
ranges_cover(const addr_range* ranges, uint32_t count, uint64_t address,
	uint64_t size)
{
	// The whole block has to lie in a single range; one that spans two ranges is not covered.
	// Comparing offsets instead of end addresses avoids overflow in address + size. With a range
	// of 0x1000 + 0x3000, the block 0x2000 + 0x2000 has offset 0x1000 and 0x2000 bytes left, so it
	// just fits.
	for (uint32_t i = 0; i < count; i++) {
		if (address >= ranges[i].start
			&& address - ranges[i].start < ranges[i].size
			&& size <= ranges[i].size - (address - ranges[i].start))
			return true;
	}
	return false;
}


// Every page of [address, address + size) is mapped to memory the record
// calls allocated; the first page that is not goes to the check.
bool
pages_allocated(Check& check, const kernel_args* args, const char* what,
	uint64_t address, uint64_t size)
{
	// Starts at the page that holds address, so partly used pages count as well: 0x1ff0 + 0x20
	// tests the pages 0x1000 and 0x2000.
	for (uint64_t page = address & ~(kPageSize - 1); page < address + size;
			page += kPageSize) {
		uint64_t physical;
		if (!translate(page, &physical)) {
			Line& line = check.Fail();
			line << what << " page ";
			line.Hex(page) << " is not mapped";
			return false;
		}
		if (!ranges_cover(args->physical_allocated,
				args->physical_allocated_count, physical & ~(kPageSize - 1),
				kPageSize)) {
			// Mapped, but to memory the record does not claim: a kernel relying on
			// physical_allocated would take such a page for free.
			Line& line = check.Fail();
			line << what << " page ";
			line.Hex(page) << " at ";
			line.Hex(physical) << " is not in physical_allocated";
			return false;
		}
	}
	return true;
}


bool
symbol_defined(const preloaded_image* image, const char* name)
{
	uint64_t symbols = image->debug_symbols.Get();
	uint64_t strings = image->debug_string_table.Get();
	uint32_t count = image->num_debug_symbols;
	uint32_t stringsSize = image->debug_string_table_size;
	// Both tables are tested as a whole before the loop, which then needs only bounds checks
	// against their sizes.
	if (!reachable(symbols, (uint64_t)count * sizeof(Elf64_Sym))
		|| !reachable(strings, stringsSize))
		return false;
	for (uint32_t i = 0; i < count; i++) {
		const Elf64_Sym* symbol = at<const Elf64_Sym>(symbols
			+ i * sizeof(Elf64_Sym));
		// Skips names that start outside the string table, and undefined symbols: section index 0
		// marks a symbol that is referenced but not defined in the image.
		if (symbol->st_name >= stringsSize || symbol->st_shndx == 0)
			continue;
		const char* symbolName = at<const char>(strings + symbol->st_name);
		size_t j = 0;
		while (symbol->st_name + j < stringsSize && name[j] != '\0'
				&& symbolName[j] == name[j])
			j++;
		// The name has to be matched to its end and the symbol's terminator has to lie inside the
		// table, so a longer symbol with the same beginning does not count.
		if (name[j] == '\0' && symbol->st_name + j < stringsSize
			&& symbolName[j] == '\0')
			return true;
	}
	return false;
}


// #pragma mark - ACPI


struct AcpiFacts {
	bool		found = false;
	// Stays 0 when no HPET table was found, which check_hpet then reports.
	uint64_t	hpetBase = 0;
	uint32_t	localApic = 0;
	// Processors the firmware's table marks as enabled, including the one running this code;
	// check_processors derives the expected cpu_count from it.
	uint32_t	enabledProcessors = 0;
};


uint8_t
byte_sum(const uint8_t* bytes, uint32_t length)
{
	// The sum wraps at 256 on purpose: ACPI chooses the checksum byte so that a valid structure
	// adds up to 0 in eight bits.
	uint8_t sum = 0;
	for (uint32_t i = 0; i < length; i++)
		sum += bytes[i];
	return sum;
}


// The tables by physical address, through the identity map.
void
read_acpi(Check& check, uint64_t root, AcpiFacts& facts)
{
	// 36 bytes is the size of the root pointer from revision 2 on. Older ones have 20, but the
	// longer range is required of both.
	if (!reachable(root, 36)) {
		check.Fail() << "acpi_root is not mapped";
		return;
	}
	const uint8_t* rsdp = at<const uint8_t>(root);
	EXPECT(check, contains((const char*)rsdp, 8, "RSD PTR "));
	// The first checksum covers the 20 bytes of the original structure; from revision 2 on a
	// second one covers the extended structure too.
	EXPECT(check, byte_sum(rsdp, 20) == 0);
	uint8_t revision = rsdp[15];
	if (revision >= 2)
		EXPECT(check, byte_sum(rsdp, 36) == 0);

	// Two forms of root table exist: the XSDT, whose address is at offset 24 and whose entries
	// have 8 bytes, and the older RSDT, with its address at offset 16 and 4-byte entries. The RSDT
	// is used for old revisions or when the XSDT address is 0.
	uint64_t tableAddress = 0;
	uint32_t entrySize = 4;
	if (revision >= 2 && *(const uint64_t*)(rsdp + 24) != 0) {
		tableAddress = *(const uint64_t*)(rsdp + 24);
		entrySize = 8;
	} else
		tableAddress = *(const uint32_t*)(rsdp + 16);
	// The common table header has 36 bytes. It must be mapped before the length at offset 4 can be
	// read, and only that length tells how much more has to be mapped.
	if (!reachable(tableAddress, 36)) {
		check.Fail() << "root table not mapped";
		return;
	}
	uint32_t length = *at<const uint32_t>(tableAddress + 4);
	if (length < 36 || !reachable(tableAddress, length)) {
		check.Fail() << "root table length";
		return;
	}
	// A wrong checksum is recorded but does not end the walk, so the later checks still get their
	// facts.
	EXPECT(check, byte_sum(at<const uint8_t>(tableAddress), length) == 0);
	facts.found = true;

	// The table addresses follow the header. With 8-byte entries and a length of 52 the offsets
	// are 36 and 44; an incomplete entry at the end is left out.
	for (uint32_t offset = 36; offset + entrySize <= length;
			offset += entrySize) {
		uint64_t address = entrySize == 8
			? *at<const uint64_t>(tableAddress + offset)
			: *at<const uint32_t>(tableAddress + offset);
		// An unmapped table is passed over without a failure here; if it was one of the two
		// wanted, its missing facts show up in a later check.
		if (!reachable(address, 36))
			continue;
		const char* signature = at<const char>(address);
		uint32_t tableLength = *at<const uint32_t>(address + 4);
		if (!reachable(address, tableLength))
			continue;
		// The base address follows the header, a 4-byte block id and 4 bytes describing the
		// address: offset 44, ending at 52.
		if (contains(signature, 4, "HPET") && tableLength >= 52)
			facts.hpetBase = *at<const uint64_t>(address + 44);
		// "APIC" is the signature of the MADT: the local APIC's address at offset 36, flags at 40,
		// and from 44 on entries of varying length that start with a type and a length byte.
		if (contains(signature, 4, "APIC") && tableLength >= 44) {
			facts.localApic = *at<const uint32_t>(address + 36);
			for (uint32_t entry = 44; entry + 2 <= tableLength; ) {
				uint8_t type = *at<const uint8_t>(address + entry);
				uint8_t entryLength = *at<const uint8_t>(address + entry + 1);
				// A length of 0 would keep the loop on the same entry forever.
				if (entryLength == 0)
					break;
				// Type 0 describes a processor's local APIC in 8 bytes; bit 0 of the flags at
				// offset 4 says that the processor is enabled.
				if (type == 0 && entry + 8 <= tableLength
					&& (*at<const uint32_t>(address + entry + 4) & 1) != 0)
					facts.enabledProcessors++;
				entry += entryLength;
			}
		}
	}
}


// #pragma mark - the checks


struct Context {
	kernel_args*	args;
	AcpiFacts		acpi;
	// This and apicDisabled are set by check_driver_settings and change what check_apic and
	// check_processors expect.
	bool			smpDisabled = false;
	bool			apicDisabled = false;
	bool			linger = false;
	// Further processors that had entered when wait_for_processors stopped waiting; processor 0 is
	// not included.
	uint32_t		arrived = 0;
};


// Shared by check_entry_state for processor 0 and check_processors for the others. Failures go
// into the caller's check, which also does the reporting.
void
check_entry(const EntryState& entry, uint64_t index, const kernel_args* args,
	Check& check)
{
	EXPECT(check, entry.cs == kKernelCode);
	EXPECT(check, entry.ss == kKernelData);
	EXPECT(check, entry.ds == 0 && entry.es == 0 && entry.fs == 0
		&& entry.gs == 0);
	// The next comparison implies this one, but with this one first an enabled interrupt flag is
	// named as such in the detail.
	EXPECT(check, (entry.flags & kInterruptFlag) == 0);
	// nothing but the bit that is always set
	EXPECT(check, entry.flags == 0x2);
	EXPECT(check, entry.index == index);
	if (index < SMP_MAX_CPUS) {
		// For a stack of 0x10000 + 0x5000 the top is 0x15000, and the pushed return address leaves
		// rsp at 0x14ff8.
		const addr_range& stack = args->cpu_stacks[index];
		// called on the top of its own stack: only the return address is on it
		if (entry.stackPointer != stack.start + stack.size - 8) {
			Line& line = check.Fail();
			line << "processor " << index << " entered with rsp ";
			line.Hex(entry.stackPointer) << ", its stack is ";
			line.Hex(stack.start) << " + ";
			line.Hex(stack.size);
		}
		EXPECT(check, entry.apicId == args->cpu_apic_ids[index]);
	}
}


void
check_record(Context& context)
{
	Check check("kernel_args_record");
	const kernel_args* args = context.args;
	EXPECT(check, args->record_size == kRecordSize);
	EXPECT(check, args->record_version == 1);
	EXPECT(check, args->serial_ports[0] == 0x3f8);
	EXPECT(check, args->serial_ports[1] == 0 && args->serial_ports[2] == 0
		&& args->serial_ports[3] == 0);
	EXPECT(check, args->keep_syslog_buffer == 1);
	EXPECT(check, args->save_previous_syslog == 1);
	EXPECT(check, args->video_mode_list.Get() == 0);
	EXPECT(check, args->monitor_info.Get() == 0);
	EXPECT(check, args->previous_syslog.Get() == 0);
	// Even if this fails the run goes on, so the loops over the processors below limit their index
	// themselves.
	EXPECT(check, args->cpu_count >= 1 && args->cpu_count <= SMP_MAX_CPUS);
	report(check);
}


void
check_entry_state(Context& context)
{
	Check check("entry_state");
	check_entry(gEntries[0], 0, context.args, check);
	// This is the register as it is now, on processor 0, while gEntries[0] holds what was recorded
	// at entry.
	EXPECT(check, (read_cr0() & kCr0Bits) == kCr0Bits);
	report(check);
}


void
check_pointers(Context& context)
{
	Check check("kernel_addresses");
	const kernel_args* args = context.args;
	// size is how many bytes must be mapped behind the pointer. For the lists this covers the
	// first record only; check_modules and check_driver_settings follow the links.
	struct Field {
		const char*	name;
		uint64_t	value;
		uint64_t	size;
	} fields[] = {
		{ "kernel_image", args->kernel_image.Get(), sizeof(preloaded_image) },
		{ "preloaded_images", args->preloaded_images.Get(),
			sizeof(preloaded_image) },
		{ "boot_volume", args->boot_volume.Get(),
			(uint64_t)args->boot_volume_size },
		{ "driver_settings", args->driver_settings.Get(),
			sizeof(driver_settings_file) },
		{ "apic_virtual", args->apic_virtual.Get(), 4096 },
		{ "hpet_virtual", args->hpet_virtual.Get(), 4096 },
		{ "splash_icons", args->splash_icons.Get(), 1 },
	};
	for (const Field& field : fields) {
		// Null is accepted for fields that may be absent, such as apic_virtual with the APIC
		// disabled. The two that must be present are tested after the loop.
		if (field.value == 0)
			continue;
		if (field.value < KERNEL_AREA_BASE || field.value >= KERNEL_AREA_END) {
			Line& line = check.Fail();
			line << field.name << " = ";
			line.Hex(field.value) << " is not a kernel address";
		} else if (!reachable(field.value, field.size)) {
			Line& line = check.Fail();
			line << field.name << " = ";
			line.Hex(field.value) << " is not mapped";
		}
	}
	EXPECT(check, args->kernel_image.Get() != 0);
	EXPECT(check, args->boot_volume.Get() != 0);

	// everything the loader placed lies in the one virtual range it reports
	EXPECT(check, args->virtual_allocated_count == 1);
	const addr_range& area = args->virtual_allocated[0];
	EXPECT(check, area.start == KERNEL_AREA_BASE);
	EXPECT(check, area.start + area.size <= args->virtual_end);
	EXPECT(check, args->virtual_end % kTwoMegabytes == 0);
	for (uint32_t i = 0; i < args->kernel_args_range_count; i++) {
		const addr_range& range = args->kernel_args_ranges[i];
		EXPECT(check, ranges_cover(&area, 1, range.start, range.size));
		EXPECT(check, reachable(range.start, range.size));
	}
	report(check);
}


void
check_physical_window(Context& context)
{
	Check check("physical_memory_window");
	const kernel_args* args = context.args;
	uint64_t samples[4];
	// The low 12 bits of CR3 are not part of the table's address.
	samples[0] = read_cr3() & ~(kPageSize - 1);
	translate((uint64_t)args, &samples[1]);
	translate(args->kernel_image.Get(), &samples[2]);
	samples[3] = 0;
	if (args->physical_memory_count > 0) {
		const addr_range& last
			= args->physical_memory[args->physical_memory_count - 1];
		// The last byte of the last range. As check_memory_ranges requires ascending order, this
		// is the highest address of usable memory, which the window has to reach.
		samples[3] = last.start + last.size - 1;
	}
	for (uint64_t physical : samples) {
		// The window is linear: physical address p has to appear at PHYSICAL_WINDOW_BASE + p, so
		// translating that address must give p back.
		uint64_t mapped;
		if (!translate(PHYSICAL_WINDOW_BASE + physical, &mapped)
			|| mapped != physical) {
			Line& line = check.Fail();
			line << "physical ";
			line.Hex(physical) << " not in the window";
		}
	}
	// the page root is where the record says, at both of its addresses
	EXPECT(check, args->page_root_physical
		== (uint32_t)(read_cr3() & ~(kPageSize - 1)));
	// Translating the virtual address and comparing it with CR3 shows that the record names the
	// very tables the processor is using.
	uint64_t root;
	EXPECT(check, translate(args->page_root_virtual, &root)
		&& root == (read_cr3() & ~(kPageSize - 1)));
	report(check);
}


void
check_kernel_image(Context& context)
{
	Check check("kernel_image");
	const preloaded_image* image = context.args->kernel_image;
	// The fields below are read through this pointer, so the check ends here, after reporting,
	// when the record cannot be read.
	if (!reachable((uint64_t)image, sizeof(preloaded_image))) {
		check.Fail() << "record not mapped";
		report(check);
		return;
	}
	// Class 2 is a 64-bit image in the ELF identification.
	EXPECT(check, image->elf_class == 2);
	EXPECT(check, reachable_string(image->name.Get(), 64)
		&& same_text(image->name.Pointer(), "kernel_x86_64"));
	// linked for the kernel area's start and found there
	EXPECT(check, (uint64_t)__kernel_start == KERNEL_AREA_BASE);
	EXPECT(check, image->text_region.start == KERNEL_AREA_BASE);
	// A delta of 0 means that the segment was loaded at the address it was linked for.
	EXPECT(check, image->text_region.delta == 0);
	EXPECT(check, image->data_region.delta == 0);
	EXPECT(check, image->elf_header.e_entry == (uint64_t)&_start);
	EXPECT(check, gRelocated == kRelocationTarget);
	EXPECT(check, image->syms.Get() != 0 && image->rela.Get() != 0);
	EXPECT(check, image->num_debug_symbols > 0
		&& symbol_defined(image, "_start"));
	report(check);
}


void
check_memory_ranges(Context& context)
{
	Check check("memory_ranges");
	const kernel_args* args = context.args;
	EXPECT(check, args->physical_memory_count >= 1
		&& args->physical_memory_count <= MAX_PHYSICAL_MEMORY_RANGE);
	EXPECT(check, args->physical_allocated_count >= 1
		&& args->physical_allocated_count <= MAX_PHYSICAL_ALLOCATED_RANGE);
	// Each range must start at or above 1 MB and consist of whole pages, at least one.
	for (uint32_t i = 0; i < args->physical_memory_count; i++) {
		const addr_range& range = args->physical_memory[i];
		if (range.start < kOneMegabyte || range.start % kPageSize != 0
			|| range.size == 0 || range.size % kPageSize != 0) {
			Line& line = check.Fail();
			line << "physical_memory[" << (uint64_t)i << "] = ";
			line.Hex(range.start) << " + ";
			line.Hex(range.size);
		}
		if (i > 0) {
			const addr_range& previous = args->physical_memory[i - 1];
			// sorted, and apart: touching ranges would have been merged
			EXPECT(check, previous.start + previous.size < range.start);
		}
	}
	for (uint32_t i = 0; i < args->physical_allocated_count; i++) {
		const addr_range& range = args->physical_allocated[i];
		// Unlike the memory ranges, these need only ascend by their start; neither gaps nor
		// merging are asked for.
		if (i > 0) {
			EXPECT(check, args->physical_allocated[i - 1].start < range.start);
		}
		// Allocated memory has to be part of the usable memory, and each range has to fit into a
		// single physical_memory range.
		EXPECT(check, ranges_cover(args->physical_memory,
			args->physical_memory_count, range.start, range.size));
	}
	report(check);
}


struct TablePagesCookie {
	// for_each_table_page passes its callback a plain void pointer, and the lambda used with it
	// captures nothing, so what it needs travels in this structure.
	Check*				check;
	const kernel_args*	args;
};


void
check_allocated(Context& context)
{
	Check check("allocated_ranges");
	const kernel_args* args = context.args;

	// The result of pages_allocated is not needed here or below: the check has kept the first
	// failure, and the remaining areas can be walked regardless.
	pages_allocated(check, args, "kernel_args record", (uint64_t)args,
		sizeof(kernel_args));
	const preloaded_image* kernel = args->kernel_image;
	// An unreachable record is skipped rather than reported, since check_kernel_image has already
	// failed on it.
	if (reachable((uint64_t)kernel, sizeof(preloaded_image))) {
		pages_allocated(check, args, "kernel text", kernel->text_region.start,
			kernel->text_region.size);
		pages_allocated(check, args, "kernel data", kernel->data_region.start,
			kernel->data_region.size);
	}
	for (uint32_t i = 0; i < args->cpu_count && i < SMP_MAX_CPUS; i++) {
		pages_allocated(check, args, "stack", args->cpu_stacks[i].start,
			args->cpu_stacks[i].size);
	}
	for (uint32_t i = 0; i < args->kernel_args_range_count; i++) {
		pages_allocated(check, args, "kernel_args memory",
			args->kernel_args_ranges[i].start,
			args->kernel_args_ranges[i].size);
	}

	TablePagesCookie cookie = { &check, args };
	// The tables are tested by physical address. One missing from physical_allocated could be
	// handed out again while the processor still uses it.
	size_t tables = for_each_table_page([](uint64_t physical, void* data) {
		TablePagesCookie* cookie = (TablePagesCookie*)data;
		if (!ranges_cover(cookie->args->physical_allocated,
				cookie->args->physical_allocated_count, physical, kPageSize)) {
			Line& line = cookie->check->Fail();
			line << "page table at ";
			line.Hex(physical) << " is not in physical_allocated";
		}
	}, &cookie);
	// With four levels of paging, mapping one 4 KB page already takes a table of each level, hence
	// at least four.
	EXPECT(check, tables > 3);
	report(check);
}


void
check_stacks(Context& context)
{
	Check check("cpu_stacks");
	const kernel_args* args = context.args;
	for (uint32_t i = 0; i < args->cpu_count && i < SMP_MAX_CPUS; i++) {
		const addr_range& stack = args->cpu_stacks[i];
		EXPECT(check, stack.size == kStackSize);
		EXPECT(check, stack.start >= KERNEL_AREA_BASE
			&& stack.start < KERNEL_AREA_END);
		EXPECT(check, reachable(stack.start, stack.size));
		// Compares each pair once. Two stacks are apart if either starts at or after the end of
		// the other, so touching ones pass: 0x10000 + 0x5000 next to 0x15000.
		for (uint32_t j = 0; j < i; j++) {
			const addr_range& other = args->cpu_stacks[j];
			EXPECT(check, stack.start >= other.start + other.size
				|| other.start >= stack.start + stack.size);
		}
	}
	report(check);
}


// The data of the first field of the flat message with that name and type
// (a string field: its first element), or null; the walk stays inside the
// message's size.
const char*
message_field(const char* message, int32_t size, const char* name,
	uint32_t type, int32_t* _dataSize)
{
	// The fields follow a 28-byte message header. In each, the code reads the type at 0, the
	// element size at 4, the size of the whole field at 12, the header size at 16 and the name
	// from 18 on.
	int32_t offset = 28;
	// The upper limit leaves room for the 20 bytes every field needs, so the fixed members can be
	// read before the field's own sizes are known.
	while (offset >= 28 && offset <= size - 20) {
		const char* field = message + offset;
		int32_t elementSize = *(const int32_t*)(field + 4);
		int32_t fieldSize = *(const int32_t*)(field + 12);
		int16_t headerSize = *(const int16_t*)(field + 16);
		// Besides keeping the field inside the message, this makes fieldSize at least 20, so the
		// walk advances each time and must end.
		if (headerSize < 20 || fieldSize < headerSize
			|| fieldSize > size - offset)
			return nullptr;

		bool named = true;
		const char* fieldName = field + 18;
		int32_t i = 0;
		for (; name[i] != '\0'; i++) {
			if (18 + i >= headerSize || fieldName[i] != name[i]) {
				named = false;
				break;
			}
		}
		// The terminator has to lie within the header as well: "packaged" has 8 characters, so
		// headerSize must be above 26.
		named = named && 18 + i < headerSize && fieldName[i] == '\0';
		// A field with the right name but another type is passed over, and the search goes on.
		if (named && *(const uint32_t*)field == type) {
			const char* data = field + headerSize;
			int32_t dataSize = fieldSize - headerSize;
			// A negative element size marks elements of varying length; the result is then the
			// first element without its 4-byte length.
			if (elementSize < 0) {
				// variable-size elements: a length before each
				if (dataSize < 4)
					return nullptr;
				int32_t length = *(const int32_t*)data;
				if (length < 0 || length > dataSize - 4)
					return nullptr;
				data += 4;
				dataSize = length;
			}
			*_dataSize = dataSize;
			return data;
		}
		// Fields start at multiples of 4 from the message's start: a size of 30 moves on by 32.
		offset += (fieldSize + 3) & ~3;
	}
	return nullptr;
}


void
check_boot_volume(Context& context)
{
	Check check("boot_volume");
	const kernel_args* args = context.args;
	uint64_t message = args->boot_volume.Get();
	int32_t size = args->boot_volume_size;
	// Without the 28 header bytes neither the magic nor the stored size can be read.
	if (size < 28 || !reachable(message, size)) {
		check.Fail() << "message not mapped or too small";
		report(check);
		return;
	}
	EXPECT(check, message % 4 == 0);
	EXPECT(check, *at<const uint32_t>(message) == kMessageMagic);
	EXPECT(check, *at<const int32_t>(message + 4) == size);
	// This searches the raw bytes for the name without looking at the field structure;
	// message_field does the real parsing below.
	EXPECT(check, contains(at<const char>(message), size, "partition offset"));
	EXPECT(check, contains(at<const char>(message), size, "boot method"));

	// the volume and activation state the loader booted
	const char* text = at<const char>(message);
	int32_t packagedSize = 0;
	const char* packaged = message_field(text, size, "packaged", kBoolType,
		&packagedSize);
	int32_t stateSize = 0;
	const char* state = message_field(text, size, "packages state",
		kStringType, &stateSize);
	// The state is printed as a string further down, so its last byte must be a terminator. A
	// missing field is allowed and shown as "(current)"; one that is present but not text fails
	// the check.
	bool stateIsText = state != nullptr && stateSize > 0
		&& state[stateSize - 1] == '\0';
	// how the kernel would find the boot medium again
	int32_t methodSize = 0;
	const char* method = message_field(text, size, "boot method", kInt32Type,
		&methodSize);
	int32_t imageSize = 0;
	const char* image = message_field(text, size, "booted from image",
		kBoolType, &imageSize);
	EXPECT(check, method != nullptr && methodSize == 4);
	const char* methodValue = "(none)";
	if (method != nullptr && methodSize == 4) {
		int32_t value = *at<const int32_t>((uint64_t)method);
		methodValue = value == 0 ? "0" : value == 1 ? "1" : "other";
	}
	Line info;
	// An information line, separate from the verdict: the volume, state and method the loader
	// picked are shown, not judged.
	info << "info boot_volume packaged="
		<< (packaged != nullptr && packagedSize > 0 && *packaged != 0 ? "yes"
			: "no")
		<< " packages_state=" << (stateIsText ? state : "(current)")
		<< " boot_method=" << methodValue
		<< " booted_from_image="
		<< (image == nullptr || imageSize < 1 ? "(none)"
			: *image != 0 ? "yes" : "no");
	info.End();
	EXPECT(check, state == nullptr || stateIsText);
	report(check);
}


void
check_modules(Context& context)
{
	Check check("modules");
	int found[kModuleCount] = {};
	int images = 0;
	// The limit of 64 ends the walk if the list runs in a circle.
	for (uint64_t address = context.args->preloaded_images.Get();
			address != 0 && images < 64; images++) {
		if (!reachable(address, sizeof(preloaded_image))) {
			Line& line = check.Fail();
			line << "image record ";
			line.Hex(address) << " not mapped";
			break;
		}
		const preloaded_image* image = at<const preloaded_image>(address);
		if (!reachable_string(image->name.Get(), 256)) {
			check.Fail() << "image name not mapped";
			break;
		}
		const char* name = image->name.Pointer();
		int index = -1;
		for (int i = 0; i < kModuleCount; i++) {
			if (same_text(name, kModules[i]))
				index = i;
		}
		if (index < 0) {
			check.Fail() << "unexpected module " << name;
		} else {
			found[index]++;
			// each exports a marker named after it
			Line marker;
			// For the first module this gives "kavro_test_alpha_marker".
			marker << kModules[index] << "_marker";
			if (!symbol_defined(image, marker.Text()))
				check.Fail() << name << " lacks its symbol " << marker.Text();
			EXPECT(check, image->text_region.start >= KERNEL_AREA_BASE
				&& reachable(image->text_region.start,
					image->text_region.size));
			EXPECT(check, reachable(image->data_region.start,
				image->data_region.size));
		}
		address = image->next.Get();
	}
	// Counting instead of flagging finds duplicates as well as absent modules. After a break
	// above, the modules not reached count as missing too, but the detail keeps the original
	// cause.
	for (int i = 0; i < kModuleCount; i++) {
		if (found[i] != 1) {
			check.Fail() << kModules[i] << " listed " << (uint64_t)found[i]
				<< " times";
		}
	}
	report(check);
}


void
check_driver_settings(Context& context)
{
	Check check("driver_settings");
	bool kernelSettings = false;
	int records = 0;
	for (uint64_t address = context.args->driver_settings.Get();
			address != 0 && records < 64; records++) {
		if (!reachable(address, sizeof(driver_settings_file))) {
			check.Fail() << "record not mapped";
			break;
		}
		const driver_settings_file* file
			= at<const driver_settings_file>(address);
		// The name is a fixed array, so a terminator has to be found in it before it may be
		// compared or printed as a string.
		bool terminated = false;
		for (size_t i = 0; i < sizeof(file->name); i++)
			terminated |= file->name[i] == '\0';
		EXPECT(check, terminated);
		uint64_t text = file->buffer.Get();
		// One byte more than size, since the text must be followed by a terminator that size does
		// not count.
		if (!reachable(text, (uint64_t)file->size + 1)) {
			check.Fail() << "text of " << (terminated ? file->name : "?")
				<< " not mapped";
		} else {
			EXPECT(check, *at<const char>(text + file->size) == '\0');
			if (terminated && same_text(file->name, "kernel")) {
				kernelSettings = contains(at<const char>(text), file->size,
					"kavro_test_settings yes");
				context.linger = contains(at<const char>(text), file->size,
					"kavro_test_linger yes");
			}
			if (terminated && (same_text(file->name, "kernel")
					|| same_text(file->name, "/safemode/"))) {
				// Combined with |=, so a setting enabled in either of the two files stays enabled,
				// whatever their order in the list.
				context.smpDisabled |= settings_enable(at<const char>(text),
					file->size, "disable_smp");
				context.apicDisabled |= settings_enable(at<const char>(text),
					file->size, "disable_apic");
			}
		}
		address = file->next.Get();
	}
	EXPECT(check, kernelSettings);
	report(check);
}


void
check_acpi(Context& context)
{
	Check check("acpi");
	EXPECT(check, context.args->acpi_root != 0);
	if (context.args->acpi_root != 0)
		read_acpi(check, context.args->acpi_root, context.acpi);
	report(check);
}


void
check_hpet(Context& context)
{
	Check check("hpet");
	const kernel_args* args = context.args;
	EXPECT(check, context.acpi.hpetBase != 0);
	// Compares the low 32 bits of the address from the ACPI table with the record's field.
	EXPECT(check, args->hpet_physical == (uint32_t)context.acpi.hpetBase);
	uint64_t physical;
	if (!translate(args->hpet_virtual.Get(), &physical)
		|| physical != args->hpet_physical) {
		check.Fail() << "hpet_virtual does not map the HPET";
	} else {
		// general capabilities: a vendor, a period, at least one timer
		uint64_t capabilities = *at<volatile uint64_t>(
			args->hpet_virtual.Get());
		// The upper half of this register is the length of a tick in femtoseconds; a 0 there would
		// make the clock unusable for check_timing.
		EXPECT(check, (capabilities >> 32) != 0);
		// Bits 16 to 31 hold the vendor id. All ones is what a read commonly returns where no
		// device answers.
		EXPECT(check, ((capabilities >> 16) & 0xffff) != 0
			&& ((capabilities >> 16) & 0xffff) != 0xffff);
	}
	report(check);
}


// The HPET's main counter and the time-stamp counter read together: the
// pair whose time-stamp counter reads lie closest around the HPET read of
// a few tries, so that an interruption of the machine (QEMU's thread being
// descheduled) between them does not count.
struct ClockPair {
	uint64_t	hpet;
	uint64_t	counter;
};

const uint64_t kHpetConfiguration = 0x10;
const uint64_t kHpetMainCounter = 0xf0;


ClockPair
read_clocks(uint64_t hpet)
{
	ClockPair best = {};
	// The largest possible value, so that the first try is practically certain to be taken.
	uint64_t bestSpread = ~0ULL;
	for (int i = 0; i < 8; i++) {
		uint64_t before = rdtsc();
		uint64_t count = *at<volatile uint64_t>(hpet + kHpetMainCounter);
		uint64_t after = rdtsc();
		if (after - before < bestSpread) {
			bestSpread = after - before;
			best.hpet = count;
			// The HPET was read somewhere between the two time stamps, so their middle is the best
			// estimate: 1000 and 1100 give 1050, at most 50 ticks off.
			best.counter = before + (after - before) / 2;
		}
	}
	return best;
}


// The rate of the time-stamp counter measured against the HPET over 20 ms,
// in Hz; 0 without a usable HPET.
uint64_t
counter_rate_by_hpet(const kernel_args* args)
{
	uint64_t physical;
	uint64_t hpet = args->hpet_virtual.Get();
	if (hpet == 0 || !translate(hpet, &physical)
		|| physical != args->hpet_physical)
		return 0;
	uint64_t period = *at<volatile uint64_t>(hpet) >> 32;	// femtoseconds
	// 100000000 fs, or 100 ns, is the longest tick the HPET specification allows. The test also
	// keeps 0 out of the division below.
	if (period == 0 || period > 100000000)
		return 0;
	// Bit 0 lets the main counter run. With the counter stopped, the measuring loop below would
	// never reach its window; the other bits are kept.
	volatile uint64_t* configuration
		= at<volatile uint64_t>(hpet + kHpetConfiguration);
	*configuration = *configuration | 1;

	// With a tick of 10 ns, a period of 10000000 fs, the window is 2000000 ticks.
	const uint64_t kWindow = 20000000000000ULL / period;	// 20 ms of ticks
	ClockPair start = read_clocks(hpet);
	ClockPair end;
	do {
		end = read_clocks(hpet);
	} while (end.hpet - start.hpet < kWindow);
	// 20 ms are 2 * 10^13 fs and at most 10^8 counter ticks: the products
	// fit in 64 bits
	uint64_t nanoseconds = (end.hpet - start.hpet) * period / 1000000;
	// 60000000 counter ticks in 20000000 ns give 3000000000 Hz.
	return nanoseconds != 0
		? (end.counter - start.counter) * 1000000000ULL / nanoseconds : 0;
}


void
check_timing(Context& context)
{
	Check check("timing");
	const kernel_args* args = context.args;
	uint64_t clock = args->cpu_clock_speed;
	EXPECT(check, clock > 100000000ULL && clock < 20000000000ULL);
	// Keeps a clock of 0, which has already failed above, out of the division.
	if (clock != 0) {
		// microseconds per tick in 32.32 fixed point, within 1 %
		uint64_t expected = (1000000ULL << 32) / clock;
		// For 2 GHz the expected factor is 2147483. Comparing factor * 100 with 99 and 101 times
		// that keeps the 1 % tolerance in integers.
		uint64_t factor = args->time_conversion_factor;
		EXPECT(check, factor * 100 >= expected * 99
			&& factor * 100 <= expected * 101);

		// the loader's rate against another clock than the one it used
		uint64_t measured = counter_rate_by_hpet(args);
		EXPECT(check, measured != 0);
		if (measured != 0) {
			// The unsigned difference is turned into a signed one, so a loader rate below the
			// measured one works too. 3.03 GHz against 3 GHz is 10000 ppm, or 1 %, which just
			// passes.
			int64_t difference = (int64_t)(clock - measured);
			uint64_t ppm = (uint64_t)(difference < 0 ? -difference
				: difference) * 1000000 / measured;
			Line info;
			info << "info timing loader=" << clock << " hpet=" << measured
				<< " ppm=" << ppm;
			info.End();
			EXPECT(check, ppm <= 10000);
		}
	}
	report(check);
}


void
check_apic(Context& context)
{
	Check check("local_apic");
	const kernel_args* args = context.args;
	// With the APIC disabled in the settings the loader must leave both addresses empty, so a
	// mapping found here is a failure.
	if (context.apicDisabled) {
		EXPECT(check, args->apic_physical == 0);
		EXPECT(check, args->apic_virtual.Get() == 0);
	} else {
		EXPECT(check, args->apic_physical == context.acpi.localApic);
		uint64_t physical;
		if (!translate(args->apic_virtual.Get(), &physical)
			|| physical != args->apic_physical) {
			check.Fail() << "apic_virtual does not map the local APIC";
		} else {
			// The local APIC's id register is at offset 0x20, with the id in its top 8 bits.
			// Reading it through apic_virtual proves that the mapping reaches this processor's
			// APIC.
			uint32_t id = *at<volatile uint32_t>(args->apic_virtual.Get()
				+ 0x20) >> 24;
			EXPECT(check, id == current_apic_id());
		}
		EXPECT(check, args->apic_time_conversion_factor != 0);
	}
	EXPECT(check, args->cpu_apic_ids[0] == current_apic_id());
	report(check);
}


// Waits for the further processors (they entered before this one, but the
// last may still be on its way), at most about two seconds.
void
wait_for_processors(Context& context)
{
	const kernel_args* args = context.args;
	// Processor 0 does not count itself; the test keeps a cpu_count of 0 from wrapping to a huge
	// number.
	uint32_t expected = args->cpu_count > 0 ? args->cpu_count - 1 : 0;
	uint64_t factor = args->time_conversion_factor;
	uint64_t start = rdtsc();
	// The acquire order keeps the later reads of gEntries from being moved ahead of this load.
	while (__atomic_load_n(&gArrivals, __ATOMIC_ACQUIRE) < expected) {
		uint64_t elapsed = rdtsc() - start;
		// The factor is in 32.32 fixed point. Multiplying the two halves of elapsed separately
		// avoids overflowing 64 bits: 2^32 ticks at 2 GHz, factor 2147483, give 2147483
		// microseconds from the upper half alone.
		uint64_t microseconds = ((elapsed & 0xffffffff) * factor >> 32)
			+ (elapsed >> 32) * factor;
		// With a factor of 0 the computed time would stand still and the limit would never be
		// reached, so the wait ends at once.
		if (factor == 0 || microseconds > 2000000)
			break;
		cpu_pause();
	}
	context.arrived = __atomic_load_n(&gArrivals, __ATOMIC_ACQUIRE);
}


void
check_processors(Context& context)
{
	Check check("processors");
	const kernel_args* args = context.args;
	uint32_t count = args->cpu_count;

	uint32_t expected = context.acpi.enabledProcessors;
	if (expected > SMP_MAX_CPUS)
		expected = SMP_MAX_CPUS;
	// Only the boot processor is expected when either setting forbids the others, or when the ACPI
	// tables named no enabled processor.
	if (context.smpDisabled || context.apicDisabled || expected == 0)
		expected = 1;

	Line info;
	info << "info cpu_count=" << (uint64_t)count << " arrived="
		<< (uint64_t)context.arrived << " madt="
		<< (uint64_t)context.acpi.enabledProcessors;
	info.End();

	// what each processor found when it entered
	for (uint32_t i = 0; i < count && i < MAX_TEST_CPUS; i++) {
		const EntryState& entry = gEntries[i];
		// A processor that never entered has nothing to show; the loop after the count checks
		// reports it.
		if (__atomic_load_n(&entry.visits, __ATOMIC_ACQUIRE) == 0)
			continue;
		Line line;
		line << "info processor " << (uint64_t)i << ": APIC id "
			<< (uint64_t)entry.apicId << ", stack ";
		line.Hex(args->cpu_stacks[i].start) << ", entered with rsp ";
		line.Hex(entry.stackPointer) << ", cs ";
		line.Hex(entry.cs) << ", ss ";
		line.Hex(entry.ss) << ", flags ";
		line.Hex(entry.flags);
		line.End();
	}

	EXPECT(check, count == expected);
	// arrived leaves out processor 0, hence the one added: 3 arrivals belong to a cpu_count of 4.
	if (context.arrived + 1 != count) {
		check.Fail() << (uint64_t)context.arrived
			<< " further processors entered, cpu_count is " << (uint64_t)count;
	}
	for (uint32_t i = 1; i < count && i < MAX_TEST_CPUS; i++) {
		const EntryState& entry = gEntries[i];
		uint32_t visits = __atomic_load_n(&entry.visits, __ATOMIC_ACQUIRE);
		// Entering twice is as wrong as not at all. The recorded state is then not examined, as it
		// may be empty or overwritten.
		if (visits != 1) {
			check.Fail() << "processor " << (uint64_t)i << " entered "
				<< (uint64_t)visits << " times";
			continue;
		}
		EXPECT(check, entry.args == (uint64_t)args);
		check_entry(entry, i, args, check);
		for (uint32_t j = 1; j < i; j++) {
			EXPECT(check, gEntries[j].apicId != entry.apicId);
		}
	}
	report(check);
}


// The frame buffer as the loader left it (the splash, or nothing in text
// mode): its description is consistent, and its size shows in the report
// so tests can tell the mode chosen in the menu.
void
check_frame_buffer(Context& context)
{
	Check check("frame_buffer");
	const kernel_args_frame_buffer& frame = context.args->frame_buffer;
	Line line;
	line << "info frame_buffer enabled=" << (uint64_t)frame.enabled
		<< " width=" << (uint64_t)frame.width << " height="
		<< (uint64_t)frame.height << " depth=" << (uint64_t)frame.depth
		<< " bytes_per_row=" << (uint64_t)frame.bytes_per_row;
	line.End();
	// With the frame buffer disabled the other fields carry no meaning and are shown but not
	// checked.
	if (frame.enabled != 0) {
		EXPECT(check, frame.width != 0 && frame.height != 0);
		EXPECT(check, frame.depth == 8 || frame.depth == 15
			|| frame.depth == 16 || frame.depth == 24 || frame.depth == 32);
		// Compared in bits: 1024 pixels of 32 bits need 32768, that is 4096 bytes per row. Rows
		// may be longer than that, as padding is allowed.
		EXPECT(check, (uint64_t)frame.bytes_per_row * 8
			>= (uint64_t)frame.width * frame.depth);
		EXPECT(check, (uint64_t)frame.bytes_per_row * frame.height
			<= frame.buffer.size);
		EXPECT(check, frame.buffer.start != 0);
	}
	report(check);
}

}	// namespace


void
run_test_kernel(kernel_args* args)
{
	console_text("\nKavro test kernel: entered on processor 0\n");

	Context context;
	context.args = args;
	Check entry("entry_arguments");
	// Everything after this reads the record, so this failure ends the run at once, with a fixed
	// summary instead of the counters.
	if (!reachable((uint64_t)args, sizeof(kernel_args))) {
		entry.Fail() << "the kernel_args record is not mapped";
		report(entry);
		console_text("summary: 0 passed, 1 failed\n");
		exit_qemu(TEST_KERNEL_FAIL);
	}
	EXPECT(entry, gEntries[0].args == (uint64_t)args);
	report(entry);

	// Done before the checks so that arrived is settled when check_processors compares it with
	// cpu_count.
	wait_for_processors(context);

	check_entry_state(context);
	check_record(context);
	check_pointers(context);
	check_physical_window(context);
	check_kernel_image(context);
	check_memory_ranges(context);
	check_allocated(context);
	check_stacks(context);
	check_boot_volume(context);
	check_modules(context);
	// This and check_acpi must stay ahead of the HPET, APIC and processor checks. With the
	// defaults still in Context, a run with disable_smp, for instance, would be measured against
	// the full number of processors.
	check_driver_settings(context);
	check_acpi(context);
	check_hpet(context);
	check_timing(context);
	check_apic(context);
	check_processors(context);
	check_frame_buffer(context);

	Line summary;
	summary << "summary: " << (uint64_t)sPassed << " passed, "
		<< (uint64_t)sFailed << " failed";
	summary.End();

	dump_memory(args);

	// This path never reaches exit_qemu, so the summary line printed above is the only result the
	// test gets.
	if (context.linger) {
		// the display stays as the loader left it until the test has taken
		// its picture and stops the machine
		console_text("lingering\n");
		// Interrupts are off, so the processor stays halted; should something such as a
		// non-maskable interrupt wake it, the loop halts it again.
		for (;;)
			asm volatile("cli; hlt");
	}
	exit_qemu(sFailed == 0 ? TEST_KERNEL_PASS : TEST_KERNEL_FAIL);
}
