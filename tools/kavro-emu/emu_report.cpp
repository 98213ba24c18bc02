/*
 * Turns the state in which the loader enters the kernel into a report tree, and tests the page
 * tables handed over with it. emu_hand_off_report reads the global kernel_args directly, but
 * follows the kernel addresses in it through an EmuPageWalker that starts at the hand-off's page
 * root. One Checker shares that walker and compares translations with the loader's own region
 * lookup or with a given physical address. Disagreements go as text into the caller's vector and
 * do not stop the report. The page count and the mismatch list are copied into the report last, so
 * a new check has to run before that step.
 */
#include "emu_report.h"

#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <boot/preloaded_image.h>
#include <host_io.h>
#include <string.h>

#include <set>

#include "mmu.h"
#include "start.h"

namespace {

const uint64_t kPageSize = 4096;
const uint64_t kPresent = 0x1;
// Tested above the last table level, where a set bit ends the walk early with a larger page.
const uint64_t kLargePage = 0x80;
// Bits 12 to 51 of a table entry: masking drops the flag bits below and the bits above the
// physical address.
const uint64_t kAddressMask = 0x000ffffffffff000ULL;
const uint32_t kMessageMagic = 0x6b4d7347;
const size_t kMessageHeaderSize = 28;
// The smallest field header: four 32-bit numbers, a 16-bit header size at offset 16, then the name
// from offset 18, which leaves at least two bytes for the name and its terminator.
const size_t kFieldHeaderSize = 20;
// Bytes per symbol table entry, multiplied by num_debug_symbols to get the length to check.
const size_t kSymbolSize = 24;

const uint32_t kBoolType = 0x424f4f4c;
const uint32_t kInt8Type = 0x42595445;
const uint32_t kInt16Type = 0x53485254;
const uint32_t kInt32Type = 0x4c4f4e47;
const uint32_t kInt64Type = 0x4c4c4e47;
const uint32_t kStringType = 0x43535452;


// Reads the code as four characters, highest byte first; a byte outside printable ASCII becomes
// '?'. So 0x41420043 gives "AB?C".
std::string
type_name(uint32_t type)
{
	std::string name;
	for (int shift = 24; shift >= 0; shift -= 8) {
		char c = (char)(type >> shift);
		name += c >= 0x20 && c < 0x7f ? c : '?';
	}
	return name;
}


// Two lower-case digits a byte, high half first: 0x0a 0xff gives "0aff". No bytes give an empty
// string.
std::string
hex_bytes(const uint8_t* data, size_t size)
{
	static const char kDigits[] = "0123456789abcdef";
	std::string text;
	for (size_t i = 0; i < size; i++) {
		text += kDigits[data[i] >> 4];
		text += kDigits[data[i] & 0xf];
	}
	return text;
}


// Copies with memcpy because the offset need not be aligned for Type. There is no bounds check
// here: the caller has to know that sizeof(Type) bytes lie at offset.
template<typename Type>
Type
read_at(const uint8_t* data, size_t offset)
{
	Type value;
	memcpy(&value, data + offset, sizeof(value));
	return value;
}


EmuValue
range_value(uint64_t start, uint64_t size)
{
	EmuValue range = EmuValue::Object();
	range.Set("start", EmuValue::Hex(start));
	range.Set("size", EmuValue::Hex(size));
	return range;
}


// count comes from the record and may be larger than the array behind ranges, so limit must be
// that array's capacity. Entries past it are left out of the list, while record_value still
// reports the count as it stands.
EmuValue
ranges_value(const addr_range* ranges, uint32_t count, uint32_t limit)
{
	EmuValue list = EmuValue::Array();
	for (uint32_t i = 0; i < count && i < limit; i++)
		list.Push(range_value(ranges[i].start, ranges[i].size));
	return list;
}


// Compares what the page tables say with what the loader says, and counts the comparisons. It
// holds references, so the walker and the mismatch vector must outlive it.
class Checker {
public:
	Checker(const EmuPageWalker& walker, std::vector<std::string>& mismatches)
		: fWalker(walker), fMismatches(mismatches) {}

