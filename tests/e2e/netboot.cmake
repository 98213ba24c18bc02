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
# and starts the loader.
set(KAVRO_NETBOOT_STARTED_BY_PXE
	--expect ">>Start PXE over IPv4."
	--expect "NBP file downloaded successfully."
	--expect "BdsDxe: starting Boot0001 \"UEFI PXEv4 (MAC:"
	--expect "Welcome to the Kavro boot loader!"
	--fail-on "iPXE")

# PXE/TFTP: the loader and its archive from the same server and directory;
# the archive, checked, is the boot image the test kernel comes from.
kavro_add_netboot_test(boot_netboot_tftp tftp
	${KAVRO_NETBOOT_STARTED_BY_PXE}
	--expect "network: fetched kavro.tgz ("
	--expect "Partition::_Mount check for file_system: TAR Filesystem"
	--fail-on "no boot path found"
	${KAVRO_CONTINUE_BOOTING}
	--expect "load kernel kernel_x86_64..."
	--expect "booted_from_image=yes"
	${KAVRO_KERNEL_VERDICT})

# The loader in a directory of the server, its kavro-netboot.txt naming an
# archive below that directory: both are looked for where the loader came
# from.
kavro_add_netboot_test(boot_netboot_named_archive named
	--boot-file fleet/BOOTX64.EFI
	--expect "network: fetched images/system.tgz ("
	--fail-on "no boot path found"
	${KAVRO_CONTINUE_BOOTING}
	--expect "booted_from_image=yes"
	${KAVRO_KERNEL_VERDICT})

# Failures: each ends with its message and the menu, never with a boot from
# what came.
set(KAVRO_NETBOOT_NO_BOOT
	--expect "no boot path found"
	--fail-on "load kernel"
	--keys-after "Select boot volume (Current: None)" --keys r
	--expect-reset)
kavro_add_netboot_test(boot_netboot_missing_archive missing
	--expect "network: kavro.tgz: not found on the server"
	${KAVRO_NETBOOT_NO_BOOT})
# a TFTP server hands out a short file as a whole one: only the gzip check
# can tell
kavro_add_netboot_test(boot_netboot_truncated_archive truncated
	--expect "network: kavro.tgz: damaged (gzip check failed)"
	${KAVRO_NETBOOT_NO_BOOT})
kavro_add_netboot_test(boot_netboot_damaged_archive damaged
	--expect "network: kavro.tgz: damaged (gzip check failed)"
	${KAVRO_NETBOOT_NO_BOOT})

# HTTP: the loader over TFTP, its archive named by kavro-netboot.txt as a URL
# of kavro-qemu's HTTP server on this machine's loopback address
# (netboot_http.py picks the port and writes the tree with kavro-mkdisk).
# kavro_add_netboot_http_test(NAME [CHECKS...] -- ARGS...): CHECKS are
# netboot_http.py's checks of the server's log, ARGS the runner's.
function(kavro_add_netboot_http_test name)
	list(FIND ARGN "--" split)
	list(SUBLIST ARGN 0 ${split} checks)
	math(EXPR first "${split} + 1")
	list(SUBLIST ARGN ${first} -1 runner_args)
	add_test(NAME ${name}
		COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/netboot_http.py
			${CMAKE_CURRENT_BINARY_DIR}/netboot_http/${name} ${KAVRO_MKDISK}
			${KAVRO_LOADER_EFI} $<TARGET_FILE:mkyfs> $<TARGET_FILE:mkkpar>
			${KAVRO_TESTKERNEL_ROOT} ${checks} --
			${Python3_EXECUTABLE} ${KAVRO_QEMU} --batch --timeout ${KAVRO_BOOT_TEST_TIMEOUT}
			--log ${KAVRO_BOOT_LOG_DIR}/${name}.log ${runner_args})
	math(EXPR ctest_timeout "${KAVRO_BOOT_TEST_TIMEOUT} + 120")
	set_tests_properties(${name} PROPERTIES LABELS boot TIMEOUT ${ctest_timeout})
endfunction()
kavro_add_netboot_http_test(boot_netboot_http_archive
	--expect-get web/kavro.tgz --
	--expect "network: fetched http://10.0.2.2:"
	--fail-on "no boot path found"
	${KAVRO_CONTINUE_BOOTING}
	--expect "booted_from_image=yes"
	${KAVRO_KERNEL_VERDICT})
# the server announces the whole length and closes the connection part-way
kavro_add_netboot_http_test(boot_netboot_http_transfer_stopped
	--expect-log "stopped the body after 30000 bytes" --
	--http-stop-after 30000
	--expect "/web/kavro.tgz: transfer stopped after 30000 bytes"
	${KAVRO_NETBOOT_NO_BOOT})

# kavro-mkdisk --netboot without QEMU: the served tree read back with GNU
# tar, the live image's archive byte for byte; bad input; a terminated run.
add_test(NAME tools_kavro_mkdisk_netboot
	COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/mkdisk_netboot_test.py
		$<TARGET_FILE:mkyfs> $<TARGET_FILE:mkkpar>)
set_tests_properties(tools_kavro_mkdisk_netboot PROPERTIES LABELS tools TIMEOUT 300)
