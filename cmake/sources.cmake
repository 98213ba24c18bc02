# Source lists. Each part of the tree keeps its own list in a sources.cmake
# file next to its sources; paths there are relative to that directory.
#
#   KAVRO_CORE_SOURCES     platform-independent loader (both builds)
#   KAVRO_LIBC_SOURCES     the loader's C routines (both builds)
#   KAVRO_UEFI_SOURCES     UEFI platform layer (both builds; the host build
#                          runs it against the firmware substitute)
#   KAVRO_EFI_ONLY_SOURCES only in the UEFI application (start-up glue, new)
#   KAVRO_HOST_ONLY_SOURCES only in host builds

set(KAVRO_CORE_SOURCES)
set(KAVRO_LIBC_SOURCES)
set(KAVRO_UEFI_SOURCES)
set(KAVRO_EFI_ONLY_SOURCES)
set(KAVRO_HOST_ONLY_SOURCES)

macro(kavro_sources list dir)
	foreach(source ${ARGN})
		if(EXISTS ${KAVRO_ROOT}/${dir}/${source})
			list(APPEND ${list} ${KAVRO_ROOT}/${dir}/${source})
		else()
			message(WARNING "listed source missing: ${dir}/${source}")
		endif()
	endforeach()
endmacro()

foreach(part
		src/support
		src/system/boot/libc
		src/system/boot/loader
		src/system/boot/loader/partitions
		src/system/boot/loader/file_systems/yfs
		src/system/boot/loader/file_systems/dosfs
		src/system/boot/loader/file_systems/tarfs
		src/system/boot/loader/file_systems/packagefs
		src/package_reader
		src/system/boot/uefi
		src/system/boot/host)
	if(EXISTS ${KAVRO_ROOT}/${part}/sources.cmake)
		set(KAVRO_PART ${part})
		include(${KAVRO_ROOT}/${part}/sources.cmake)
	endif()
endforeach()

set(KAVRO_INCLUDE_DIRS
	${KAVRO_ROOT}/headers/private
	${KAVRO_ROOT}/headers/private/kernel
	${KAVRO_ROOT}/src/system/boot/uefi)

find_path(KAVRO_EFI_INCLUDE efi.h PATHS /usr/include/efi NO_DEFAULT_PATH)
if(NOT KAVRO_EFI_INCLUDE)
	message(FATAL_ERROR "gnu-efi headers not found; run tools/setup/install-deps")
endif()
set(KAVRO_EFI_INCLUDE_DIRS ${KAVRO_EFI_INCLUDE} ${KAVRO_EFI_INCLUDE}/x86_64)