	// every page of [address, address + size) maps to the loader's bytes
	// for it (the region table's translation); window: to the physical
	// address the physical-memory window stands for
	void Check(const std::string& what, uint64_t address, uint64_t size,
		bool window = false)
	{
		// An address or size of zero stands for something the record does not have; it is neither
		// counted nor reported.
		if (address == 0 || size == 0)
			return;
		uint64_t end = address + size;
		if (end < address) {
			_Mismatch(what, address, "runs past the end of the address space");
			return;
		}
		// The first step may start inside a page, later ones start on page boundaries, so a range
		// that straddles a boundary has both pages tested. For address 0x1ff8 and size 0x10 the
		// loop visits 0x1ff8 and 0x2000.
		for (uint64_t at = address; at < end;
				at = (at & ~(kPageSize - 1)) + kPageSize) {
			fChecked++;
			uint64_t physical;
			if (!fWalker.Translate(at, physical)) {
				_Mismatch(what, at, "not mapped");
				// The first failure ends the check of this range, so a wholly unmapped range adds
				// one mismatch and not one for each page.
				return;
			}
			uint64_t expected;
			if (window) {
				// The window shows physical address p at KERNEL_PHYSICAL_MAP_BASE + p, so the
				// expected address follows by subtraction and the loader's region table is not
				// asked.
				expected = at - KERNEL_PHYSICAL_MAP_BASE;
			} else {
				void* loader = nullptr;
				if (platform_kernel_address_to_bootloader_address(at, &loader)
						!= V_OK) {
					_Mismatch(what, at, "no region of the loader holds it");
					return;
				}
				// The page arena stands in for physical memory, so a loader pointer is itself the
				// "physical" address that the tables have to yield.
				expected = (uint64_t)(uintptr_t)loader;
			}
			if (physical != expected) {
				char detail[96];
				snprintf(detail, sizeof(detail),
					"maps to %#llx, the loader's bytes are at %#llx",
					(unsigned long long)physical, (unsigned long long)expected);
				_Mismatch(what, at, detail);
				return;
			}
		}
	}

	// one address that must map to a given physical address
	void CheckPhysical(const std::string& what, uint64_t address,
		uint64_t expected)
	{
		// The expected value comes from the caller and not from the region table, which suits
		// mappings that are not loader regions. A zero address means there is no such mapping to
		// test.
		if (address == 0)
			return;
		fChecked++;
		uint64_t physical;
		if (!fWalker.Translate(address, physical))
			_Mismatch(what, address, "not mapped");
		else if (physical != expected) {
			char detail[64];
			snprintf(detail, sizeof(detail), "maps to %#llx, not %#llx",
				(unsigned long long)physical, (unsigned long long)expected);
			_Mismatch(what, address, detail);
		}
	}

	// the kernel area: a page with a region maps to the region's bytes, a
	// page without one stays unmapped
	void CheckArea(uint64_t start, uint64_t size)
	{
		// Starts at the page that holds start, so a partly covered first page is tested as a
		// whole.
		for (uint64_t at = start & ~(kPageSize - 1); at < start + size;
				at += kPageSize) {
			void* loader = nullptr;
			if (platform_kernel_address_to_bootloader_address(at, &loader)
					== V_OK) {
				// Check counts this page itself, hence the continue before the counter below;
				// otherwise the page would be counted twice.
				Check("kernel area", at, kPageSize);
				continue;
			}
			fChecked++;
			uint64_t physical;
			// Here a successful translation is the error: the address lies in the kernel area but
			// the loader knows no region for it.
			if (fWalker.Translate(at, physical))
				_Mismatch("kernel area", at, "mapped, but no region is there");
		}
	}

	uint64_t Checked() const { return fChecked; }

