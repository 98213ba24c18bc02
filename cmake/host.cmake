# Host build. The loader's sources are compiled exactly as for the firmware
# (cmake/loader_flags.cmake: the loader's own libc headers, nothing of the
# host's) and archived as libkavro_host.a; while archiving, every C-library
# name the loader defines is renamed to boot_<name>
# (cmake/loader_libc_symbols.txt). Tests and tools are ordinary host programs:
# the host's C and C++ libraries, the loader's classes through their headers,
# and the loader's C calls through headers/host/loader_libc.h.

find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

set(KAVRO_SANITIZER_FLAGS)
if(KAVRO_SANITIZE)
	set(KAVRO_SANITIZER_FLAGS -fsanitize=address,undefined
		-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(KAVRO_FUZZ)
	list(APPEND KAVRO_SANITIZER_FLAGS -fsanitize=fuzzer-no-link)
endif()

# Everything built for the host: warnings and sanitizers.
add_library(kavro_host_options INTERFACE)
target_compile_options(kavro_host_options INTERFACE ${KAVRO_WARNINGS}
	${KAVRO_SANITIZER_FLAGS})
target_link_options(kavro_host_options INTERFACE ${KAVRO_SANITIZER_FLAGS})

# Leak detection is on in every host program (the sanitizers' default). What
# the loader keeps on purpose until the hand-off is released by
# host_reset_loader(); the few leaks left on purpose are listed, each with
# its reason, in tests/lsan.supp, which every host program carries.
set(KAVRO_LSAN_SUPPRESSIONS ${KAVRO_ROOT}/tests/lsan.supp)
file(READ ${KAVRO_LSAN_SUPPRESSIONS} KAVRO_LSAN_SUPPRESSIONS_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
	${KAVRO_LSAN_SUPPRESSIONS})
configure_file(${KAVRO_ROOT}/cmake/leak_suppressions.cpp.in
	${CMAKE_BINARY_DIR}/leak_suppressions.cpp @ONLY)
add_library(kavro_leak_suppressions OBJECT ${CMAKE_BINARY_DIR}/leak_suppressions.cpp)

# kavro_host_program(TARGET): an executable of this project's host code.
function(kavro_host_program target)
	target_sources(${target} PRIVATE $<TARGET_OBJECTS:kavro_leak_suppressions>)
	target_link_libraries(${target} PRIVATE kavro_host_options)
endfunction()

# The loader's objects.
add_library(kavro_host_objects OBJECT
	${KAVRO_CORE_SOURCES} ${KAVRO_LIBC_SOURCES} ${KAVRO_UEFI_SOURCES}
	${KAVRO_HOST_ONLY_SOURCES})
kavro_loader_sources(kavro_host_objects KAVRO_TARGET_HOST)
# for the host-only sources (src/system/boot/host)
target_include_directories(kavro_host_objects PRIVATE ${KAVRO_ROOT}/headers/host)
target_link_libraries(kavro_host_objects PRIVATE kavro_host_options)

# The renames, as objcopy reads them: "old new" per line.
file(STRINGS ${KAVRO_ROOT}/cmake/loader_libc_symbols.txt KAVRO_LIBC_SYMBOLS
	REGEX "^[A-Za-z_]")
set(KAVRO_RENAMES "")
foreach(symbol ${KAVRO_LIBC_SYMBOLS})
	string(APPEND KAVRO_RENAMES "${symbol} boot_${symbol}\n")
endforeach()
set(KAVRO_RENAME_MAP ${CMAKE_BINARY_DIR}/loader_libc_renames.txt)
file(CONFIGURE OUTPUT ${KAVRO_RENAME_MAP} CONTENT "${KAVRO_RENAMES}")

add_library(kavro_host STATIC $<TARGET_OBJECTS:kavro_host_objects>)
add_custom_command(TARGET kavro_host POST_BUILD
	COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${KAVRO_RENAME_MAP}
		$<TARGET_FILE:kavro_host>
	COMMAND ${CMAKE_RANLIB} $<TARGET_FILE:kavro_host>
	COMMENT "Renaming the loader's C library in libkavro_host.a")
# a changed list renames anew
set_property(TARGET kavro_host APPEND PROPERTY LINK_DEPENDS ${KAVRO_RENAME_MAP})
set_property(SOURCE ${KAVRO_CORE_SOURCES} ${KAVRO_LIBC_SOURCES}
	${KAVRO_UEFI_SOURCES} ${KAVRO_HOST_ONLY_SOURCES}
	TARGET_DIRECTORY kavro_host_objects APPEND
	PROPERTY OBJECT_DEPENDS ${KAVRO_RENAME_MAP})

# What host code that uses the loader compiles against: the loader's headers
# (not its libc headers) and the host's own.
target_compile_definitions(kavro_host INTERFACE KAVRO_TARGET_HOST
	GNU_EFI_USE_MS_ABI)
target_include_directories(kavro_host INTERFACE ${KAVRO_ROOT}/headers/host
	${KAVRO_INCLUDE_DIRS} ${KAVRO_EFI_INCLUDE_DIRS})
# the loader's platform layer runs on the firmware substitute
target_link_libraries(kavro_host INTERFACE kavro_host_options kavro_fakefw
	ZLIB::ZLIB ${KAVRO_MBEDTLS_STATIC} Threads::Threads)
