/*
 * The one configuration header of the loader. The build force-includes it
 * (-include) into every translation unit of the loader's own sources, in the
 * UEFI application (KAVRO_TARGET_EFI) and in the host library
 * (KAVRO_TARGET_HOST) alike. Both compile against the loader's own libc
 * headers in headers/libc and nothing of a host C library; how the host
 * library keeps the loader's C names apart from the host's is the build's
 * business (docs/host-build.md).
 */
#ifndef KAVRO_BOOT_CONFIG_H
#define KAVRO_BOOT_CONFIG_H

#if defined(KAVRO_TARGET_EFI) == defined(KAVRO_TARGET_HOST)
#	error "exactly one of KAVRO_TARGET_EFI and KAVRO_TARGET_HOST must be defined"
#endif

#if defined(__has_feature)
#	if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#		define __SANITIZE_ADDRESS__ 1
#	endif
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