	// A list of the record that comes back to an entry it had: its walk
	// ends there (the kernel's would not end at all).
	bool Loops(const std::string& what, std::set<uint64_t>& seen,
		uint64_t address)
	{
		// insert reports false in .second when the address was already in the set. The set belongs
		// to the caller, which needs an empty one for each list it walks.
		if (seen.insert(address).second)
			return false;
		_Mismatch(what, address, "the list comes back to this entry");
		return true;
	}

private:
	void _Mismatch(const std::string& what, uint64_t address,
		const std::string& detail)
	{
		// Room for the longest result, "0x" with 16 digits and the terminator, 19 bytes.
		char text[32];
		snprintf(text, sizeof(text), "%#llx", (unsigned long long)address);
		fMismatches.push_back(what + " at " + text + ": " + detail);
	}

	const EmuPageWalker&		fWalker;
	std::vector<std::string>&	fMismatches;
	// Counts comparisons, not distinct pages: a page reached through two ranges adds two.
	uint64_t					fChecked = 0;
};


EmuValue
region_value(const elf_region& region)
{
	EmuValue value = range_value(region.start, region.size);
	// The cast shows a negative delta in two's complement: -0x1000 appears as 0xfffffffffffff000.
	value.Set("delta", EmuValue::Hex((uint64_t)region.delta));
	return value;
}


// one image record at a kernel address; false when it cannot be read
bool
image_value(const EmuPageWalker& walker, Checker& checker, uint64_t address,
	const std::string& what, EmuValue& _value, uint64_t& _next)
{
	// Works on a local copy, since the record may cross into a page that lies elsewhere in
	// physical memory.
	preloaded_image image;
	// Check only records a mismatch; whether the record can be used is decided by the Read that
	// follows. _next and _value are set only once that has succeeded.
	checker.Check(what + " record", address, sizeof(image));
	if (!walker.Read(address, &image, sizeof(image)))
		return false;
	_next = image.next.Get();

	std::string name;
	// A name that cannot be read, or has no terminator within 4096 bytes, is treated as empty, and
	// the rest of the image is still reported.
	if (!walker.ReadString(image.name.Get(), 4096, name))
		name = "";
	// One byte more than the name, so that its terminator is covered too.
	checker.Check(what + " name", image.name.Get(), name.size() + 1);
	std::string label = what + " " + name;

	_value = EmuValue::Object();
	_value.Set("address", EmuValue::Hex(address));
	_value.Set("name", EmuValue::String(name));
	_value.Set("elf_class", EmuValue::Number(image.elf_class));
	_value.Set("entry", EmuValue::Hex(image.elf_header.e_entry));
	_value.Set("text", region_value(image.text_region));
	_value.Set("data", region_value(image.data_region));
	_value.Set("dynamic_section", range_value(image.dynamic_section.start,
		image.dynamic_section.size));
	_value.Set("symbols", EmuValue::Number(image.num_debug_symbols));
	_value.Set("string_table_size",
		EmuValue::Number(image.debug_string_table_size));
	_value.Set("inode", EmuValue::Number((int64_t)image.inode));
	_value.Set("rela_size", EmuValue::Number((int64_t)image.rela_len));
	_value.Set("rel_size", EmuValue::Number((int64_t)image.rel_len));

	checker.Check(label + " text", image.text_region.start,
		image.text_region.size);
	checker.Check(label + " data", image.data_region.start,
		image.data_region.size);
	checker.Check(label + " string table", image.debug_string_table.Get(),
		image.debug_string_table_size);
	// Widened before the multiplication so that a large symbol count cannot wrap in 32 bits.
	checker.Check(label + " symbols", image.debug_symbols.Get(),
		(uint64_t)image.num_debug_symbols * kSymbolSize);
	checker.Check(label + " relocations", image.rela.Get(), image.rela_len);
	checker.Check(label + " relocations", image.rel.Get(), image.rel_len);
	// One byte is enough to test the page that the entry point lies in.
	if (image.elf_header.e_entry != 0)
		checker.Check(label + " entry", image.elf_header.e_entry, 1);
	return true;
}


// Copies the record's scalar fields as they stand. Addresses are shown but not followed, and
// counts are not clamped to their arrays; emu_hand_off_report does both for the parts it expands.
EmuValue
record_value(const kernel_args& args)
{
	EmuValue record = EmuValue::Object();
	record.Set("record_size", EmuValue::Number(args.record_size));
	record.Set("record_version", EmuValue::Number(args.record_version));
	record.Set("kernel_image", EmuValue::Hex(args.kernel_image.Get()));
	record.Set("preloaded_images", EmuValue::Hex(args.preloaded_images.Get()));
	record.Set("physical_memory_count",
		EmuValue::Number(args.physical_memory_count));
	record.Set("physical_allocated_count",
		EmuValue::Number(args.physical_allocated_count));
	record.Set("virtual_allocated_count",
		EmuValue::Number(args.virtual_allocated_count));
	record.Set("kernel_args_range_count",
		EmuValue::Number(args.kernel_args_range_count));
	record.Set("ignored_physical_memory",
		EmuValue::Hex(args.ignored_physical_memory));
	record.Set("cpu_count", EmuValue::Number(args.cpu_count));
	record.Set("boot_volume", EmuValue::Hex(args.boot_volume.Get()));
	record.Set("boot_volume_size", EmuValue::Number(args.boot_volume_size));
	record.Set("driver_settings", EmuValue::Hex(args.driver_settings.Get()));
	record.Set("video_mode_list", EmuValue::Hex(args.video_mode_list.Get()));
	record.Set("video_mode_list_size",
		EmuValue::Number(args.video_mode_list_size));
	record.Set("monitor_info", EmuValue::Hex(args.monitor_info.Get()));
	record.Set("previous_syslog", EmuValue::Hex(args.previous_syslog.Get()));
	record.Set("save_previous_syslog",
		EmuValue::Number(args.save_previous_syslog));
	record.Set("keep_syslog_buffer", EmuValue::Number(args.keep_syslog_buffer));
	EmuValue ports = EmuValue::Array();
	for (uint16 port : args.serial_ports)
		ports.Push(EmuValue::Hex(port));
	record.Set("serial_ports", ports);
	record.Set("firmware_info_version",
		EmuValue::Number(args.firmware_info_version));
	record.Set("time_conversion_factor",
		EmuValue::Number(args.time_conversion_factor));
	record.Set("cpu_clock_speed", EmuValue::Number((int64_t)args.cpu_clock_speed));
	record.Set("page_root_physical", EmuValue::Hex(args.page_root_physical));
	record.Set("page_root_virtual", EmuValue::Hex(args.page_root_virtual));
	record.Set("virtual_end", EmuValue::Hex(args.virtual_end));
	record.Set("apic_time_conversion_factor",
		EmuValue::Number(args.apic_time_conversion_factor));
	record.Set("apic_physical", EmuValue::Hex(args.apic_physical));
	record.Set("apic_virtual", EmuValue::Hex(args.apic_virtual.Get()));
	record.Set("ioapic_physical", EmuValue::Hex(args.ioapic_physical));
	record.Set("hpet_physical", EmuValue::Hex(args.hpet_physical));
	record.Set("hpet_virtual", EmuValue::Hex(args.hpet_virtual.Get()));
	record.Set("acpi_root", EmuValue::Hex(args.acpi_root));
	record.Set("splash_icons", EmuValue::Hex(args.splash_icons.Get()));
	return record;
}

}	// namespace


