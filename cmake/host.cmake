# Host build: the loader's sources as one static library for tests and tools.
# Every translation unit gets boot/config.h, which renames the loader's C
# library names to boot_<name> (see that header).

find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

set(KAVRO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

add_library(kavro_host_options INTERFACE)
target_compile_definitions(kavro_host_options INTERFACE
	KAVRO_TARGET_HOST GNU_EFI_USE_MS_ABI)
target_compile_options(kavro_host_options INTERFACE
	-include ${KAVRO_ROOT}/headers/private/boot/config.h
	$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
	${KAVRO_WARNINGS})
target_include_directories(kavro_host_options INTERFACE
	${KAVRO_ROOT}/headers ${KAVRO_INCLUDE_DIRS} ${KAVRO_EFI_INCLUDE_DIRS})
if(KAVRO_SANITIZE)
	target_compile_options(kavro_host_options INTERFACE
		-fsanitize=address,undefined -fno-omit-frame-pointer
		-fno-sanitize-recover=undefined)
	target_link_options(kavro_host_options INTERFACE -fsanitize=address,undefined)
endif()

# Plain host code (host file I/O, process helpers) that must see the host's
# own names: no config header, same sanitizers.
add_library(kavro_plain_options INTERFACE)
target_compile_options(kavro_plain_options INTERFACE ${KAVRO_WARNINGS})
if(KAVRO_SANITIZE)
	target_compile_options(kavro_plain_options INTERFACE
		-fsanitize=address,undefined -fno-omit-frame-pointer
		-fno-sanitize-recover=undefined)
	target_link_options(kavro_plain_options INTERFACE -fsanitize=address,undefined)
endif()

add_library(kavro_host STATIC
	${KAVRO_CORE_SOURCES} ${KAVRO_LIBC_SOURCES} ${KAVRO_UEFI_SOURCES}
	${KAVRO_HOST_ONLY_SOURCES})
target_link_libraries(kavro_host PUBLIC kavro_host_options kavro_fakefw_io
	ZLIB::ZLIB)
# The loader's main sequence is a function called main(stage2_args*); in a
# host program that name belongs to the program.
target_compile_definitions(kavro_host PRIVATE main=boot_main)
