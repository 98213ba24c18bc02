// The ELF64 loader over images linked by the host's toolchain, read back
// through the host's own <elf.h> (elf_file.h) and the translation of the
// regions code.
#include <boot/debug.h>
#include <boot/elf.h>
#include <boot/kernel_args.h>
#include <boot/load_check.h>
#include <boot/platform.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <functional>
#include <string>
#include <vector>

#include "elf_file.h"
#include "memory_fs.h"
#include "efi_platform.h"
#include "mmu.h"
#include "test_environment.h"

namespace {

const uint64 kPageSize = 4096;
const uint32 kPtLoad = 1;
const uint32 kPtDynamic = 2;
// Segment permission bits added up: 4 for read plus 1 for execute is 5, and 4 for read plus 2 for
// write is 6. FindSegment gets the whole value, so a patch that changes a segment's flags also
// changes what later lookups by flags find.
const uint32 kFlagsRX = 5;
const uint32 kFlagsRW = 6;

// ELF64 header fields, by file offset
const uint64 kIdentClass = 4;
const uint64 kIdentData = 5;
const uint64 kPhoff = 32;
const uint64 kShoff = 40;
const uint64 kPhentsize = 54;
const uint64 kPhnum = 56;
const uint64 kShentsize = 58;
// program header fields, from the start of a header
const uint64 kPFlags = 4;
const uint64 kPOffset = 8;
const uint64 kPVaddr = 16;
const uint64 kPFilesz = 32;
const uint64 kPMemsz = 40;
// section header fields
const uint64 kShOffset = 24;
const uint64 kShSize = 32;
const uint64 kShLink = 40;
// dynamic tags
const int64 kDtPltrel = 20;
const int64 kDtSymtab = 6;
const int64 kDtRela = 7;
const int64 kDtRelasz = 8;
const int64 kDtRel = 17;
const int64 kDtRelsz = 18;
// x86-64 relocation types
const uint32 kRelative = 8;


std::string
image_path(const std::string& name)
{
	return std::string(KAVRO_ELF_IMAGES_DIR) + "/" + name + ".elf";
}


// Walks the regions list and counts its entries. The tests take the count before and after a load,
// so that a region left by a refused image shows up as a difference.
size_t
region_count()
{
	size_t count = 0;
	for (const memory_region* region = mmu_first_region(); region != nullptr;
			region = region->next)
		count++;
	return count;
}


// Fixture for the loader tests: images are put into a directory in memory, loaded through the
// loader's own file calls, and read back through the translation of kernel addresses. The log of
// the loader is available for failure messages and for tests that expect a certain line.
class ElfLoaderTest : public ::testing::Test {
protected:
	ElfLoaderTest()
	{
		serial_init();
		serial_enable();
		// The fixture holds this reference until its destructor releases it, so files added by a
		// test stay reachable for the whole test.
		fRoot = new MemoryDirectory("images", 1);
		DirtyFreeMemory();
	}

	~ElfLoaderTest() override
	{
		serial_disable();
		fRoot->Release();
	}

	// Free pages that hold something, as firmware memory may: whatever the
	// loader does not fill itself must be cleared by it.
	void DirtyFreeMemory()
	{
		// 256 pages of 4096 bytes are 1 MiB. The pattern has to be written while the pages are
		// still allocated; they are freed afterwards so that a later allocation can get them with
		// 0xa5 in them.
		const UINTN pages = 256;
		EFI_PHYSICAL_ADDRESS address;
		ASSERT_EQ(kBootServices->AllocatePages(AllocateAnyPages, EfiLoaderData,
			pages, &address), (EFI_STATUS)EFI_SUCCESS);
		memset((void*)(uintptr_t)address, 0xa5, pages * kPageSize);
		kBootServices->FreePages(address, pages);
	}

	ElfFile Image(const std::string& name)
	{
		ElfFile file;
		// An EXPECT rather than an ASSERT, because a fatal assertion returns without a value and
		// cannot be used in a function that returns the file.
		EXPECT_TRUE(file.Load(image_path(name))) << image_path(name);
		return file;
	}

	void AddFile(const std::string& name, const std::string& bytes,
		ino_t inode)
	{
		fRoot->AddFile(name, bytes, inode);
	}

	status_code LoadBytes(const std::string& bytes, preloaded_image** _image)
	{
		// The counter gives each image its own name and inode: the first is "image0" with inode
		// 101, since the increment happens before the inode is computed. It goes on counting
		// across the hostile cases, which share one directory.
		std::string name = "image" + std::to_string(fFiles++);
		AddFile(name, bytes, 100 + fFiles);
		// A negative descriptor is itself the status, so a failed open is reported to the caller
		// like a failed load.
		int fd = open_from(fRoot, name.c_str(), BOOT_O_RDONLY);
		if (fd < 0)
			return fd;
		status_code status = elf_load_image(fd, _image);
		// The descriptor is closed whether the load worked or not; the status is kept aside so
		// that closing cannot replace it.
		boot_close(fd);
		return status;
	}

	// the loader's bytes at a kernel address
	std::string KernelBytes(uint64 address, size_t size)
	{
		void* pointer = nullptr;
		// Only the start is translated, and the size is then read on from there, so the range must
		// be contiguous in the loader's memory. An address without a translation gives a text that
		// makes the caller's comparison fail instead of reading through a null pointer.
		if (platform_kernel_address_to_bootloader_address(address, &pointer)
				!= V_OK)
			return "(unmapped)";
		return std::string((const char*)pointer, size);
	}

