kavro_sources(KAVRO_HOST_ONLY_SOURCES ${KAVRO_PART} fake_firmware.cpp)
kavro_sources(KAVRO_HOST_ONLY_SOURCES ${KAVRO_PART} fake_ports.cpp)
kavro_sources(KAVRO_HOST_ONLY_SOURCES ${KAVRO_PART} fake_halt.cpp)
kavro_sources(KAVRO_HOST_ONLY_SOURCES ${KAVRO_PART} fake_static_init.cpp)