// True when the whole range lies in one of the two host areas that play physical memory. Callers
// rely on this before they use a physical address as a host pointer.
bool
emu_is_machine_memory(uint64_t physical, uint64_t size)
{
	// end is exclusive. A range that wraps around is refused first, as its small end would pass
	// the upper bound below.
	uint64_t end = physical + size;
	if (end < physical)
		return false;
	uint64_t bases[2] = { host_arena_base(), host_low_memory_base() };
	uint64_t sizes[2] = { host_arena_size(), host_low_memory_size() };
	for (int i = 0; i < 2; i++) {
		// A base of 0 means the host could not provide that area. With low memory from 0x10000 to
		// 0xa0000, the page at 0x9f000 still fits, because its end equals the area's end.
		if (bases[i] != 0 && physical >= bases[i]
			&& end <= bases[i] + sizes[i])
			return true;
	}
	return false;
}


// Walks the four table levels as the processor would and leaves _physical untouched on failure.
// The result may lie outside machine memory, as for device registers, so a caller that wants to
// read there has to test it.
bool
EmuPageWalker::Translate(uint64_t address, uint64_t& _physical) const
{
	// canonical addresses only
	uint64_t high = address >> 47;
	// The shift leaves bits 47 to 63, 17 bits that must be all zero or all one (0x1ffff).
	if (high != 0 && high != 0x1ffff)
		return false;

	uint64_t table = fRoot & kAddressMask;
	for (int level = 3; level >= 0; level--) {
		// The table is read through a host pointer next, so a root or entry that points elsewhere
		// must fail here instead of crashing the tool.
		if (!emu_is_machine_memory(table, kPageSize))
			return false;
		// Nine index bits a level: bits 39 to 47 at level 3, down to bits 12 to 20 at level 0.
		uint64_t index = (address >> (12 + 9 * level)) & 0x1ff;
		uint64_t entry = ((const uint64_t*)(uintptr_t)table)[index];
		if ((entry & kPresent) == 0)
			return false;
		uint64_t target = entry & kAddressMask;
		if (level == 0) {
			_physical = target | (address & (kPageSize - 1));
			return true;
		}
		// A large page spans 2 MiB at level 1 and 1 GiB at level 2; at level 3 the bit does not
		// end the walk.
		if ((entry & kLargePage) != 0 && level <= 2) {
			uint64_t span = (uint64_t)1 << (12 + 9 * level);
			// The offset within the large page comes from the address. At level 1, target 0x600000
			// and address bits 0x12345 give 0x612345.
			_physical = (target & ~(span - 1)) | (address & (span - 1));
			return true;
		}
		table = target;
	}
	return false;
}