	template<typename Value>
	Value KernelValue(uint64 address)
	{
		// The value stays zero unless exactly its size came back. For a uint64 the "(unmapped)"
		// answer is 10 bytes against the 8 wanted, so it is not copied in as if it were a number.
		Value value = {};
		std::string bytes = KernelBytes(address, sizeof(Value));
		if (bytes.size() == sizeof(Value))
			memcpy(&value, bytes.data(), sizeof(Value));
		return value;
	}

	// the loader's own log, which keeps what the serial port may not get
	std::string LoaderLog()
	{
		size_t size;
		// The text ends at the first null byte or at the buffer's size, whichever comes first, so
		// a full buffer needs no terminator.
		const char* log = platform_debug_get_log_buffer(&size);
		return std::string(log, boot_strnlen(log, size));
	}

	// the serial log, with its line ends as the loader wrote them
	std::string Log()
	{
		std::string log = fEnvironment.Firmware().SerialOutput();
		// Carriage returns are dropped so that expected messages can be written with a plain line
		// feed.
		std::erase(log, '\r');
		return log;
	}

	// As a member it is constructed before the constructor's body, which already uses the boot
	// services, and destroyed after the destructor's body, which still releases the directory.
	TestEnvironment		fEnvironment;
	MemoryDirectory*	fRoot;
	int					fFiles = 0;
};


// Each loaded segment holds the file's bytes and zeros behind them up to
// the end of its region.
void
expect_segments_loaded(ElfLoaderTest* test, const ElfFile& file,
	const preloaded_image* image,
	const std::function<std::string(uint64, size_t)>& bytesAt)
{
	// Called for images at their link address and for moved ones alike: expected addresses come
	// from the region's start, not from the segment's own address. The caller passes in how kernel
	// bytes are read, because KernelBytes is a protected member of the fixture.
	for (const ElfFile::Segment& segment : file.Segments()) {
		if (segment.type != kPtLoad)
			continue;
		SCOPED_TRACE("segment at " + std::to_string(segment.vaddr));
		// Bit 2 is the write permission: flags 6 select the data region, flags 5 the text region.
		const elf_region& region = (segment.flags & 2) != 0
			? image->data_region : image->text_region;
		// A region starts on a page boundary while a segment may start inside a page. A segment at
		// 0x3e10 has its first byte 0xe10 behind the start of its region.
		uint64 pageOffset = segment.vaddr % kPageSize;
		uint64 start = region.start + pageOffset;
		EXPECT_EQ(bytesAt(start, segment.filesz),
			file.Bytes().substr(segment.offset, segment.filesz));
		// Everything behind the file's bytes, both the segment's zero-filled part and the tail of
		// the last page. With a region of 0x2000, a page offset of 0xe10 and 0x300 bytes from the
		// file, 0xef0 bytes must be zero. Pages dirtied by the fixture make a missing clear
		// visible.
		uint64 rest = region.size - pageOffset - segment.filesz;
		EXPECT_EQ(bytesAt(start + segment.filesz, rest), std::string(rest, '\0'));
	}
}

}	// namespace


TEST_F(ElfLoaderTest, KernelLandsAtItsLinkAddressWithContentsAndSymbols)
{
	ElfFile file = Image("kernel");
	preloaded_image* image = nullptr;
	ASSERT_EQ(LoadBytes(file.Bytes(), &image), V_OK) << Log();

	// 2 is the ELF identification value for 64-bit objects.
	EXPECT_EQ(image->elf_class, 2);
	const elf_region& text = image->text_region;
	const elf_region& data = image->data_region;
	int textIndex = file.FindSegment(kPtLoad, kFlagsRX);
	int dataIndex = file.FindSegment(kPtLoad, kFlagsRW);
	// FindSegment's result is used as an index below, so the test must stop here if either segment
	// is absent.
	ASSERT_GE(textIndex, 0);
	ASSERT_GE(dataIndex, 0);
	ElfFile::Segment textSegment = file.Segments()[textIndex];
	ElfFile::Segment dataSegment = file.Segments()[dataIndex];

	EXPECT_EQ(text.start, KERNEL_LOAD_BASE);
	EXPECT_EQ(text.delta, 0);
	// Rounds up to whole pages: 0x1234 becomes 0x2000, while 0x1000 stays as it is. No page offset
	// is added, so this holds for a text segment that starts on a page boundary.
	EXPECT_EQ(text.size, (textSegment.memsz + kPageSize - 1) & ~(kPageSize - 1));
	EXPECT_EQ(data.start, dataSegment.vaddr & ~(kPageSize - 1));
	EXPECT_EQ(data.delta, 0);
	// The page offset has to be added before rounding. A segment of 0x300 bytes at page offset
	// 0xe10 ends at 0x1110 and needs two pages, though its size alone would fit into one.
	EXPECT_EQ(data.size, ((dataSegment.vaddr % kPageSize) + dataSegment.memsz
		+ kPageSize - 1) & ~(kPageSize - 1));

	expect_segments_loaded(this, file, image, [this](uint64 a, size_t s) {
		return KernelBytes(a, s); });

	ElfFile::Segment dynamic = file.Segments()[file.FindSegment(kPtDynamic)];
	EXPECT_EQ(image->dynamic_section.start, dynamic.vaddr);
	EXPECT_EQ(image->dynamic_section.size, dynamic.memsz);
	ElfFile::Symbol entry;
	ASSERT_TRUE(file.FindSymbol("kernel_entry", &entry));
	// The entry is checked against the symbol's value as well as the file's header field, so the
	// two sources have to agree.
	EXPECT_EQ(image->elf_header.e_entry, entry.value);
	EXPECT_EQ(file.Entry(), entry.value);

	// the debugger's tables: copies of the file's
	ASSERT_NE(image->debug_symbols.Pointer(), nullptr);
	// An ELF64 symbol entry has 24 bytes, so a table of 240 bytes gives 10 symbols.
	EXPECT_EQ(image->num_debug_symbols, file.SymbolTableSize() / 24);
	int symbolSection = file.SymbolTableSection();
	uint64 symbolOffset = file.Peek<uint64>(file.SectionHeaderOffset(
		symbolSection) + kShOffset);
	EXPECT_EQ(std::string((const char*)image->debug_symbols.Pointer(),
		file.SymbolTableSize()),
		file.Bytes().substr(symbolOffset, file.SymbolTableSize()));
	EXPECT_EQ(std::string(image->debug_string_table.Pointer(),
		image->debug_string_table_size), file.StringTable());
}


