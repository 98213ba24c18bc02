# kavro-emu started from the network (--netboot, --netboot-http): the loader
# fetches the test kernel's tree as its archive over the firmware
# substitute's TFTP and HTTP and reaches the kernel hand-off from it.
add_test(NAME tools_kavro_emu_netboot
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/netboot_emu_test.sh
		$<TARGET_FILE:kavro-emu> ${KAVRO_TESTKERNEL_ROOT}
		${CMAKE_CURRENT_BINARY_DIR}/netboot_emu)
set_tests_properties(tools_kavro_emu_netboot PROPERTIES LABELS tools
	TIMEOUT 300)
