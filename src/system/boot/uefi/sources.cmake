kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} efi_main.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} boot_phases.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} console.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} debug.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} serial.cpp)
kavro_sources(KAVRO_EFI_ONLY_SOURCES ${KAVRO_PART} port_io.cpp)
kavro_sources(KAVRO_EFI_ONLY_SOURCES ${KAVRO_PART} halt.cpp)
kavro_sources(KAVRO_EFI_ONLY_SOURCES ${KAVRO_PART} static_init.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} mmu.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} mmu_page_tables.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} device_path.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} EfiDevice.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} devices.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} network_boot.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} network_memory.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} network_tftp.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} network_http.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} text_menu.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} platform_menus.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} reset.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} video.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} splash.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} counted_device.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} cpu.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} acpi.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} smp.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} smp_trampoline.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} start.cpp)
kavro_sources(KAVRO_EFI_ONLY_SOURCES ${KAVRO_PART} arch_cpu.cpp)
kavro_sources(KAVRO_EFI_ONLY_SOURCES ${KAVRO_PART} zlib_calls.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} smp_menu.cpp)

# The splash images: the drawings in images/ become compressed pixel data
# (tools/images/splash_images.py) when the build is configured, and again
# whenever a drawing or the script changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KAVRO_SPLASH_DRAWINGS
	${KAVRO_ROOT}/${KAVRO_PART}/images/splash_logo.txt
	${KAVRO_ROOT}/${KAVRO_PART}/images/splash_icons.txt)
set(KAVRO_SPLASH_SCRIPT ${KAVRO_ROOT}/tools/images/splash_images.py)
set(KAVRO_SPLASH_SOURCE ${CMAKE_BINARY_DIR}/generated/splash_images.cpp)
execute_process(COMMAND ${Python3_EXECUTABLE} -B ${KAVRO_SPLASH_SCRIPT}
		${KAVRO_SPLASH_DRAWINGS} ${KAVRO_SPLASH_SOURCE}
	RESULT_VARIABLE KAVRO_SPLASH_RESULT)
if(NOT KAVRO_SPLASH_RESULT EQUAL 0)
	message(FATAL_ERROR "the splash images could not be made")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
	${KAVRO_SPLASH_DRAWINGS} ${KAVRO_SPLASH_SCRIPT})
list(APPEND KAVRO_UEFI_SOURCES ${KAVRO_SPLASH_SOURCE})
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} variables.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} tcg2.cpp)
kavro_sources(KAVRO_UEFI_SOURCES ${KAVRO_PART} secure_boot_variables.cpp)
kavro_sources(KAVRO_EFI_ONLY_SOURCES ${KAVRO_PART} mbedtls_calls.cpp)
set_property(SOURCE ${KAVRO_ROOT}/${KAVRO_PART}/mbedtls_calls.cpp
	APPEND PROPERTY INCLUDE_DIRECTORIES
	${KAVRO_ROOT}/src/system/boot/loader/secure_boot/mbedtls_include
	${CMAKE_BINARY_DIR}/loader-mbedtls-include)