TEST_F(ElfLoaderTest, RelocationAtTheLinkAddressWritesTheLinkedValues)
{
	ElfFile file = Image("kernel");
	preloaded_image* image = nullptr;
	ASSERT_EQ(LoadBytes(file.Bytes(), &image), V_OK);
	ASSERT_EQ(elf_relocate_image(image), V_OK) << Log();

	std::vector<ElfFile::Symbol> symbols = file.DynamicSymbols();
	int relative = 0;
	for (const ElfFile::Relocation& relocation : file.Relocations()) {
		SCOPED_TRACE("relocation at " + std::to_string(relocation.offset));
		// At the link address the distance is zero, so a relative relocation yields just its
		// addend. The other types in this image are expected to give the symbol's value plus the
		// addend; at() throws on a symbol index outside the dynamic table.
		uint64 expected = relocation.type == kRelative ? relocation.addend
			: symbols.at(relocation.symbol).value + relocation.addend;
		relative += relocation.type == kRelative;
		EXPECT_EQ(KernelValue<uint64>(relocation.offset), expected);
	}
	// Without at least one relative relocation the loop above could pass without having tried that
	// branch.
	EXPECT_GT(relative, 0);
	EXPECT_NE(image->syms.Pointer(), nullptr);
	EXPECT_NE(image->rela.Pointer(), nullptr);
	EXPECT_NE(image->pltrel.Pointer(), nullptr);
	// 7 is the tag of the RELA form, which says how the PLT's relocation entries are laid out.
	EXPECT_EQ(image->pltrel_type, 7u);
}


// With its address taken the kernel goes elsewhere; everything it points at
// moves by the same distance.
TEST_F(ElfLoaderTest, KernelMovedOffItsAddressIsRelocatedByTheDistance)
{
	// Must be taken before the image is loaded. One page at the link address is enough to keep the
	// kernel's text from being put there.
	void* blocker = (void*)(addr_t)KERNEL_LOAD_BASE;
	ASSERT_EQ(platform_allocate_region(&blocker, 0x1000, 3, false), V_OK);

	ElfFile file = Image("kernel");
	preloaded_image* image = nullptr;
	ASSERT_EQ(LoadBytes(file.Bytes(), &image), V_OK);
	int64 delta = image->text_region.delta;
	EXPECT_NE(delta, 0);
	// Code reaches its data by distances fixed at link time, so both regions have to move by the
	// same amount.
	EXPECT_EQ(image->data_region.delta, delta);
	EXPECT_EQ(image->text_region.start, KERNEL_LOAD_BASE + delta);
	EXPECT_EQ(image->elf_header.e_entry, file.Entry() + delta);
	expect_segments_loaded(this, file, image, [this](uint64 a, size_t s) {
		return KernelBytes(a, s); });

	ASSERT_EQ(elf_relocate_image(image), V_OK) << Log();
	std::vector<ElfFile::Symbol> symbols = file.DynamicSymbols();
	for (const ElfFile::Relocation& relocation : file.Relocations()) {
		SCOPED_TRACE("relocation at " + std::to_string(relocation.offset));
		// With a distance of 0x400000, a relative addend of 0x1000 must give 0x401000. For the
		// other types the symbol has moved too, so the distance is added to its linked value.
		uint64 expected = relocation.type == kRelative
			? delta + relocation.addend
			: symbols.at(relocation.symbol).value + delta + relocation.addend;
		// The place that is written moves along with the image, so the distance is added to the
		// address as well as to the expected value.
		EXPECT_EQ(KernelValue<uint64>(relocation.offset + delta), expected);
	}
}


