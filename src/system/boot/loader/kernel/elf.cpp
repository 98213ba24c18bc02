/*
 * The ELF64 image loader. Every number in a file is taken as hostile: sizes
 * and offsets are checked against each other and against the file before
 * anything is allocated or read, and every address the kernel's dynamic
 * tables name must lie inside the image's own block.
 */
#include <boot/elf.h>

#include <boot/boot_notes.h>
#include <boot/debug.h>
#include <boot/kernel_args.h>
#include <boot/platform.h>
#include <boot/vfs.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint64 kPageSize = 4096;
// the kernel area is one page directory: no image can be larger
const uint64 kMaxImageSpan = 0x40000000;
// readable and writable
const uint8 kImageProtection = 3;


struct ELF64Class {
	static const uint8 kIdentClass = ELFCLASS64;

	typedef Elf64_Ehdr	Ehdr;
	typedef Elf64_Phdr	Phdr;
	typedef Elf64_Shdr	Shdr;
	typedef Elf64_Sym	Sym;
	typedef Elf64_Dyn	Dyn;
};


// An image file and what of it was read at once: a small file (a module)
// whole, so that its headers, segments and tables cost one device read; a
// larger one its first page, the file header and, in the usual layout, the
// program headers right behind it.
struct ImageFile {
	int			fd;
	bool		sizeKnown;
	uint64		size;		// the file's, when known
	uint8*		bytes;		// the first `cached` bytes of the file
	size_t		cached;
};

// files up to this size are read whole
const uint64 kWholeFileLimit = 65536;
const size_t kHeadSize = 4096;


template<typename Class>
class ELFLoader {
public:
	typedef typename Class::Ehdr	Ehdr;
	typedef typename Class::Phdr	Phdr;
	typedef typename Class::Shdr	Shdr;
	typedef typename Class::Sym		Sym;

	static status_code Create(const ImageFile& file, preloaded_image** _image);
	static status_code Load(const ImageFile& file, preloaded_image* image);

private:
	static status_code _LoadSymbolTable(const ImageFile& file,
		preloaded_image* image);
};


bool
read_exactly(int fd, uint64 offset, void* buffer, uint64 size)
{
	if (offset > (uint64)INT64_MAX || size > (uint64)INT64_MAX)
		return false;
	return read_pos(fd, (off_t)offset, buffer, size) == (ssize_t)size;
}


bool
read_exactly(const ImageFile& file, uint64 offset, void* buffer, uint64 size)
{
	if (offset <= file.cached && size <= file.cached - offset) {
		memcpy(buffer, file.bytes + offset, size);
		return true;
	}
	return read_exactly(file.fd, offset, buffer, size);
}


// Whether [offset, offset + size) lies inside a file of fileSize bytes.
bool
inside_file(uint64 offset, uint64 size, uint64 fileSize)
{
	return offset <= fileSize && size <= fileSize - offset;
}


// The pages a segment occupies; false when its numbers do not make one.
bool
segment_region(const Elf64_Phdr& header, elf_region& region)
{
	uint64 pageOffset = header.p_vaddr % kPageSize;
	if (header.p_filesz > header.p_memsz || header.p_memsz > kMaxImageSpan)
		return false;

	region.start = header.p_vaddr - pageOffset;
	region.size = (pageOffset + header.p_memsz + kPageSize - 1)
		& ~(kPageSize - 1);
	// modulo 2^64: a start of 2^63 has no negative int64
	region.delta = (int64)(0 - region.start);
	return true;
}


// The image's block in kernel addresses: both regions and what lies between.
void
image_bounds(const preloaded_image* image, uint64* _low, uint64* _high)
{
	uint64 textStart = image->text_region.start;
	uint64 dataStart = image->data_region.start;
	uint64 textEnd = textStart + image->text_region.size;
	uint64 dataEnd = dataStart + image->data_region.size;
	*_low = textStart < dataStart ? textStart : dataStart;
	*_high = textEnd > dataEnd ? textEnd : dataEnd;
}


// The loader address of [address, address + size) when it lies inside the
// image's block; what the kernel's tables point at is checked this way.
bool
image_pointer(const preloaded_image* image, uint64 address, uint64 size,
	void** _pointer)
{
	uint64 low, high;
	image_bounds(image, &low, &high);
	if (address < low || address > high || size > high - address)
		return false;
	return platform_kernel_address_to_bootloader_address(address, _pointer)
		== V_OK;
}


