/*
 * The one configuration header of the loader. It is force-included into every
 * translation unit of the loader, its platform layer, its tests and its host
 * tools (the build passes it with -include).
 *
 * The UEFI build (KAVRO_TARGET_EFI) is freestanding: the loader's own libc
 * headers in headers/libc are the only C library there is.
 *
 * The host build (KAVRO_TARGET_HOST) links the same code into ordinary Linux
 * programs. The loader defines its own open, read, malloc, printf, errno ...,
 * which must not collide with the host C library. The mechanism, used
 * everywhere: every C library name that the loader defines is a macro for
 * "boot_<name>" on the host (see boot/host_names.h). This header first pulls in
 * the host headers that tests and tools use, so that their declarations keep
 * the host names, then installs the renames, then declares the loader's libc.
 * Consequence for host code: after this header, open/read/write/close/stat ...
 * mean the loader's calls, also as member names; host file I/O belongs in
 * translation units built without this header (see tools/fakefw/host_io.*).
 */
#ifndef KAVRO_BOOT_CONFIG_H
#define KAVRO_BOOT_CONFIG_H

#if defined(KAVRO_TARGET_EFI) == defined(KAVRO_TARGET_HOST)
#	error "exactly one of KAVRO_TARGET_EFI and KAVRO_TARGET_HOST must be defined"
#endif

#ifdef KAVRO_TARGET_HOST
#	include <boot/host_names.h>
#endif

// Lets the address sanitizer of host test builds see the loader heap's free
// memory as off limits; nothing on the firmware.
#if defined(KAVRO_TARGET_HOST) && defined(__SANITIZE_ADDRESS__)
#	include <sanitizer/asan_interface.h>
#	define KAVRO_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#	define KAVRO_UNPOISON(address, size) \
		ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#	define KAVRO_POISON(address, size) ((void)(address), (void)(size))
#	define KAVRO_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#endif	// KAVRO_BOOT_CONFIG_H
