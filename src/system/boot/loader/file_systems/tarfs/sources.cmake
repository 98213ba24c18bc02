kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART}
	Directory.cpp
	File.cpp
	Volume.cpp
	tarfs_module.cpp)
kavro_file_system_module(TARFS)