uint64
text_delta(const preloaded_image* image)
{
	return (uint64)image->text_region.delta;
}

}	// namespace


template<typename Class>
status_code
ELFLoader<Class>::Create(const ImageFile& file, preloaded_image** _image)
{
	preloaded_image* image
		= (preloaded_image*)kernel_args_malloc(sizeof(preloaded_image));
	if (image == nullptr)
		return V_NO_MEMORY;
	memset((void*)image, 0, sizeof(preloaded_image));

	// a file too short for the header fails the magic check
	Ehdr header = {};
	if (file.cached >= sizeof(header))
		memcpy(&header, file.bytes, sizeof(header));
	if (header.e_ident[0] != ELFMAG0 || header.e_ident[1] != ELFMAG1
		|| header.e_ident[2] != ELFMAG2 || header.e_ident[3] != ELFMAG3
		|| header.e_ident[EI_CLASS] != Class::kIdentClass
		|| header.e_phoff == 0
		|| header.e_ident[EI_DATA] != ELFDATA2LSB
		|| header.e_phentsize != sizeof(Phdr)) {
		kernel_args_free(image);
		return V_BAD_TYPE;
	}

	memcpy((void*)&image->elf_header, &header, sizeof(header));
	image->elf_class = Class::kIdentClass;
	*_image = image;
	return V_OK;
}


template<typename Class>
status_code
ELFLoader<Class>::Load(const ImageFile& file, preloaded_image* image)
{
	Ehdr header;
	memcpy(&header, (const void*)&image->elf_header, sizeof(header));

	size_t headersSize = (size_t)header.e_phnum * sizeof(Phdr);
	Phdr* programHeaders = (Phdr*)malloc(headersSize > 0 ? headersSize : 1);
	if (programHeaders == nullptr) {
		dprintf("error allocating space for program headers\n");
		kernel_args_free(image);
		return V_NO_MEMORY;
	}
	if (!read_exactly(file, header.e_phoff, programHeaders, headersSize)) {
		free(programHeaders);
		kernel_args_free(image);
		return V_ERROR;
	}

	elf_region text = {};
	elf_region data = {};
	int textIndex = -1;
	int dataIndex = -1;
	bool hasDynamic = false;
	status_code status = V_OK;

	for (int i = 0; i < header.e_phnum; i++) {
		const Phdr& segment = programHeaders[i];
		switch (segment.p_type) {
			case PT_LOAD:
			{
				elf_region* region;
				if ((segment.p_flags & (PF_R | PF_W)) == (PF_R | PF_W)) {
					if (dataIndex >= 0) {
						dprintf("elf: rw already handled!\n");
						continue;
					}
					region = &data;
					dataIndex = i;
				} else if ((segment.p_flags & PF_X) != 0) {
					if (textIndex >= 0) {
						dprintf("elf: ro already handled!\n");
						continue;
					}
					region = &text;
					textIndex = i;
				} else
					continue;

				if (!segment_region(segment, *region))
					status = V_BAD_DATA;
				break;
			}
			case PT_DYNAMIC:
				image->dynamic_section.start = segment.p_vaddr;
				image->dynamic_section.size = segment.p_memsz;
				hasDynamic = true;
				break;
			case PT_INTERP:
			case PT_PHDR:
			case PT_AMD64_UNWIND:
				break;
			default:
				dprintf_detail("unhandled pheader type 0x%x\n", segment.p_type);
				break;
		}
	}

	if (status == V_OK && (text.size == 0 || data.size == 0)) {
		dprintf("Couldn't find both text and data segment!\n");
		status = V_BAD_DATA;
	}

	// The block holds both segments at their linked distance; segments that
	// share pages would clear each other's contents.
	elf_region* first = text.start <= data.start ? &text : &data;
	elf_region* second = first == &text ? &data : &text;
	if (status == V_OK && (second->start - first->start < first->size
			|| second->size > kMaxImageSpan
			|| second->start - first->start > kMaxImageSpan - second->size))
		status = V_BAD_DATA;
	if (status != V_OK) {
		free(programHeaders);
		kernel_args_free(image);
		return status;
	}

	uint64 blockSize = second->start + second->size - first->start;
	void* block = (void*)(addr_t)first->start;
	if (platform_allocate_region(&block, blockSize, kImageProtection, false)
			!= V_OK) {
		free(programHeaders);
		kernel_args_free(image);
		return V_NO_MEMORY;
	}
	// the pages between and around the segments too
	memset(block, 0, blockSize);

	uint64 blockAddress;
	if (platform_bootloader_address_to_kernel_address(block, &blockAddress)
			!= V_OK)
		panic("Couldn't convert address %#lx", (unsigned long)(addr_t)block);

	uint64 distance = second->start - first->start;
	first->delta = (int64)(blockAddress - first->start);
	second->delta = (int64)(blockAddress + distance - second->start);
	first->start = blockAddress;
	second->start = blockAddress + distance;

	const int indexes[] = { textIndex, dataIndex };
	const elf_region* regions[] = { &text, &data };
	for (int i = 0; i < 2; i++) {
		const Phdr& segment = programHeaders[indexes[i]];
		uint64 pageOffset = segment.p_vaddr % kPageSize;
		uint64 target = regions[i]->start + pageOffset;
		void* address;
		if (platform_kernel_address_to_bootloader_address(target, &address)
				!= V_OK)
			panic("Couldn't convert address %#lx", (unsigned long)target);

		errno = 0;
		if (!read_exactly(file, segment.p_offset, address, segment.p_filesz)) {
			// a device's error is the reason; a file shorter than its
			// headers say is bad data
			status_code status = errno < 0 ? (status_code)errno : V_BAD_DATA;
			dprintf("error reading in seg %d\n", indexes[i]);
			platform_free_region(block, blockSize);
			free(programHeaders);
			kernel_args_free(image);
			return status;
		}
	}

	image->text_region = text;
	image->data_region = data;

	if (hasDynamic)
		image->dynamic_section.start += text.delta;
	image->elf_header.e_entry += text.delta;

	image->debug_symbols = (Elf64_Sym*)nullptr;
	image->num_debug_symbols = 0;
	image->debug_string_table = (char*)nullptr;
	image->debug_string_table_size = 0;
	// a stripped image has no table; one whose table cannot be read boots
	// without the names, and the person at the machine is told
	status_code symbolStatus = _LoadSymbolTable(file, image);
	if (symbolStatus != V_OK && symbolStatus != V_BAD_VALUE) {
		char name[256];
		Node* node = get_node_from(file.fd);
		if (node == nullptr || node->GetName(name, sizeof(name)) != V_OK)
			strlcpy(name, "an image", sizeof(name));
		boot_note("the symbol table of %s (%s)", name, strerror(symbolStatus));
	}

	free(programHeaders);
	return V_OK;
}


