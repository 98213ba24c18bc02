/*
 * The ELF64 structures the image loader reads (little-endian, x86-64), with
 * their sizes checked: the file header (64 bytes), program headers (56),
 * section headers (64), symbols (24), relocations (16 and 24) and dynamic
 * entries (16).
 */
#ifndef KAVRO_BOOT_ELF64_H
#define KAVRO_BOOT_ELF64_H

#include <support/types.h>

// Lets image bytes be used directly as structures, without decoding field by field. The file
// header locates the program and section header tables by file offset and count. A PT_DYNAMIC
// segment holds the Elf64_Dyn entries, whose tags lead to the symbol and relocation tables.
typedef uint64 Elf64_Addr;
typedef uint64 Elf64_Off;
typedef uint16 Elf64_Half;
typedef uint32 Elf64_Word;
typedef int32 Elf64_Sword;
typedef uint64 Elf64_Xword;
typedef int64 Elf64_Sxword;

#define EI_NIDENT		16
#define EI_CLASS		4
#define EI_DATA			5

#define ELFMAG0			0x7f
#define ELFMAG1			'E'
#define ELFMAG2			'L'
#define ELFMAG3			'F'
#define ELFCLASS32		1
#define ELFCLASS64		2
#define ELFDATA2LSB		1

struct Elf64_Ehdr {
	uint8		e_ident[EI_NIDENT];
	Elf64_Half	e_type;
	Elf64_Half	e_machine;
	Elf64_Word	e_version;
	Elf64_Addr	e_entry;
	Elf64_Off	e_phoff;
	Elf64_Off	e_shoff;
	Elf64_Word	e_flags;
	Elf64_Half	e_ehsize;
	Elf64_Half	e_phentsize;
	Elf64_Half	e_phnum;
	Elf64_Half	e_shentsize;
	Elf64_Half	e_shnum;
	Elf64_Half	e_shstrndx;
};

// program header types and flags
#define PT_NULL			0
#define PT_LOAD			1
#define PT_DYNAMIC		2
#define PT_INTERP		3
#define PT_PHDR			6
#define PT_GNU_STACK	0x6474e551
// the x86-64 unwind table header
#define PT_AMD64_UNWIND	0x70000001

#define PF_X			0x1
#define PF_W			0x2
#define PF_R			0x4

// p_memsz may exceed p_filesz; the excess has no bytes in the file and must read as zero. With
// p_filesz 0x1000 and p_memsz 0x1800, the last 0x800 bytes are zero.
struct Elf64_Phdr {
	Elf64_Word	p_type;
	Elf64_Word	p_flags;
	Elf64_Off	p_offset;
	Elf64_Addr	p_vaddr;
	Elf64_Addr	p_paddr;
	Elf64_Xword	p_filesz;
	Elf64_Xword	p_memsz;
	Elf64_Xword	p_align;
};

// section header types
#define SHT_SYMTAB		2
#define SHT_STRTAB		3

struct Elf64_Shdr {
	Elf64_Word	sh_name;
	Elf64_Word	sh_type;
	Elf64_Xword	sh_flags;
	Elf64_Addr	sh_addr;
	Elf64_Off	sh_offset;
	Elf64_Xword	sh_size;
	Elf64_Word	sh_link;
	Elf64_Word	sh_info;
	Elf64_Xword	sh_addralign;
	Elf64_Xword	sh_entsize;
};

// special section indexes of symbols
#define SHN_UNDEF		0
// A reserved value, not an index into the section header table; st_value is then absolute and
// isn't moved with the image.
#define SHN_ABS			0xfff1
#define SHN_COMMON		0xfff2

struct Elf64_Sym {
	Elf64_Word	st_name;
	uint8		st_info;
	uint8		st_other;
	Elf64_Half	st_shndx;
	Elf64_Addr	st_value;
	Elf64_Xword	st_size;
};

// Has no addend field: the addend is the value already stored at the place to relocate, so
// applying an entry twice gives a wrong result.
struct Elf64_Rel {
	Elf64_Addr	r_offset;
	Elf64_Xword	r_info;
};

struct Elf64_Rela {
	Elf64_Addr		r_offset;
	Elf64_Xword		r_info;
	Elf64_Sxword	r_addend;
};

// An r_info of 0x0000000500000007 gives symbol index 5 here and type 7, R_X86_64_JUMP_SLOT, below.
#define ELF64_R_SYM(info)	((uint32)((info) >> 32))
#define ELF64_R_TYPE(info)	((uint32)(info))

// x86-64 relocation types
#define R_X86_64_NONE		0
#define R_X86_64_64			1
#define R_X86_64_PC32		2
#define R_X86_64_GLOB_DAT	6
#define R_X86_64_JUMP_SLOT	7
#define R_X86_64_RELATIVE	8

// dynamic section tags
#define DT_NULL			0
#define DT_PLTRELSZ		2
#define DT_SYMTAB		6
#define DT_RELA			7
#define DT_RELASZ		8
#define DT_REL			17
#define DT_RELSZ		18
// Its value is DT_REL or DT_RELA and tells which entry format the DT_JMPREL table uses;
// DT_PLTRELSZ gives that table's size in bytes, not entries.
#define DT_PLTREL		20
#define DT_JMPREL		23

struct Elf64_Dyn {
	Elf64_Sxword	d_tag;
	// d_tag decides which member is meaningful.
	union {
		Elf64_Xword	d_val;
		Elf64_Addr	d_ptr;
	} d_un;
};

static_assert(sizeof(Elf64_Ehdr) == 64);
static_assert(sizeof(Elf64_Phdr) == 56);
static_assert(sizeof(Elf64_Shdr) == 64);
static_assert(sizeof(Elf64_Sym) == 24);
static_assert(sizeof(Elf64_Rel) == 16);
static_assert(sizeof(Elf64_Rela) == 24);
static_assert(sizeof(Elf64_Dyn) == 16);

#endif