TEST_F(ElfLoaderTest, WritableSegmentFarAboveTheTextKeepsItsDistance)
{
	ElfFile file = Image("far_data");
	preloaded_image* image = nullptr;
	ASSERT_EQ(LoadBytes(file.Bytes(), &image), V_OK) << Log();

	const elf_region& text = image->text_region;
	const elf_region& data = image->data_region;
	EXPECT_GE(text.start, KERNEL_REGIONS_BASE);
	// 0x201000 is the distance between the two regions in this image; the gap has to survive
	// placement although nothing is loaded into it.
	EXPECT_EQ(data.start - text.start, 0x201000u);
	// A distance equal to the start address means that the text was linked at 0.
	EXPECT_EQ(text.delta, (int64)text.start);
	EXPECT_EQ(data.delta, text.delta);
	expect_segments_loaded(this, file, image, [this](uint64 a, size_t s) {
		return KernelBytes(a, s); });
	// one block from the text's start to the data's end
	void* textLoader = nullptr;
	void* dataLoader = nullptr;
	ASSERT_EQ(platform_kernel_address_to_bootloader_address(text.start,
		&textLoader), V_OK);
	ASSERT_EQ(platform_kernel_address_to_bootloader_address(data.start,
		&dataLoader), V_OK);
	EXPECT_EQ((addr_t)dataLoader - (addr_t)textLoader, 0x201000u);
}


TEST_F(ElfLoaderTest, ModulesGoToTheHeadOfTheListOnceEach)
{
	ElfFile file = Image("module");
	// The first and the third file share inode 7 under different names, so the test shows that an
	// image is recognised by its inode and not by its name.
	AddFile("first", file.Bytes(), 7);
	AddFile("second", file.Bytes(), 8);
	AddFile("first-again", file.Bytes(), 7);

	EXPECT_EQ(elf_load_image(fRoot, "first"), V_OK) << Log();
	EXPECT_EQ(elf_load_image(fRoot, "second"), V_OK);
	// Counted when both distinct modules are in. The repeated load must report success and still
	// add no region.
	size_t regions = region_count();
	EXPECT_EQ(elf_load_image(fRoot, "first-again"), V_OK);
	EXPECT_EQ(region_count(), regions);
	EXPECT_EQ(elf_load_image(fRoot, "missing"), V_ENTRY_NOT_FOUND);

	// New images go in front, so the later load is the head. The null link behind "first" proves
	// that the repeated load added no third entry.
	preloaded_image* head = gKernelArgs.preloaded_images;
	ASSERT_NE(head, nullptr);
	EXPECT_STREQ(head->name.Pointer(), "second");
	EXPECT_EQ(head->inode, 8u);
	preloaded_image* next = head->next;
	ASSERT_NE(next, nullptr);
	EXPECT_STREQ(next->name.Pointer(), "first");
	EXPECT_EQ(next->inode, 7u);
	EXPECT_EQ(next->next.Pointer(), nullptr);

	// linked at 0 and placed by the regions code
	EXPECT_EQ(head->text_region.delta, (int64)head->text_region.start);
	EXPECT_GT(head->num_debug_symbols, 0u);
	expect_segments_loaded(this, file, head, [this](uint64 a, size_t s) {
		return KernelBytes(a, s); });
	// the module's stack and read-only-after-relocation headers: in the
	// loader's log, but not on the serial port without debug output
	EXPECT_NE(LoaderLog().find("unhandled pheader type 0x6474e551\n"),
		std::string::npos) << LoaderLog();
	EXPECT_EQ(Log().find("unhandled pheader type"), std::string::npos)
		<< Log();
}


// A small module costs one read of the file, whatever its headers, segments
// and tables; a large one is read where its parts lie. Both load the same.
TEST_F(ElfLoaderTest, SmallModuleIsReadInOneRead)
{
	ElfFile file = Image("module");
	// The limit is 65536 bytes and belongs to the small side: the second case pads the file to
	// exactly that size and the third to 65537. The module itself must not exceed the limit,
	// because the padding is computed in size_t and would wrap.
	struct Case {
		const char*	name;
		size_t		padding;	// bytes behind everything the headers name
		bool		oneRead;
	} cases[] = {
		{ "small", 0, true },
		{ "at-the-limit", 65536 - file.Bytes().size(), true },
		{ "large", 65536 - file.Bytes().size() + 1, false },
	};
	// Each case needs an inode of its own, otherwise its file would count as already loaded and no
	// image would be added.
	ino_t inode = 20;
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		std::string bytes = file.Bytes() + std::string(test.padding, 'x');
		MemoryFile* node = fRoot->AddFile(test.name, bytes, inode++);
		ASSERT_EQ(elf_load_image(fRoot, test.name), V_OK) << Log();
		if (test.oneRead)
			EXPECT_EQ(node->fReads, 1u);
		else
			EXPECT_GT(node->fReads, 1u);

		// The newest image is the head of the list, so this is the one the current case loaded;
		// the name check below confirms it.
		const preloaded_image* image = gKernelArgs.preloaded_images;
		ASSERT_NE(image, nullptr);
		EXPECT_STREQ(image->name.Pointer(), test.name);
		EXPECT_GT(image->num_debug_symbols, 0u);
		EXPECT_GT(image->debug_string_table_size, 0u);
		expect_segments_loaded(this, file, image, [this](uint64 a, size_t s) {
			return KernelBytes(a, s); });
	}
}


