kavro_sources(KAVRO_CORE_SOURCES ${KAVRO_PART}
	ErrorOutput.cpp
	PackageData.cpp
	PackageEntry.cpp
	DataReaders.cpp
	PackageFileHeapAccessorBase.cpp
	PackageFileHeapReader.cpp
	ReaderImplBase.cpp
	PackageAttributeHandlers.cpp
	PackageReaderImpl.cpp)