// Translates anew for each page, since neighbouring kernel pages need not be neighbours in
// physical memory. On failure the buffer may already hold the bytes of earlier pages.
bool
EmuPageWalker::Read(uint64_t address, void* buffer, size_t size) const
{
	uint8_t* out = (uint8_t*)buffer;
	while (size > 0) {
		uint64_t physical;
		if (!Translate(address, physical))
			return false;
		// Up to the end of the current page: 8 bytes at 0x1ffc are read as 4 and 4.
		size_t chunk = kPageSize - (address & (kPageSize - 1));
		if (chunk > size)
			chunk = size;
		if (!emu_is_machine_memory(physical, chunk))
			return false;
		memcpy(out, (const void*)(uintptr_t)physical, chunk);
		out += chunk;
		address += chunk;
		size -= chunk;
	}
	return true;
}


bool
EmuPageWalker::ReadString(uint64_t address, size_t limit,
	std::string& _text) const
{
	_text.clear();
	if (address == 0)
		return false;
	// Goes byte by byte so that the page after the terminator is not touched, as it may be
	// unmapped. Without a terminator within limit the result is false, and _text keeps what was
	// gathered.
	for (size_t i = 0; i < limit; i++) {
		char c;
		if (!Read(address + i, &c, 1))
			return false;
		if (c == '\0')
			return true;
		_text += c;
	}
	return false;
}


