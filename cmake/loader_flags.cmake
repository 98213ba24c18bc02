# How the loader's own sources are compiled, for the firmware and for the
# host alike: against the loader's C library headers (headers/libc) and the
# compiler's freestanding headers only, never the host's C library.

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
	OUTPUT_VARIABLE KAVRO_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

# zlib's two headers in a directory of their own: the freestanding sources
# see them without any other host header (zconf.h then finds the loader's
# libc)
find_path(KAVRO_ZLIB_H_DIR zlib.h REQUIRED)
find_path(KAVRO_ZCONF_H_DIR zconf.h REQUIRED)
set(KAVRO_LOADER_ZLIB_INCLUDE ${CMAKE_BINARY_DIR}/loader-zlib-include)
configure_file(${KAVRO_ZLIB_H_DIR}/zlib.h ${KAVRO_LOADER_ZLIB_INCLUDE}/zlib.h
	COPYONLY)
configure_file(${KAVRO_ZCONF_H_DIR}/zconf.h ${KAVRO_LOADER_ZLIB_INCLUDE}/zconf.h
	COPYONLY)

# mbedTLS's headers, likewise, for the one source that calls the library
# (src/system/boot/loader/secure_boot/crypto.cpp)
find_path(KAVRO_MBEDTLS_H_DIR mbedtls/x509_crt.h)
if(NOT KAVRO_MBEDTLS_H_DIR)
	message(FATAL_ERROR "mbedTLS headers not found; run tools/setup/install-deps")
endif()
file(COPY ${KAVRO_MBEDTLS_H_DIR}/mbedtls
	DESTINATION ${CMAKE_BINARY_DIR}/loader-mbedtls-include)
# the static libraries, for the image and the host build alike (x509 first:
# it calls into crypto)
find_library(KAVRO_MBEDX509_STATIC NAMES libmbedx509.a REQUIRED)
find_library(KAVRO_MBEDCRYPTO_STATIC NAMES libmbedcrypto.a REQUIRED)
set(KAVRO_MBEDTLS_STATIC ${KAVRO_MBEDX509_STATIC} ${KAVRO_MBEDCRYPTO_STATIC})

# gcc turns loops into calls of memset and memcpy even in freestanding code;
# clang does not there (-ffreestanding implies -fno-builtin for it) and has no
# such switch
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fno-tree-loop-distribute-patterns
	KAVRO_HAVE_NO_LOOP_PATTERNS)

set(KAVRO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# kavro_loader_sources(TARGET TARGET_DEFINE): compiles TARGET's sources as
# loader code for the build named by TARGET_DEFINE (KAVRO_TARGET_EFI or
# KAVRO_TARGET_HOST).
function(kavro_loader_sources target define)
	target_compile_definitions(${target} PRIVATE ${define} GNU_EFI_USE_MS_ABI)
	target_compile_options(${target} PRIVATE
		-include ${KAVRO_ROOT}/headers/private/boot/config.h
		-nostdinc -isystem ${KAVRO_COMPILER_INCLUDE} -ffreestanding
		-fno-strict-aliasing -fno-omit-frame-pointer -fno-stack-protector
		${KAVRO_WARNINGS}
		$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
	target_include_directories(${target} PRIVATE
		${KAVRO_ROOT}/headers/libc ${KAVRO_INCLUDE_DIRS} ${KAVRO_EFI_INCLUDE_DIRS}
		${KAVRO_LOADER_ZLIB_INCLUDE})
	# the C routines must not be turned back into calls of themselves
	get_target_property(sources ${target} SOURCES)
	foreach(source ${sources})
		if(KAVRO_HAVE_NO_LOOP_PATTERNS AND source IN_LIST KAVRO_LIBC_SOURCES)
			set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND
				PROPERTY COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
		endif()
	endforeach()
endfunction()
