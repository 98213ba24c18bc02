/*
 * preloaded_image: the record of an ELF image the loader placed in kernel
 * memory (the kernel, each boot module), handed to the kernel through
 * kernel_args. It lives in kernel-arguments memory, starts cleared, and its
 * pointer fields hold loader addresses until the hand-off converts them.
 *
 * Only 64-bit images exist on this platform, so the common head (next, name,
 * elf_class) and the 64-bit form are one record: preloaded_elf64_image names
 * the same type.
 */
#ifndef KAVRO_BOOT_PRELOADED_IMAGE_H
#define KAVRO_BOOT_PRELOADED_IMAGE_H

#include <boot/addr_range.h>
#include <boot/elf64.h>
#include <boot/pointer64.h>

// Where one segment went: kernel address and page-rounded size of its
// pages, and the distance from the address it was linked for.
struct KAVRO_PACKED elf_region {
	int32	id;				// not set by the loader
	uint64	start;
	uint64	size;
	int64	delta;
};

static_assert(sizeof(elf_region) == 28);

struct KAVRO_PACKED preloaded_image {
	Pointer64<preloaded_image>	next;		// preloaded_images, newest first
	Pointer64<char>				name;
	uint8						elf_class;	// 2: 64-bit

	addr_range					dynamic_section;	// start relocated
	Pointer64<char>				debug_string_table;
	uint32						num_debug_symbols;
	uint32						debug_string_table_size;
	uint64						inode;		// modules: detects double loads
	int32						image_id;	// not set by the loader
	uint8						is_module;	// not set by the loader
	Elf64_Ehdr					elf_header;	// entry point relocated
	elf_region					text_region;
	elf_region					data_region;

	// the kernel's dynamic tables, while it is relocated
	Pointer64<Elf64_Sym>		syms;
	Pointer64<Elf64_Rel>		rel;
	uint64						rel_len;
	Pointer64<Elf64_Rela>		rela;
	uint64						rela_len;
	Pointer64<void>				pltrel;
	uint64						pltrel_len;
	uint64						pltrel_type;	// DT_REL (17) or DT_RELA (7)

	Pointer64<Elf64_Sym>		debug_symbols;
};

typedef preloaded_image preloaded_elf64_image;

#define PRELOADED_IMAGE_OFFSET(field, offset) \
	static_assert(__builtin_offsetof(preloaded_image, field) == offset, \
		"preloaded_image::" #field " moved")

PRELOADED_IMAGE_OFFSET(next, 0);
PRELOADED_IMAGE_OFFSET(name, 8);
PRELOADED_IMAGE_OFFSET(elf_class, 16);
PRELOADED_IMAGE_OFFSET(dynamic_section, 17);
PRELOADED_IMAGE_OFFSET(debug_string_table, 33);
PRELOADED_IMAGE_OFFSET(num_debug_symbols, 41);
PRELOADED_IMAGE_OFFSET(debug_string_table_size, 45);
PRELOADED_IMAGE_OFFSET(inode, 49);
PRELOADED_IMAGE_OFFSET(image_id, 57);
PRELOADED_IMAGE_OFFSET(is_module, 61);
PRELOADED_IMAGE_OFFSET(elf_header, 62);
PRELOADED_IMAGE_OFFSET(text_region, 126);
PRELOADED_IMAGE_OFFSET(data_region, 154);
PRELOADED_IMAGE_OFFSET(syms, 182);
PRELOADED_IMAGE_OFFSET(rel, 190);
PRELOADED_IMAGE_OFFSET(rel_len, 198);
PRELOADED_IMAGE_OFFSET(rela, 206);
PRELOADED_IMAGE_OFFSET(rela_len, 214);
PRELOADED_IMAGE_OFFSET(pltrel, 222);
PRELOADED_IMAGE_OFFSET(pltrel_len, 230);
PRELOADED_IMAGE_OFFSET(pltrel_type, 238);
PRELOADED_IMAGE_OFFSET(debug_symbols, 246);
static_assert(sizeof(preloaded_image) == 254);

#undef PRELOADED_IMAGE_OFFSET

#endif
