kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} heap.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} vfs/vfs.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} vfs/RootFileSystem.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} main.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} menu/menu.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} menu/user_menu.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} menu/BootChoices.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} menu/blacklist_menu.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} menu/debug_menu.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} menu/pager.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} menu/ring_buffer.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} boot_volume/PathBlacklist.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} kernel/kernel_args.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} kernel/addr_range.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} settings/safemode.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} kernel/elf.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} kernel/loader.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} kernel/load_check.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} boot_notes.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} settings/load_driver_settings.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} settings/loader_settings.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} settings/driver_settings.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} settings/driver_settings_parser.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} settings/driver_settings_writer.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} vfs/mount.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} vfs/block_cache.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} partitions/partitions.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} partitions/PartitionArray.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} boot_volume/BootVolume.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} boot_volume/BootVolumePackages.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} boot_volume/PackageVolumeInfo.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} boot_volume/boot_volume_message.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} boot_volume/boot_file_system.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} boot_volume/loader_variables.cpp)
# the version the loader tells the running system
set_source_files_properties(${KAVRO_ROOT}/${KAVRO_PART}/boot_volume/loader_variables.cpp
	PROPERTIES COMPILE_DEFINITIONS "KAVRO_VERSION=\"${KAVRO_VERSION}\"")
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} measured_boot/measured_boot.cpp)
# Secure Boot; crypto.cpp alone sees mbedTLS, through the build's copy of
# its headers (cmake/loader_flags.cmake) and secure_boot/mbedtls_include/
# for the two system headers they ask for
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART}/secure_boot
	signature_blob.cpp signature_list.cpp crypto.cpp verify.cpp
	secure_boot.cpp)
set_property(SOURCE ${KAVRO_ROOT}/${KAVRO_PART}/secure_boot/crypto.cpp
	APPEND PROPERTY INCLUDE_DIRECTORIES
	${KAVRO_ROOT}/${KAVRO_PART}/secure_boot/mbedtls_include
	${CMAKE_BINARY_DIR}/loader-mbedtls-include)