// A module whose block would find no kernel addresses left is refused with
// a status when it is allocated, not with a panic when it is placed; what
// fits still loads.
TEST_F(ElfLoaderTest, ModuleWithoutKernelAddressesLeftIsRefused)
{
	ElfFile file = Image("far_data");
	AddFile("first", file.Bytes(), 7);
	AddFile("second", file.Bytes(), 8);
	ASSERT_EQ(elf_load_image(fRoot, "first"), V_OK) << Log();
	const preloaded_image* first = gKernelArgs.preloaded_images;
	// Runs from the start of the text to the end of the data and includes the gap between them,
	// since the image is placed as one block.
	uint64 blockSize = first->data_region.start + first->data_region.size
		- first->text_region.start;

	// every region placed, then all but one page less than a block taken
	for (const memory_region* region = mmu_first_region(); region != nullptr;
			region = region->next) {
		uint64 address;
		// Called for its effect: asking for the kernel address gives the region its place. The
		// address itself is not used. Regions still without a place would otherwise take addresses
		// after the remainder has been computed.
		platform_bootloader_address_to_kernel_address(
			(void*)(addr_t)region->physical_address, &address);
	}
	uint64 left = KERNEL_AREA_END - mmu_next_virtual_address();
	// Also keeps the subtraction in the next statement from wrapping, as the values are unsigned.
	ASSERT_GT(left, blockSize);
	// Leaves one page less than a block. With 0x1000000 left and a block of 0x202000, 0xdff000 are
	// taken and 0x201000 remain, so the second copy of the same file misses by a single page.
	mmu_map_physical_memory(0x100000000ULL, left - blockSize + kPageSize, 0);
	uint64 address;
	ASSERT_EQ(platform_bootloader_address_to_kernel_address(
		(void*)0x100000000ULL, &address), V_OK);

	size_t regions = region_count();
	// The refusal must leave the region count, the head of the list and the head's link as they
	// were.
	EXPECT_EQ(elf_load_image(fRoot, "second"), V_NO_MEMORY);
	EXPECT_EQ(region_count(), regions);
	EXPECT_EQ(gKernelArgs.preloaded_images.Pointer(), first);
	EXPECT_EQ(first->next.Pointer(), nullptr);
}


TEST_F(ElfLoaderTest, UndefinedSymbolFailsTheKernelsRelocation)
{
	preloaded_image* image = nullptr;
	// Loading alone does not resolve symbols, so it succeeds; the undefined one is noticed when
	// the image is relocated.
	ASSERT_EQ(LoadBytes(Image("undefined").Bytes(), &image), V_OK);
	EXPECT_EQ(elf_relocate_image(image), V_MISSING_SYMBOL);
}


