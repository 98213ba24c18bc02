/*
 * The ELF64 image loader: places the kernel and the boot modules in kernel
 * memory and describes each in a preloaded_image (boot/preloaded_image.h).
 * The executable and the writable segment go together into one region at
 * the kernel address the image was linked for (when that address is free),
 * keeping their distance. Only the kernel is relocated here; modules are
 * relocated by the kernel.
 */
#ifndef KAVRO_BOOT_ELF_H
#define KAVRO_BOOT_ELF_H

#include <boot/load_check.h>
#include <boot/preloaded_image.h>
#include <support/status.h>

class Directory;

void elf_init();
// Loads the image of an open file. On success *_image is a loaded record
// that the caller links where it belongs; on failure nothing remains.
status_code elf_load_image(int fd, preloaded_image** _image);
// The same for a file the kernel receives, which directory and path name:
// when a load check is set (boot/load_check.h) the whole file is read,
// checked, and the image loaded from those bytes.
status_code elf_load_image(int fd, loaded_file_kind kind, Directory* directory,
	const char* path, preloaded_image** _image);
// Loads a module relative to directory and puts it at the head of
// preloaded_images; a file whose inode is loaded already is skipped (V_OK).
status_code elf_load_image(Directory* directory, const char* path);
// Applies the kernel's dynamic relocations in place.
status_code elf_relocate_image(preloaded_image* image);

status_code boot_elf_resolve_symbol(preloaded_elf64_image* image,
	Elf64_Sym* symbol, addr_t* _symbolAddress);
status_code boot_elf64_set_relocation(addr_t relocationAddress, addr_t value);
status_code boot_arch_elf_relocate_rel(preloaded_elf64_image* image,
	Elf64_Rel* rel, int relLength);
status_code boot_arch_elf_relocate_rela(preloaded_elf64_image* image,
	Elf64_Rela* rela, int relLength);

#endif
