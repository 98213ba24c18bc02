# Loader code that exists only in the host library: what host programs need
# of the loader beyond its own interfaces. Never part of the UEFI application.
kavro_sources(KAVRO_HOST_ONLY_SOURCES ${KAVRO_PART}
	libc_mirror.cpp
	host_reset.cpp)
