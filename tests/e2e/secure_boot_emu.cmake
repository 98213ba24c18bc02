# Secure Boot on the host (docs/secure-boot.md): kavro-emu with db and dbx
# over system volumes signed with openssl's keys.
if(TARGET kavro-emu AND TARGET mkyfs)
	add_test(NAME tools_secure_boot_emu
		COMMAND ${Python3_EXECUTABLE} -B
			${CMAKE_CURRENT_SOURCE_DIR}/secure_boot_emu_test.py
			$<TARGET_FILE:kavro-emu> $<TARGET_FILE:mkyfs>
			${KAVRO_TESTKERNEL_ROOT}
			${KAVRO_ROOT}/tests/secure_boot/make_keys.sh)
	set_tests_properties(tools_secure_boot_emu PROPERTIES LABELS tools
		TIMEOUT 600)
endif()