namespace {

// The point at which a case is expected to show its effect. It selects the checks made in
// HostileImagesGiveTheirStatus: the first two expect the load to fail, the last two need it to
// succeed.
enum Stage { kCreate, kLoad, kSymbols, kRelocate };

// One damaged image: the patch changes a private copy of the kernel file, and expected is the
// status of the load or, for kRelocate, of the relocation.
struct HostileCase {
	const char*	name;
	Stage		stage;
	status_code	expected;
	const char*	message;		// in the log, or null
	std::function<void(ElfFile&)> patch;
};


// Returns a position in the file for Peek and Poke, not the field's value. The segment is looked
// up by its flags, so the image must have a loadable segment with exactly these.
uint64
segment_field(const ElfFile& file, uint32 flags, uint64 field)
{
	return file.ProgramHeaderOffset(file.FindSegment(kPtLoad, flags)) + field;
}


uint64
symbol_section_field(const ElfFile& file, uint64 field)
{
	return file.SectionHeaderOffset(file.SymbolTableSection()) + field;
}


uint64
string_section_field(const ElfFile& file, uint64 field)
{
	// The symbol table's link field holds the section index of its string table, so the header is
	// found by way of that index.
	uint32 link = file.Peek<uint32>(symbol_section_field(file, kShLink));
	return file.SectionHeaderOffset(link) + field;
}


uint64
dynamic_value(const ElfFile& file, int64 tag)
{
	// A dynamic entry is an 8-byte tag followed by an 8-byte value; this is the position of the
	// value.
	return file.DynamicEntryOffset(tag) + 8;
}


const ElfFile::Relocation&
first_relative(const ElfFile& file)
{
	// Static, because a reference to it is returned. The next call overwrites it, so callers use
	// the result at once.
	static ElfFile::Relocation found;
	for (const ElfFile::Relocation& relocation : file.Relocations()) {
		if (relocation.type == kRelative) {
			found = relocation;
			break;
		}
	}
	return found;
}


const HostileCase kHostileCases[] = {
	{ "file shorter than its header", kCreate, V_BAD_TYPE, nullptr,
		[](ElfFile& f) { f.Bytes().resize(63); } },
	{ "bad magic", kCreate, V_BAD_TYPE, nullptr,
		[](ElfFile& f) { f.Poke<uint8>(1, 'X'); } },
	{ "32-bit class", kCreate, V_BAD_TYPE, nullptr,
		[](ElfFile& f) { f.Poke<uint8>(kIdentClass, 1); } },
	{ "big-endian data", kCreate, V_BAD_TYPE, nullptr,
		[](ElfFile& f) { f.Poke<uint8>(kIdentData, 2); } },
	{ "no program header offset", kCreate, V_BAD_TYPE, nullptr,
		[](ElfFile& f) { f.Poke<uint64>(kPhoff, 0); } },
	{ "program header entries of 64 bytes", kCreate, V_BAD_TYPE, nullptr,
		[](ElfFile& f) { f.Poke<uint16>(kPhentsize, 64); } },

	{ "program headers beyond the file", kLoad, V_ERROR, nullptr,
		[](ElfFile& f) { f.Poke<uint64>(kPhoff, f.Bytes().size() + 64); } },
	{ "more program headers than the file holds", kLoad, V_ERROR, nullptr,
		[](ElfFile& f) { f.Poke<uint16>(kPhnum, 0xffff); } },
	{ "one writable executable segment", kLoad, V_BAD_DATA,
		"Couldn't find both text and data segment!\n",
		[](ElfFile& f) { f.Poke<uint32>(segment_field(f, kFlagsRX, kPFlags), 7); } },
	{ "two executable segments", kLoad, V_BAD_DATA, "elf: ro already handled!\n",
		[](ElfFile& f) { f.Poke<uint32>(segment_field(f, kFlagsRW, kPFlags), 5); } },
	{ "file size above memory size", kLoad, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			uint64 memsz = f.Peek<uint64>(segment_field(f, kFlagsRX, kPMemsz));
			// The size in the file ends up 0x1000 above the size in memory, more than the segment
			// has room for.
			f.Poke<uint64>(segment_field(f, kFlagsRX, kPFilesz), memsz + 0x1000);
		} },
	{ "memory size beyond any image", kLoad, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			f.Poke<uint64>(segment_field(f, kFlagsRW, kPMemsz), 1ULL << 62); } },
	{ "segment memory size that wraps", kLoad, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			// Rounding this size up to pages wraps: adding 0xfff gives 0xff4, which masks down to
			// 0. A check made only after rounding would see a tiny segment.
			f.Poke<uint64>(segment_field(f, kFlagsRW, kPMemsz), ~0ULL - 10); } },
	{ "segment contents beyond the file", kLoad, V_BAD_DATA,
		"error reading in seg 0\n",
		[](ElfFile& f) {
			// The headers stay readable and the sizes stay plausible, so the failure comes from
			// reading the contents, as the expected message shows.
			f.Poke<uint64>(segment_field(f, kFlagsRX, kPOffset),
				f.Bytes().size() + 0x1000);
		} },
	{ "segment longer than the file", kLoad, V_BAD_DATA,
		"error reading in seg 1\n",
		[](ElfFile& f) {
			uint64 memsz = f.Peek<uint64>(segment_field(f, kFlagsRW, kPMemsz));
			// Equal sizes satisfy the rule that the file size must not exceed the memory size, so
			// this case gets as far as the read and fails there.
			f.Poke<uint64>(segment_field(f, kFlagsRW, kPFilesz), memsz);
		} },
	{ "overlapping segments", kLoad, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			uint64 text = f.Peek<uint64>(segment_field(f, kFlagsRX, kPVaddr));
			// Puts the writable segment 0x100 bytes behind the start of the text, inside the same
			// page.
			f.Poke<uint64>(segment_field(f, kFlagsRW, kPVaddr), text + 0x100);
		} },
	{ "writable segment at 2^63", kLoad, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			// The first address that turns negative when it is taken as a signed 64-bit number.
			f.Poke<uint64>(segment_field(f, kFlagsRW, kPVaddr), 1ULL << 63); } },
	{ "segments a terabyte apart", kLoad, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			uint64 data = f.Peek<uint64>(segment_field(f, kFlagsRW, kPVaddr));
			// 2^40 is a multiple of the page size, so the offset within the page is unchanged and
			// only the distance becomes unreasonable.
			f.Poke<uint64>(segment_field(f, kFlagsRW, kPVaddr), data + (1ULL << 40));
		} },

	{ "section headers beyond the file", kSymbols, V_OK, nullptr,
		[](ElfFile& f) { f.Poke<uint64>(kShoff, f.Bytes().size() + 64); } },
	{ "section header entries of 40 bytes", kSymbols, V_OK, nullptr,
		[](ElfFile& f) { f.Poke<uint16>(kShentsize, 40); } },
	{ "symbol table linked to a missing section", kSymbols, V_OK, nullptr,
		[](ElfFile& f) { f.Poke<uint32>(symbol_section_field(f, kShLink), 0xffff); } },
	{ "symbol table linked to itself", kSymbols, V_OK, nullptr,
		[](ElfFile& f) {
			// The index names an existing section, so a check of its range alone accepts it; what
			// is wrong is that the section is not a string table.
			f.Poke<uint32>(symbol_section_field(f, kShLink),
				f.SymbolTableSection());
		} },
	{ "symbol table larger than the file", kSymbols, V_OK, nullptr,
		[](ElfFile& f) {
			f.Poke<uint64>(symbol_section_field(f, kShSize), 1ULL << 40); } },
	{ "symbol table size that wraps", kSymbols, V_OK, nullptr,
		[](ElfFile& f) {
			f.Poke<uint64>(symbol_section_field(f, kShSize), ~0ULL - 5); } },
	{ "string table beyond the file", kSymbols, V_OK, nullptr,
		[](ElfFile& f) {
			f.Poke<uint64>(string_section_field(f, kShOffset),
				f.Bytes().size() + 1);
		} },

	{ "relocation table outside the image", kRelocate, V_BAD_DATA, nullptr,
		[](ElfFile& f) { f.Poke<uint64>(dynamic_value(f, kDtRela), 0x7fff0000); } },
	{ "relocation table larger than the image", kRelocate, V_BAD_DATA, nullptr,
		[](ElfFile& f) { f.Poke<uint64>(dynamic_value(f, kDtRelasz), 1ULL << 32); } },
	{ "relocation of a place outside the image", kRelocate, V_BAD_DATA, nullptr,
		[](ElfFile& f) { f.Poke<uint64>(first_relative(f).fileOffset, 0x100); } },
	{ "relocation of the image's last byte", kRelocate, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			uint64 data = f.Peek<uint64>(segment_field(f, kFlagsRW, kPVaddr));
			uint64 memsz = f.Peek<uint64>(segment_field(f, kFlagsRW, kPMemsz));
			// The image ends at a page boundary, so the segment's end is rounded up. An 8-byte
			// relocation at end - 1 has its first byte inside the image and the other seven
			// outside.
			uint64 end = (data + memsz + 0xfff) & ~0xfffULL;
			f.Poke<uint64>(first_relative(f).fileOffset, end - 1);
		} },
	{ "unhandled relocation type", kRelocate, V_BAD_DATA,
		"arch_elf_relocate_rela: unhandled relocation type 4\n",
		[](ElfFile& f) { f.Poke<uint64>(first_relative(f).fileOffset + 8, 4); } },
	{ "symbol index past the image", kRelocate, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			// The upper half of the info field is the symbol index, the lower half the type. At 24
			// bytes an entry, index 0xffffff lies 402653160 bytes into the symbol table, far past
			// the image.
			f.Poke<uint64>(first_relative(f).fileOffset + 8,
				(0xffffffULL << 32) | 1);
		} },
	{ "symbol table outside the image", kRelocate, V_BAD_DATA, nullptr,
		[](ElfFile& f) { f.Poke<uint64>(dynamic_value(f, kDtSymtab), 0x1000); } },
	{ "REL table", kRelocate, V_ERROR,
		"arch_elf_relocate_rel: not supported on x86_64\n",
		[](ElfFile& f) {
			// Only the tags are changed; the table's address and size stay valid, so the
			// relocation is refused for its form. The two lookups use different tags, and the
			// first change does not disturb the second.
			f.Poke<int64>(f.DynamicEntryOffset(kDtRela), kDtRel);
			f.Poke<int64>(f.DynamicEntryOffset(kDtRelasz), kDtRelsz);
		} },
	{ "PLT entries of REL form", kRelocate, V_ERROR,
		"arch_elf_relocate_rel: not supported on x86_64\n",
		[](ElfFile& f) { f.Poke<uint64>(dynamic_value(f, kDtPltrel), 17); } },
	{ "no dynamic symbol table", kRelocate, V_ERROR, nullptr,
		[](ElfFile& f) {
			// The entry keeps its place and value but no longer carries the symbol table's tag.
			f.Poke<int64>(f.DynamicEntryOffset(kDtSymtab), 0x60000000);
		} },
	{ "dynamic section larger than the image", kRelocate, V_BAD_DATA, nullptr,
		[](ElfFile& f) {
			uint64 header = f.ProgramHeaderOffset(f.FindSegment(kPtDynamic));
			f.Poke<uint64>(header + kPMemsz, 1ULL << 30);
		} },
	{ "no dynamic section", kRelocate, V_ERROR, nullptr,
		[](ElfFile& f) {
			uint64 header = f.ProgramHeaderOffset(f.FindSegment(kPtDynamic));
			// The type is the first field of a program header, so the header's own position is the
			// place to write.
			f.Poke<uint32>(header, 0x60000000);
		} },
};

}	// namespace


