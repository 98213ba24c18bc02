# Boots that remember (docs/loader-variables.md): one variable store across
# many boots of a packaged volume with an older state, played through by
# updates_boot_test.py.
if(KAVRO_DEMO_PACKAGED)
	add_test(NAME boot_updates_image
		COMMAND ${Python3_EXECUTABLE} ${KAVRO_MKDISK} --force --quiet
			--loader ${KAVRO_LOADER_EFI} --mkyfs $<TARGET_FILE:mkyfs>
			--mkkpar $<TARGET_FILE:mkkpar> ${KAVRO_MKDISK_IMAGES}/updates.img
			--volume Kavro=${KAVRO_TESTKERNEL_ROOT} --packaged
			--state 2026-12-01_09:30:00=${KAVRO_TESTKERNEL_ROOT}/system
			--settings-file loader=${KAVRO_MKDISK_IMAGES}/loader-settings)
	set_tests_properties(boot_updates_image PROPERTIES LABELS boot
		FIXTURES_SETUP boot_updates_image)
	add_test(NAME boot_updates_fall_back_and_remember
		COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/updates_boot_test.py
			${KAVRO_QEMU} ${KAVRO_ROOT}/tools/qemu/kavro-vars
			${KAVRO_MKDISK_IMAGES}/updates.img ${KAVRO_BOOT_LOG_DIR}/updates)
	set_tests_properties(boot_updates_fall_back_and_remember PROPERTIES
		LABELS boot TIMEOUT 900 FIXTURES_REQUIRED boot_updates_image)
endif()
