kavro_sources(KAVRO_LIBC_SOURCES ${KAVRO_PART}
	calloc.cpp
	ctype.cpp
	errno.cpp
	memory.cpp
	qsort.cpp
	sprintf.cpp
	stdio.cpp
	strdup.cpp
	string.cpp
	strtol.cpp
	vsnprintf.cpp)
kavro_sources(KAVRO_EFI_ONLY_SOURCES ${KAVRO_PART} efi_runtime.cpp)