bool
emu_message_fields(const std::vector<uint8_t>& bytes, EmuValue& _fields)
{
	// Emptied first and filled as fields pass their tests, so after a false result it holds the
	// fields before the bad one.
	_fields = EmuValue::Array();
	const uint8_t* data = bytes.data();
	if (bytes.size() < kMessageHeaderSize
		|| read_at<uint32_t>(data, 0) != kMessageMagic)
		return false;
	int32_t used = read_at<int32_t>(data, 4);
	// The signed comparison comes first: a negative size fails there and does not reach the cast,
	// where it would become huge.
	if (used < (int32_t)kMessageHeaderSize || (size_t)used > bytes.size())
		return false;

	size_t offset = kMessageHeaderSize;
	while (offset < (size_t)used) {
		if ((size_t)used - offset < kFieldHeaderSize)
			return false;
		const uint8_t* field = data + offset;
		uint32_t type = read_at<uint32_t>(field, 0);
		int32_t elementSize = read_at<int32_t>(field, 4);
		int32_t count = read_at<int32_t>(field, 8);
		int32_t fieldSize = read_at<int32_t>(field, 12);
		int16_t headerSize = read_at<int16_t>(field, 16);
		// These tests bound the later reads: the field lies inside the used part of the message,
		// its header inside the field, and the name ends inside the header. headerSize - 18 is at
		// least 2 once memchr runs.
		if (count < 0 || fieldSize < (int32_t)kFieldHeaderSize
			|| (size_t)fieldSize > (size_t)used - offset
			|| headerSize < (int16_t)kFieldHeaderSize
			|| headerSize > fieldSize
			|| memchr(field + 18, '\0', headerSize - 18) == nullptr)
			return false;

		EmuValue entry = EmuValue::Object();
		entry.Set("name", EmuValue::String((const char*)field + 18));
		entry.Set("type", EmuValue::String(type_name(type)));
		EmuValue values = EmuValue::Array();
		size_t at = headerSize;
		for (int32_t i = 0; i < count; i++) {
			size_t size = elementSize;
			// A negative element size means that each element carries its own 32-bit length,
			// aligned to four bytes from the field's start. With at at 22, the length is read at
			// 24 and the bytes start at 28.
			if (elementSize < 0) {
				at = (at + 3) & ~(size_t)3;
				if (at + 4 > (size_t)fieldSize)
					return false;
				size = read_at<int32_t>(field, at);
				at += 4;
			}
			// A negative length has become a huge size_t; the first half refuses it before at +
			// size could wrap around.
			if (size > (size_t)fieldSize || at + size > (size_t)fieldSize)
				return false;
			const uint8_t* element = field + at;
			// Type and size must both fit for a typed value, and a string's first zero byte must
			// be its last byte. Whatever fails that is still reported, as hex.
			if (type == kBoolType && size == 1)
				values.Push(EmuValue::Bool(element[0] != 0));
			else if (type == kInt8Type && size == 1)
				values.Push(EmuValue::Number((int8_t)element[0]));
			else if (type == kInt16Type && size == 2)
				values.Push(EmuValue::Number(read_at<int16_t>(element, 0)));
			else if (type == kInt32Type && size == 4)
				values.Push(EmuValue::Number(read_at<int32_t>(element, 0)));
			else if (type == kInt64Type && size == 8)
				values.Push(EmuValue::Number(read_at<int64_t>(element, 0)));
			else if (type == kStringType && size > 0
				&& memchr(element, '\0', size) == element + size - 1)
				values.Push(EmuValue::String((const char*)element));
			else
				values.Push(EmuValue::String(hex_bytes(element, size)));
			at += size;
		}
		entry.Set("values", values);
		_fields.Push(entry);
		// The next field starts at a multiple of four from the message's start: a field of 26
		// bytes at 28 ends at 54, and the next begins at 56.
		offset = (offset + fieldSize + 3) & ~(size_t)3;
	}
	return true;
}