// Every hostile number gives its status and leaves no image behind; the
// sanitizers watch every read and write on the way.
TEST_F(ElfLoaderTest, HostileImagesGiveTheirStatus)
{
	// Read once and copied for every case, so that one patch cannot leak into the next.
	const ElfFile original = Image("kernel");
	for (const HostileCase& test : kHostileCases) {
		SCOPED_TRACE(test.name);
		fEnvironment.Restart();
		// Cleared for each case, so that a message found later was written by this case.
		fEnvironment.Firmware().ClearSerial();
		// a chunk of kernel-arguments memory exists, so that a record that
		// is given back can be seen to be given back
		void* before = kernel_args_malloc(16);
		ASSERT_NE(before, nullptr);
		// Counted after the allocation above, so that the memory it needed is not mistaken for
		// something the load left behind.
		size_t regions = region_count();

		ElfFile file = original;
		test.patch(file);
		preloaded_image* image = nullptr;
		status_code status = LoadBytes(file.Bytes(), &image);

		switch (test.stage) {
			case kCreate:
			case kLoad:
				EXPECT_EQ(status, test.expected);
				EXPECT_EQ(region_count(), regions);
				// the record went back: the next allocation takes its place
				EXPECT_EQ(kernel_args_malloc(1), (uint8*)before + 16);
				break;
			case kSymbols:
				// The image is used right after this, so a failed load has to end the test. A
				// broken symbol table costs only the debugger's tables, not the image.
				ASSERT_EQ(status, V_OK);
				EXPECT_EQ(image->debug_symbols.Pointer(), nullptr);
				EXPECT_EQ(image->num_debug_symbols, 0u);
				EXPECT_EQ(image->debug_string_table.Pointer(), nullptr);
				EXPECT_EQ(image->debug_string_table_size, 0u);
				break;
			case kRelocate:
				ASSERT_EQ(status, V_OK);
				// The load had to succeed first; the expected status of these cases is the
				// relocation's.
				EXPECT_EQ(elf_relocate_image(image), test.expected);
				break;
		}
		if (test.message != nullptr) {
			EXPECT_NE(Log().find(test.message), std::string::npos) << Log();
		}
	}
}


