kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART}
	CachedBlock.cpp
	Directory.cpp
	File.cpp
	Stream.cpp
	Volume.cpp
	dosfs_module.cpp
	names.cpp)
kavro_file_system_module(DOSFS)
