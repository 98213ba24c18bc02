kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} crc32.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} efi_gpt_types.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} utf8.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} Header.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} efi_gpt.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} intel_partition_types.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} PartitionMap.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} PartitionMapParser.cpp)
kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART} intel.cpp)

# A file-system module joins the mount table of partitions.cpp with
#     kavro_file_system_module(YFS)
# in its own sources.cmake (names: YFS, DOSFS, TARFS). The directories of the
# file-system modules are read after this one.
function(kavro_file_system_module name)
	set_property(SOURCE ${KAVRO_ROOT}/src/system/boot/loader/partitions/partitions.cpp
		APPEND PROPERTY COMPILE_DEFINITIONS KAVRO_HAVE_${name})
endfunction()