EmuValue
emu_hand_off_report(const EmuHandOff& handOff,
	std::vector<std::string>& _mismatches)
{
	const kernel_args& args = gKernelArgs;
	EmuPageWalker walker(handOff.entry.pageRoot);
	Checker checker(walker, _mismatches);
	EmuValue report = EmuValue::Object();
	report.Set("end", EmuValue::String("kernel entry"));

	EmuValue entry = EmuValue::Object();
	entry.Set("entry", EmuValue::Hex(handOff.entry.entry));
	entry.Set("stack_top", EmuValue::Hex(handOff.entry.stackTop));
	entry.Set("page_root", EmuValue::Hex(handOff.entry.pageRoot));
	entry.Set("gdtr", EmuValue::Hex(handOff.entry.gdtrAddress));
	report.Set("entry", entry);
	report.Set("kernel_args", record_value(args));

	EmuValue kernel;
	uint64_t next = 0;
	// An image that is absent or unreadable leaves the report's "kernel" entry a default EmuValue;
	// the checks below still run.
	if (args.kernel_image.Get() != 0 && !image_value(walker, checker,
			args.kernel_image.Get(), "kernel image", kernel, next))
		kernel = EmuValue();
	report.Set("kernel", kernel);

	EmuValue modules = EmuValue::Array();
	uint64_t image = args.preloaded_images.Get();
	std::set<uint64_t> seen;
	// Loops goes first, so an entry already visited is neither read nor listed again. An
	// unreadable record also ends the walk, as its next pointer is unknown; the modules found so
	// far stay in the report.
	while (image != 0 && !checker.Loops("module image", seen, image)) {
		EmuValue module;
		if (!image_value(walker, checker, image, "module image", module, next))
			break;
		modules.Push(module);
		image = next;
	}
	report.Set("modules", modules);

	EmuValue settings = EmuValue::Array();
	EmuValue safeMode;
	uint64_t file = args.driver_settings.Get();
	// The settings records are a list of their own and must not be compared with the image
	// addresses.
	seen.clear();
	while (file != 0 && !checker.Loops("settings record", seen, file)) {
		driver_settings_file record;
		checker.Check("settings record", file, sizeof(record));
		if (!walker.Read(file, &record, sizeof(record)))
			break;
		// Ends the name within the local copy, since the record's bytes come from memory and the
		// name is used as a C string below.
		record.name[sizeof(record.name) - 1] = '\0';
		std::string text(record.size, '\0');
		// Includes the byte after the text, so even an empty text with a buffer has one byte
		// checked.
		checker.Check(std::string("settings text of ") + record.name,
			record.buffer.Get(), (uint64_t)record.size + 1);
		if (record.size > 0 && !walker.Read(record.buffer.Get(), &text[0],
				record.size))
			text = "";
		EmuValue entry = EmuValue::Object();
		entry.Set("name", EmuValue::String(record.name));
		entry.Set("size", EmuValue::Number(record.size));
		entry.Set("text", EmuValue::String(text));
		settings.Push(entry);
		// If several records carry this name, the last one read is the one reported.
		if (strcmp(record.name, "/safemode/") == 0)
			safeMode = EmuValue::String(text);
		file = record.next.Get();
	}
	report.Set("driver_settings", settings);
	report.Set("safe_mode_settings", safeMode);

	EmuValue volume = EmuValue::Object();
	volume.Set("address", EmuValue::Hex(args.boot_volume.Get()));
	volume.Set("size", EmuValue::Number(args.boot_volume_size));
	if (args.boot_volume_size > 0) {
		checker.Check("boot volume message", args.boot_volume.Get(),
			args.boot_volume_size);
		// Gathers the message in one contiguous block, because emu_message_fields uses plain
		// pointers and the message may cross pages.
		std::vector<uint8_t> bytes(args.boot_volume_size);
		EmuValue fields;
		if (!walker.Read(args.boot_volume.Get(), bytes.data(), bytes.size()))
			volume.Set("error", EmuValue::String("not readable"));
		else if (!emu_message_fields(bytes, fields))
			volume.Set("error", EmuValue::String("not a flat message"));
		// After "not a flat message" this still shows the fields that were parsed before the
		// fault.
		volume.Set("fields", fields);
	}
	report.Set("boot_volume", volume);

	EmuValue memory = EmuValue::Object();
	memory.Set("physical_memory", ranges_value(args.physical_memory,
		args.physical_memory_count, MAX_PHYSICAL_MEMORY_RANGE));
	memory.Set("physical_allocated", ranges_value(args.physical_allocated,
		args.physical_allocated_count, MAX_PHYSICAL_ALLOCATED_RANGE));
	memory.Set("virtual_allocated", ranges_value(args.virtual_allocated,
		args.virtual_allocated_count, MAX_VIRTUAL_ALLOCATED_RANGE));
	memory.Set("kernel_args_ranges", ranges_value(args.kernel_args_ranges,
		args.kernel_args_range_count, MAX_KERNEL_ARGS_RANGE));
	report.Set("memory", memory);
	// Clamped like the lists above, so a count beyond the array's capacity does not read past it.
	for (uint32_t i = 0; i < args.kernel_args_range_count
			&& i < MAX_KERNEL_ARGS_RANGE; i++) {
		checker.Check("kernel_args range", args.kernel_args_ranges[i].start,
			args.kernel_args_ranges[i].size);
	}

	const kernel_args_frame_buffer& frame = args.frame_buffer;
	EmuValue frameBuffer = EmuValue::Object();
	frameBuffer.Set("enabled", EmuValue::Bool(frame.enabled != 0));
	frameBuffer.Set("buffer", range_value(frame.buffer.start,
		frame.buffer.size));
	frameBuffer.Set("width", EmuValue::Number(frame.width));
	frameBuffer.Set("height", EmuValue::Number(frame.height));
	frameBuffer.Set("depth", EmuValue::Number(frame.depth));
	frameBuffer.Set("bytes_per_row", EmuValue::Number(frame.bytes_per_row));
	report.Set("frame_buffer", frameBuffer);

	EmuValue processors = EmuValue::Array();
	for (uint32_t i = 0; i < args.cpu_count && i < SMP_MAX_CPUS; i++) {
		EmuValue processor = EmuValue::Object();
		processor.Set("index", EmuValue::Number(i));
		processor.Set("apic_id", EmuValue::Number(args.cpu_apic_ids[i]));
		processor.Set("apic_version",
			EmuValue::Hex(args.cpu_apic_versions[i]));
		processor.Set("stack", range_value(args.cpu_stacks[i].start,
			args.cpu_stacks[i].size));
		checker.Check("stack of processor " + std::to_string(i),
			args.cpu_stacks[i].start, args.cpu_stacks[i].size);
		// Processor 0 enters through the hand-off itself and needs no arrival. Another one counts
		// as started when an arrival carries its APIC ID; if several do, the later values replace
		// the earlier ones.
		bool started = i == 0;
		for (const FakeProcessors::Arrival& arrival : handOff.arrivals) {
			if (arrival.apicId != args.cpu_apic_ids[i] || i == 0)
				continue;
			started = true;
			processor.Set("entry", EmuValue::Hex(arrival.block.entry_point));
			processor.Set("stack_end", EmuValue::Hex(arrival.stackEnd));
			processor.Set("cpu_index",
				EmuValue::Number((int64_t)arrival.cpuIndex));
			// Every processor that arrives has to enter the kernel at the same address as the
			// first.
			if (arrival.block.entry_point != handOff.entry.entry)
				_mismatches.push_back("processor " + std::to_string(i)
					+ " enters elsewhere than the first");
		}
		processor.Set("started", EmuValue::Bool(started));
		processors.Push(processor);
	}
	report.Set("processors", processors);

	// the descriptor table is used through the physical-memory window
	gdt_register gdtr;
	// Copies the stored register image into a gdt_register, whose base and limit are then used.
	// The limit is the offset of the last byte, hence the + 1: 0x37 means 0x38 bytes.
	memcpy(&gdtr, handOff.entry.gdtr, sizeof(gdtr));
	checker.Check("descriptor table", gdtr.base, (uint64_t)gdtr.limit + 1,
		true);
	checker.CheckPhysical("local APIC", args.apic_virtual.Get(),
		args.apic_physical);
	checker.CheckPhysical("page root", args.page_root_virtual,
		args.page_root_physical);
	// Tests the kernel area in both directions: pages with a region must map to it, the others
	// must stay unmapped.
	for (uint32_t i = 0; i < args.virtual_allocated_count
			&& i < MAX_VIRTUAL_ALLOCATED_RANGE; i++) {
		checker.CheckArea(args.virtual_allocated[i].start,
			args.virtual_allocated[i].size);
	}

	EmuValue tables = EmuValue::Object();
	tables.Set("root", EmuValue::Hex(handOff.entry.pageRoot));
	// Read after the last check, as the counter and the mismatches below would otherwise miss
	// later results.
	tables.Set("pages_checked", EmuValue::Number(checker.Checked()));
	EmuValue mismatches = EmuValue::Array();
	// Copies the caller's whole vector, including entries it held before this call.
	for (const std::string& mismatch : _mismatches)
		mismatches.Push(EmuValue::String(mismatch));
	tables.Set("mismatches", mismatches);
	report.Set("page_tables", tables);
	return report;
}