template<typename Class>
status_code
ELFLoader<Class>::_LoadSymbolTable(const ImageFile& file,
	preloaded_image* image)
{
	Ehdr header;
	memcpy(&header, (const void*)&image->elf_header, sizeof(header));

	if (!file.sizeKnown)
		return V_ERROR;
	uint64 fileSize = file.size;

	// the entries are read as whole section headers
	if (header.e_shentsize != sizeof(Shdr))
		return V_BAD_DATA;
	uint64 headersSize = (uint64)header.e_shnum * sizeof(Shdr);
	if (!inside_file(header.e_shoff, headersSize, fileSize))
		return V_BAD_DATA;

	Shdr* sections = (Shdr*)malloc(headersSize > 0 ? headersSize : 1);
	if (sections == nullptr) {
		dprintf("error allocating space for section headers\n");
		return V_NO_MEMORY;
	}

	status_code status = V_OK;
	const Shdr* symbols = nullptr;
	const Shdr* strings = nullptr;
	if (!read_exactly(file, header.e_shoff, sections, headersSize))
		status = V_ERROR;

	for (int i = 0; status == V_OK && i < header.e_shnum; i++) {
		if (sections[i].sh_type == SHT_SYMTAB) {
			symbols = &sections[i];
			break;
		}
	}
	if (status == V_OK && symbols == nullptr)
		status = V_BAD_VALUE;
	if (status == V_OK) {
		if (symbols->sh_link >= header.e_shnum
			|| sections[symbols->sh_link].sh_type != SHT_STRTAB)
			status = V_BAD_DATA;
		else
			strings = &sections[symbols->sh_link];
	}
	if (status == V_OK
		&& (!inside_file(symbols->sh_offset, symbols->sh_size, fileSize)
			|| !inside_file(strings->sh_offset, strings->sh_size, fileSize)
			|| symbols->sh_size / sizeof(Sym) > UINT32_MAX
			|| strings->sh_size > UINT32_MAX))
		status = V_BAD_DATA;

	void* symbolTable = nullptr;
	void* stringTable = nullptr;
	if (status == V_OK) {
		symbolTable = kernel_args_malloc(symbols->sh_size);
		if (symbolTable == nullptr)
			status = V_NO_MEMORY;
		else if (!read_exactly(file, symbols->sh_offset, symbolTable,
				symbols->sh_size))
			status = V_ERROR;
	}
	if (status == V_OK) {
		stringTable = kernel_args_malloc(strings->sh_size);
		if (stringTable == nullptr)
			status = V_NO_MEMORY;
		else if (!read_exactly(file, strings->sh_offset, stringTable,
				strings->sh_size))
			status = V_ERROR;
	}

	if (status == V_OK) {
		image->debug_symbols = (Elf64_Sym*)symbolTable;
		image->num_debug_symbols = symbols->sh_size / sizeof(Sym);
		image->debug_string_table = (char*)stringTable;
		image->debug_string_table_size = strings->sh_size;
	} else {
		// only the latest allocation can go back
		kernel_args_free(stringTable);
		kernel_args_free(symbolTable);
	}

	free(sections);
	return status;
}


