kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART}
	PackageNodes.cpp
	PackageSettingsItem.cpp
	packagefs.cpp)
