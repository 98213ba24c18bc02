# The UEFI application kavro_loader.efi: freestanding, gnu-efi start-up code
# and linker script, zlib's static library, the loader's own C routines.

set(KAVRO_GNU_EFI_LIB /usr/lib)
set(KAVRO_EFI_CRT0 ${KAVRO_GNU_EFI_LIB}/crt0-efi-x86_64.o)
set(KAVRO_EFI_LDS ${KAVRO_GNU_EFI_LIB}/elf_x86_64_efi.lds)
set(KAVRO_EFI_LIBGNUEFI ${KAVRO_GNU_EFI_LIB}/libgnuefi.a)
find_library(KAVRO_ZLIB_STATIC NAMES libz.a REQUIRED)
foreach(file ${KAVRO_EFI_CRT0} ${KAVRO_EFI_LDS} ${KAVRO_EFI_LIBGNUEFI})
	if(NOT EXISTS ${file})
		message(FATAL_ERROR "${file} missing; run tools/setup/install-deps")
	endif()
endforeach()

# gnu-efi's script has no place for static initialisers: put them at the end
# of its .data section, between two symbols that efi_main walks.
file(READ ${KAVRO_EFI_LDS} KAVRO_LDS_TEXT)
string(FIND "${KAVRO_LDS_TEXT}" "*(.data*)" KAVRO_LDS_DATA)
if(KAVRO_LDS_DATA LESS 0)
	message(FATAL_ERROR "unexpected layout of ${KAVRO_EFI_LDS}")
endif()
string(REPLACE "*(.data*)" "*(.data*)
   . = ALIGN(8);
   __init_array_start = .;
   KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*)))
   KEEP (*(.init_array))
   __init_array_end = .;" KAVRO_LDS_TEXT "${KAVRO_LDS_TEXT}")
set(KAVRO_LOADER_LDS ${CMAKE_BINARY_DIR}/kavro_loader.lds)
file(WRITE ${KAVRO_LOADER_LDS} "${KAVRO_LDS_TEXT}")

add_library(kavro_efi_objects OBJECT
	${KAVRO_CORE_SOURCES} ${KAVRO_LIBC_SOURCES} ${KAVRO_UEFI_SOURCES}
	${KAVRO_EFI_ONLY_SOURCES})
# the build type's flags (sanitizers, -O levels) are host matters
set_target_properties(kavro_efi_objects PROPERTIES
	COMPILE_OPTIONS "" POSITION_INDEPENDENT_CODE ON)
kavro_loader_sources(kavro_efi_objects KAVRO_TARGET_EFI)
target_compile_options(kavro_efi_objects PRIVATE
	-fpic -fshort-wchar -mno-red-zone -fno-plt -O2 -g
	$<$<COMPILE_LANGUAGE:CXX>:-fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)
# Panic and assertion texts carry __FILE__, and the image and its log go to
# other machines: source paths are taken relative to the top of the tree,
# the build tree's own files as build/... (for __FILE__ and the debug
# information alike). Of several maps the last that matches wins, so the
# build tree, which may lie inside the source tree, comes second.
# tests/build checks that neither prefix is left in the image.
target_compile_options(kavro_efi_objects PRIVATE
	-ffile-prefix-map=${KAVRO_ROOT}/=
	-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)

# The distribution's zlib keeps locals below the stack pointer, where the
# firmware's interrupts land: each entry point the loader calls goes through
# a wrapper that holds interrupts off (src/system/boot/uefi/zlib_calls.cpp).
# tests/build/check_efi_red_zone.py finds calls that miss the list.
set(KAVRO_EFI_ZLIB_WRAPPED inflateInit_ inflateInit2_ inflate inflateEnd
	inflateReset inflateReset2 uncompress adler32 crc32)
list(TRANSFORM KAVRO_EFI_ZLIB_WRAPPED PREPEND --wrap=
	OUTPUT_VARIABLE KAVRO_EFI_ZLIB_WRAP_OPTIONS)
# mbedTLS, built the same way: src/system/boot/uefi/mbedtls_calls.cpp
set(KAVRO_EFI_MBEDTLS_WRAPPED mbedtls_sha256_ret mbedtls_x509_crt_init
	mbedtls_x509_crt_parse_der mbedtls_x509_crt_free mbedtls_md_info_from_type
	mbedtls_md_get_size mbedtls_md mbedtls_pk_verify mbedtls_pk_verify_ext)
list(TRANSFORM KAVRO_EFI_MBEDTLS_WRAPPED PREPEND --wrap=
	OUTPUT_VARIABLE KAVRO_EFI_MBEDTLS_WRAP_OPTIONS)
# the compiler's own helpers (128-bit division in mbedTLS's big numbers);
# no C library
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
	OUTPUT_VARIABLE KAVRO_EFI_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

set(KAVRO_EFI_SO ${CMAKE_BINARY_DIR}/kavro_loader.so)
set(KAVRO_EFI_APP ${CMAKE_BINARY_DIR}/kavro_loader.efi)
add_custom_command(OUTPUT ${KAVRO_EFI_APP}
	COMMAND ld -nostdlib -znocombreloc -T ${KAVRO_LOADER_LDS}
		-shared -Bsymbolic --no-undefined ${KAVRO_EFI_ZLIB_WRAP_OPTIONS}
		${KAVRO_EFI_MBEDTLS_WRAP_OPTIONS}
		${KAVRO_EFI_CRT0} $<TARGET_OBJECTS:kavro_efi_objects>
		${KAVRO_MBEDTLS_STATIC} ${KAVRO_ZLIB_STATIC} ${KAVRO_EFI_LIBGNUEFI}
		${KAVRO_EFI_LIBGCC}
		-o ${KAVRO_EFI_SO}
	COMMAND objcopy -j .text -j .sdata -j .data -j .dynamic
		-j .dynsym -j .rel -j .rela -j .rel.* -j .rela.* -j .reloc
		--target=efi-app-x86_64 --subsystem=10 ${KAVRO_EFI_SO} ${KAVRO_EFI_APP}
	DEPENDS kavro_efi_objects $<TARGET_OBJECTS:kavro_efi_objects>
	COMMAND_EXPAND_LISTS
	COMMENT "Linking kavro_loader.efi")
add_custom_target(kavro_loader_efi ALL DEPENDS ${KAVRO_EFI_APP})