namespace {

// What a check was shown, copied while it runs: the loader's buffer for the whole file does not
// outlive the load.
struct CheckedFile {
	loaded_file_kind	kind;
	Directory*			directory;
	std::string			path;
	std::string			bytes;
};

// The checks are plain functions that receive just the file, so they hand their findings to the
// tests through these lists. The lists outlive a test and have to be cleared before use.
std::vector<CheckedFile> sVerified;
std::vector<std::string> sMeasured;

status_code
verify_all_but_refused(const loaded_file& file)
{
	// Recorded before the verdict, so that a refused file appears in this list too.
	sVerified.push_back({ file.kind, file.directory, file.path,
		std::string((const char*)file.data, file.size) });
	return strcmp(file.path, "refused") == 0 ? V_NOT_ALLOWED : V_OK;
}

status_code
measure(const loaded_file& file)
{
	sMeasured.push_back(file.path);
	return V_OK;
}

}	// namespace


TEST_F(ElfLoaderTest, ChecksSeeWholeFilesAndTheImageIsLoadedFromTheirBytes)
{
	sVerified.clear();
	sMeasured.clear();
	ElfFile file = Image("module");
	AddFile("plain", file.Bytes(), 6);
	AddFile("plain-too", file.Bytes(), 7);
	AddFile("checked", file.Bytes(), 8);
	AddFile("refused", file.Bytes(), 9);

	// what an unchecked load leaves behind, to compare with (the first load
	// also starts the kernel arguments' memory)
	ASSERT_EQ(elf_load_image(fRoot, "plain"), V_OK) << Log();
	size_t before = region_count();
	ASSERT_EQ(elf_load_image(fRoot, "plain-too"), V_OK) << Log();
	// The first load may also start shared memory, so the cost of one image is measured on the
	// second.
	size_t perImage = region_count() - before;
	EXPECT_TRUE(sVerified.empty());

	// Set only after the unchecked loads, which are the measure for the checked one.
	load_check_set(LOAD_CHECK_VERIFY, verify_all_but_refused);
	load_check_set(LOAD_CHECK_MEASURE, measure);
	EXPECT_TRUE(load_check_wants_bytes());

	before = region_count();
	ASSERT_EQ(elf_load_image(fRoot, "checked"), V_OK) << Log();
	// the whole-file buffer went back
	EXPECT_EQ(region_count() - before, perImage);
	// Fatal, because the first entry is read right after it.
	ASSERT_EQ(sVerified.size(), 1u);
	EXPECT_EQ(sVerified[0].kind, LOADED_MODULE);
	EXPECT_EQ(sVerified[0].directory, fRoot);
	EXPECT_EQ(sVerified[0].path, "checked");
	EXPECT_EQ(sVerified[0].bytes, file.Bytes());
	preloaded_image* image = gKernelArgs.preloaded_images;
	ASSERT_NE(image, nullptr);
	EXPECT_STREQ(image->name.Pointer(), "checked");
	EXPECT_EQ(image->inode, 8u);
	expect_segments_loaded(this, file, image, [this](uint64 a, size_t s) {
		return KernelBytes(a, s); });

	// a refused file is neither measured nor loaded, and leaves nothing
	before = region_count();
	EXPECT_EQ(elf_load_image(fRoot, "refused"), V_NOT_ALLOWED);
	EXPECT_EQ(region_count(), before);
	EXPECT_EQ(gKernelArgs.preloaded_images.Pointer(), image);
	// The verifier saw both files, but only the accepted one was passed on to be measured.
	EXPECT_EQ(sMeasured, std::vector<std::string>({ "checked" }));

	// The checks are registered outside the fixture and would otherwise stay in force after this
	// test.
	load_check_reset();
	EXPECT_FALSE(load_check_wants_bytes());
}


TEST_F(ElfLoaderTest, CheckedKernelKeepsItsKindAndSymbols)
{
	sVerified.clear();
	load_check_set(LOAD_CHECK_VERIFY, verify_all_but_refused);
	ElfFile file = Image("kernel");
	AddFile("kernel", file.Bytes(), 5);
	int fd = open_from(fRoot, "kernel", BOOT_O_RDONLY);
	ASSERT_GE(fd, 0);
	preloaded_image* image = nullptr;
	// This form takes an open descriptor together with the kind, directory and path, which are
	// what the checks get to see of the file.
	status_code status = elf_load_image(fd, LOADED_KERNEL, fRoot, "kernel",
		&image);
	// Closed before the status is asserted, so that a failed load does not leave the descriptor
	// open.
	boot_close(fd);
	ASSERT_EQ(status, V_OK) << Log();
	ASSERT_EQ(sVerified.size(), 1u);
	EXPECT_EQ(sVerified[0].kind, LOADED_KERNEL);
	EXPECT_EQ(sVerified[0].bytes, file.Bytes());
	// the symbol table is read from the checked bytes as well
	EXPECT_GT(image->num_debug_symbols, 0u);
	expect_segments_loaded(this, file, image, [this](uint64 a, size_t s) {
		return KernelBytes(a, s); });
}