// #pragma mark - loading


void
elf_init()
{
}


namespace {

status_code
load_image(const ImageFile& file, preloaded_image** _image)
{
	preloaded_image* kernel = gKernelArgs.kernel_image;
	if (kernel != nullptr && kernel->elf_class != ELFCLASS64)
		return V_ERROR;

	status_code status = ELFLoader<ELF64Class>::Create(file, _image);
	if (status == V_OK)
		status = ELFLoader<ELF64Class>::Load(file, *_image);
	return status;
}

}	// namespace


status_code
elf_load_image(int fd, preloaded_image** _image)
{
	ImageFile file = {};
	file.fd = fd;
	struct stat stat;
	if (fstat(fd, &stat) == 0 && stat.st_size >= 0) {
		file.sizeKnown = true;
		file.size = stat.st_size;
	}

	uint8 head[kHeadSize];
	uint8* whole = nullptr;
	size_t wanted = sizeof(head);
	if (file.sizeKnown && file.size > sizeof(head)
		&& file.size <= kWholeFileLimit) {
		whole = (uint8*)malloc(file.size);
		if (whole != nullptr)
			wanted = file.size;
	}
	file.bytes = whole != nullptr ? whole : head;
	// what a failed or short read leaves out is read again where it is
	// needed, and fails there with its own status
	ssize_t bytesRead = read_pos(fd, 0, file.bytes, wanted);
	file.cached = bytesRead > 0 ? bytesRead : 0;

	status_code status = load_image(file, _image);
	free(whole);
	return status;
}


status_code
elf_load_image(int fd, loaded_file_kind kind, Directory* directory,
	const char* path, preloaded_image** _image)
{
	if (!load_check_wants_bytes())
		return elf_load_image(fd, _image);

	struct stat stat;
	if (fstat(fd, &stat) != 0)
		return errno;
	// nothing larger fits the kernel area
	if (stat.st_size <= 0 || (uint64)stat.st_size > kMaxImageSpan)
		return V_BAD_DATA;

	size_t size = stat.st_size;
	void* bytes = nullptr;
	if (platform_allocate_region(&bytes, size, kImageProtection, false)
			!= V_OK)
		return V_NO_MEMORY;

	errno = 0;
	status_code status = V_OK;
	if (!read_exactly(fd, 0, bytes, size))
		status = errno < 0 ? (status_code)errno : V_BAD_DATA;

	if (status == V_OK) {
		loaded_file file = { kind, directory, path, get_node_from(fd),
			(const uint8*)bytes, size };
		status = load_check_file(file);
	}
	if (status == V_OK) {
		// the image is parsed from the bytes that were checked: all of them
		// are at hand, so nothing is read from the disk a second time
		ImageFile file = { fd, true, size, (uint8*)bytes, size };
		status = load_image(file, _image);
	}

	platform_free_region(bytes, size);
	return status;
}


