kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART}
	NodeIO.cpp
	PackageNodes.cpp
	PackageSettingsItem.cpp
	packagefs.cpp)
