# Network boot: OVMF's own PXE (QEMU's user networking: DHCP names
# BOOTX64.EFI, TFTP serves a tree of kavro-mkdisk --netboot) starts the
# loader, which fetches its archive from the server it came from, or from
# kavro-qemu's HTTP server on this machine's loopback address.
set(KAVRO_NETBOOT_TREES ${CMAKE_CURRENT_BINARY_DIR}/netboot_trees)
add_test(NAME boot_netboot_trees
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/make_netboot_trees.sh ${KAVRO_NETBOOT_TREES}
		${KAVRO_MKDISK} ${KAVRO_LOADER_EFI} $<TARGET_FILE:mkyfs> $<TARGET_FILE:mkkpar>
		${KAVRO_TESTKERNEL_ROOT})
set_tests_properties(boot_netboot_trees PROPERTIES LABELS boot
	FIXTURES_SETUP boot_netboot_trees)

# kavro_add_netboot_test(NAME TREE ARGS...): boots TREE of the fixture
# (kavro-qemu --netboot) with the runner's ARGS.
function(kavro_add_netboot_test name tree)
	add_test(NAME ${name}
		COMMAND ${Python3_EXECUTABLE} ${KAVRO_QEMU} --netboot ${KAVRO_NETBOOT_TREES}/${tree}
			--batch --timeout ${KAVRO_BOOT_TEST_TIMEOUT}
			--log ${KAVRO_BOOT_LOG_DIR}/${name}.log ${ARGN})
	math(EXPR ctest_timeout "${KAVRO_BOOT_TEST_TIMEOUT} + 60")
	set_tests_properties(${name} PROPERTIES LABELS boot TIMEOUT ${ctest_timeout}
		FIXTURES_REQUIRED boot_netboot_trees)
endfunction()

# It is OVMF's PXE base code on the NIC, not an option ROM, that downloads
# and starts the loader; the loader comes up and shows its menu.
set(KAVRO_NETBOOT_STARTED_BY_PXE
	--expect ">>Start PXE over IPv4."
	--expect "NBP file downloaded successfully."
	--expect "BdsDxe: starting Boot0001 \"UEFI PXEv4 (MAC:"
	--expect "Welcome to the Kavro boot loader!"
	--fail-on "iPXE")
kavro_add_netboot_test(boot_netboot_pxe_starts_the_loader missing
	${KAVRO_NETBOOT_STARTED_BY_PXE}
	--keys-after "Select boot volume (Current: None)" --keys r
	--expect-reset)

# kavro-mkdisk --netboot without QEMU: the served tree read back with GNU
# tar, the live image's archive byte for byte; bad input; a terminated run.
add_test(NAME tools_kavro_mkdisk_netboot
	COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/mkdisk_netboot_test.py
		$<TARGET_FILE:mkyfs> $<TARGET_FILE:mkkpar>)
set_tests_properties(tools_kavro_mkdisk_netboot PROPERTIES LABELS tools TIMEOUT 300)