status_code
elf_load_image(Directory* directory, const char* path)
{
	struct stat stat;
	int fd = open_with_stat(directory, path, stat);
	if (fd < 0)
		return fd;

	for (preloaded_image* image = gKernelArgs.preloaded_images;
			image != nullptr; image = image->next) {
		if (image->inode == stat.st_ino) {
			close(fd);
			return V_OK;
		}
	}

	preloaded_image* image;
	status_code status = elf_load_image(fd, LOADED_MODULE, directory, path,
		&image);
	close(fd);
	if (status != V_OK)
		return status;

	image->name = kernel_args_strdup(path);
	image->inode = stat.st_ino;
	image->next = gKernelArgs.preloaded_images;
	gKernelArgs.preloaded_images = image;
	return V_OK;
}


// #pragma mark - relocation


status_code
boot_elf_resolve_symbol(preloaded_elf64_image* image, Elf64_Sym* symbol,
	addr_t* _symbolAddress)
{
	switch (symbol->st_shndx) {
		case SHN_UNDEF:
			return V_MISSING_SYMBOL;
		case SHN_ABS:
			*_symbolAddress = symbol->st_value;
			return V_OK;
		case SHN_COMMON:
			return V_ERROR;
		default:
			*_symbolAddress = symbol->st_value + text_delta(image);
			return V_OK;
	}
}


status_code
boot_elf64_set_relocation(addr_t relocationAddress, addr_t value)
{
	void* address;
	if (platform_kernel_address_to_bootloader_address(relocationAddress,
			&address) != V_OK)
		return V_BAD_DATA;
	memcpy(address, &value, sizeof(value));
	return V_OK;
}


status_code
boot_arch_elf_relocate_rel(preloaded_elf64_image* image, Elf64_Rel* rel,
	int relLength)
{
	dprintf("arch_elf_relocate_rel: not supported on x86_64\n");
	return V_ERROR;
}


status_code
boot_arch_elf_relocate_rela(preloaded_elf64_image* image, Elf64_Rela* rela,
	int relLength)
{
	uint64 base = text_delta(image);
	const uint8* entries = (const uint8*)rela;

	for (int i = 0; i < relLength / (int)sizeof(Elf64_Rela); i++) {
		Elf64_Rela entry;
		memcpy(&entry, entries + i * sizeof(Elf64_Rela), sizeof(entry));
		uint32 type = ELF64_R_TYPE(entry.r_info);
		uint32 symbolIndex = ELF64_R_SYM(entry.r_info);

		addr_t symbolAddress = 0;
		if (symbolIndex != 0) {
			void* symbolPointer;
			uint64 symbolKernelAddress = 0;
			platform_bootloader_address_to_kernel_address(
				image->syms.Pointer(), &symbolKernelAddress);
			if (!image_pointer(image, symbolKernelAddress
					+ (uint64)symbolIndex * sizeof(Elf64_Sym),
					sizeof(Elf64_Sym), &symbolPointer))
				return V_BAD_DATA;
			Elf64_Sym symbol;
			memcpy(&symbol, symbolPointer, sizeof(symbol));
			status_code status = boot_elf_resolve_symbol(image, &symbol,
				&symbolAddress);
			if (status != V_OK)
				return status;
		}

		uint64 addend = entry.r_addend;
		uint64 place = base + entry.r_offset;
		uint64 value;
		size_t width = sizeof(uint64);
		switch (type) {
			case R_X86_64_NONE:
				continue;
			case R_X86_64_64:
			case R_X86_64_GLOB_DAT:
			case R_X86_64_JUMP_SLOT:
				value = symbolAddress + addend;
				break;
			case R_X86_64_PC32:
				value = symbolAddress + addend - place;
				width = sizeof(uint32);
				break;
			case R_X86_64_RELATIVE:
				value = base + addend;
				break;
			default:
				dprintf("arch_elf_relocate_rela: unhandled relocation type "
					"%d\n", (int)type);
				return V_BAD_DATA;
		}

		void* target;
		if (!image_pointer(image, place, width, &target))
			return V_BAD_DATA;
		if (width == sizeof(uint64)) {
			status_code status = boot_elf64_set_relocation(place, value);
			if (status != V_OK)
				return status;
		} else {
			uint32 value32 = (uint32)value;
			memcpy(target, &value32, sizeof(value32));
		}
	}

	return V_OK;
}


namespace {

// The loader address of a table the dynamic section names (a link address)
// when the whole table lies inside the image.
bool
image_table(const preloaded_image* image, uint64 linkAddress, uint64 size,
	void** _pointer)
{
	return image_pointer(image, linkAddress + text_delta(image), size,
		_pointer);
}

}	// namespace


status_code
elf_relocate_image(preloaded_image* image)
{
	if (image->elf_class != ELFCLASS64 || image->dynamic_section.start == 0)
		return V_ERROR;

	image->syms = (Elf64_Sym*)nullptr;
	image->rel = (Elf64_Rel*)nullptr;
	image->rel_len = 0;
	image->rela = (Elf64_Rela*)nullptr;
	image->rela_len = 0;
	image->pltrel = (void*)nullptr;
	image->pltrel_len = 0;
	image->pltrel_type = 0;

	uint64 entryCount = image->dynamic_section.size / sizeof(Elf64_Dyn);
	void* dynamic;
	if (!image_pointer(image, image->dynamic_section.start,
			entryCount * sizeof(Elf64_Dyn), &dynamic))
		return V_BAD_DATA;

	// the tables' link addresses; their sizes are known only at the end
	uint64 symbols = 0, rel = 0, rela = 0, pltrel = 0;
	for (uint64 i = 0; i < entryCount; i++) {
		Elf64_Dyn entry;
		memcpy(&entry, (const uint8*)dynamic + i * sizeof(entry),
			sizeof(entry));
		if (entry.d_tag == DT_NULL)
			break;

		switch (entry.d_tag) {
			case DT_SYMTAB:
				symbols = entry.d_un.d_ptr;
				break;
			case DT_RELA:
				rela = entry.d_un.d_ptr;
				break;
			case DT_RELASZ:
				image->rela_len = entry.d_un.d_val;
				break;
			case DT_REL:
				rel = entry.d_un.d_ptr;
				break;
			case DT_RELSZ:
				image->rel_len = entry.d_un.d_val;
				break;
			case DT_PLTREL:
				image->pltrel_type = entry.d_un.d_val;
				break;
			case DT_PLTRELSZ:
				image->pltrel_len = entry.d_un.d_val;
				break;
			case DT_JMPREL:
				pltrel = entry.d_un.d_ptr;
				break;
		}
	}

	void* pointer;
	if (symbols != 0) {
		if (!image_table(image, symbols, sizeof(Elf64_Sym), &pointer))
			return V_BAD_DATA;
		image->syms = (Elf64_Sym*)pointer;
	}
	if (rel != 0) {
		if (!image_table(image, rel, image->rel_len, &pointer))
			return V_BAD_DATA;
		image->rel = (Elf64_Rel*)pointer;
	}
	if (rela != 0) {
		if (!image_table(image, rela, image->rela_len, &pointer))
			return V_BAD_DATA;
		image->rela = (Elf64_Rela*)pointer;
	}
	if (pltrel != 0) {
		if (!image_table(image, pltrel, image->pltrel_len, &pointer))
			return V_BAD_DATA;
		image->pltrel = pointer;
	}

	if (image->syms == nullptr)
		return V_ERROR;

	// the tables lie inside the image, whose span fits an int
	status_code status = V_OK;
	if (image->rel != nullptr) {
		status = boot_arch_elf_relocate_rel(image, image->rel,
			(int)image->rel_len);
	}
	if (status == V_OK && image->pltrel != nullptr) {
		if (image->pltrel_type == DT_REL) {
			status = boot_arch_elf_relocate_rel(image,
				(Elf64_Rel*)image->pltrel.Pointer(), (int)image->pltrel_len);
		} else {
			status = boot_arch_elf_relocate_rela(image,
				(Elf64_Rela*)image->pltrel.Pointer(), (int)image->pltrel_len);
		}
	}
	if (status == V_OK && image->rela != nullptr) {
		status = boot_arch_elf_relocate_rela(image, image->rela,
			(int)image->rela_len);
	}
	return status;
}
