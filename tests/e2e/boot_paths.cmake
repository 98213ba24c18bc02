# Boot paths that the other boot tests do not take: a text boot asked for
# with Escape, a module blacklisted in the menu, a disk attached at the menu,
# the exit from the firmware, many volumes, a kernel that cannot be read,
# little memory.

set(KAVRO_BOOT_PATH_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/boot_path_images)
add_test(NAME boot_path_images
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/make_boot_path_images.sh
		${KAVRO_BOOT_PATH_IMAGES} $<TARGET_FILE:mkyfs> ${KAVRO_TESTKERNEL_ROOT})
set_tests_properties(boot_path_images PROPERTIES LABELS boot
	FIXTURES_SETUP boot_path_images)

# Escape held from the boot manager's start on, through the boot-key window:
# a text boot. No graphics mode is set and the kernel is handed no frame
# buffer.
kavro_add_boot_test(boot_path_escape_text_boot
	--partition ${KAVRO_DEMO_PARTITION}
	--keys-after "BdsDxe: starting" --keys-repeat ESC "Select boot volume"
	${KAVRO_CONTINUE_BOOTING}
	--expect "info frame_buffer enabled=0 width=0 height=0"
	--fail-on "splash drawn"
	${KAVRO_KERNEL_VERDICT})

# A module blacklisted in the menu (its file in the package tree of the demo
# disk, marked in "Blacklist entries"): the loader does not load it and the
# kernel is told to hide it, so the test kernel misses it and only it.
if(KAVRO_DEMO_PACKAGED)
	kavro_add_boot_test(boot_path_blacklisted_module
		IMAGE ${KAVRO_DEMO_DISK}
		--keys-after "Continue booting" --keys "<HOME><DOWN><ENTER>"
		--keys-after "Safe Mode Options" --keys "<END><UP><ENTER>"
		--keys-after "Return to safe mode menu" --keys "<HOME><ENTER>"
		--keys-after "kernel/" --keys "<HOME><ENTER>"
		--keys-after "boot/" --keys "<HOME><ENTER>"
		--keys-after "kavro_test_gamma" --keys "<HOME><DOWN><SPACE>"
		--keys-after "[x] kavro_test_beta" --keys "<END><ENTER>"
		--keys-after "boot/" --keys "<END><ENTER>"
		--keys-after "kernel/" --keys "<END><ENTER>"
		--keys-after "Return to safe mode menu" --keys "<END><ENTER>"
		--keys-after "Blacklist entries" --keys "<END><ENTER>"
		--keys-after "Continue booting" --keys b
		--wait-for "EntryBlacklist {"
		--wait-for "add-ons/kernel/boot/kavro_test_beta"
		--expect "FAIL modules: kavro_test_beta listed 0 times"
		--expect " passed, 1 failed"
		--expect-exit 17)
endif()

# One ExitBootServices: the map is fetched again after the page tables took
# their pages. The boot time in the log leaves out the menu's wait.
kavro_add_boot_test(boot_path_exit_boot_services_once
	--partition ${KAVRO_DEMO_PARTITION}
	${KAVRO_CONTINUE_BOOTING}
	--expect "ExitBootServices succeeded after 1 attempt\n"
	--expect " us waiting for keys in the menu, "
	${KAVRO_KERNEL_VERDICT})

# 64 MiB of memory: a smaller heap, and the kernel boots.
kavro_add_boot_test(boot_path_little_memory
	--partition ${KAVRO_DEMO_PARTITION} --memory 64
	${KAVRO_CONTINUE_BOOTING}
	--expect "maximum boot loader heap usage: "
	--fail-on "Could not initialize heap!"
	${KAVRO_KERNEL_VERDICT})

# A USB stick attached at the menu (QEMU's monitor), found by "Rescan
# volumes" (selected while there is no volume) and booted ("Continue
# booting" is selected once a volume is chosen).
kavro_add_boot_test(boot_path_rescan_finds_a_hot_plugged_disk
	--qemu-arg=-device --qemu-arg=qemu-xhci,id=xhci
	--qemu-arg=-drive
	--qemu-arg=if=none,id=stick,format=raw,snapshot=on,file=${KAVRO_BOOT_PATH_IMAGES}/stick.img
	--keys-after "Select boot volume (Current: None)"
	--monitor "device_add usb-storage,bus=xhci.0,drive=stick,id=stick"
	--keys "<HOME><ENTER>"
	--keys-after "Rescan volumes" --keys "<ENTER>"
	--wait-for "rescan: 1 new disk"
	--keys-after "Select boot volume (Current: None)" --keys "<HOME><ENTER>"
	--keys-after "Stick" --keys "<HOME><ENTER>"
	--keys-after "Select boot volume (Current: Stick)" --keys "<ENTER>"
	--expect "user_menu: boot volume \"Stick\": set"
	${KAVRO_KERNEL_VERDICT})

# Many volumes: one disk of 128 GPT partitions (the EFI system partition,
# the boot volume and 126 small YFS volumes), and eight disks of eight
# volumes each. The mounted volumes leave the kernel, its modules and its
# settings files the descriptors they need (the test kernel checks all of
# them).
set(KAVRO_SPARE_PARTITION ${KAVRO_SYSTEM_TYPE}:${KAVRO_BOOT_PATH_IMAGES}/spare.img:Spare)
set(KAVRO_MANY_PARTITIONS)
foreach(i RANGE 1 126)
	list(APPEND KAVRO_MANY_PARTITIONS --partition ${KAVRO_SPARE_PARTITION})
endforeach()
kavro_add_boot_test(boot_path_128_partitions
	--partition ${KAVRO_DEMO_PARTITION} ${KAVRO_MANY_PARTITIONS}
	--fail-on "The boot goes on without"
	--keys-after "Select boot volume (Current: Kavro)" --keys b
	${KAVRO_KERNEL_VERDICT})
set(KAVRO_MORE_DISKS)
foreach(i RANGE 2 8)
	list(APPEND KAVRO_MORE_DISKS --disk ${KAVRO_BOOT_PATH_IMAGES}/disk${i}.img)
endforeach()
kavro_add_boot_test(boot_path_eight_disks_of_eight_volumes
	--partition ${KAVRO_DEMO_PARTITION}
	--partition ${KAVRO_SPARE_PARTITION} --partition ${KAVRO_SPARE_PARTITION}
	--partition ${KAVRO_SPARE_PARTITION} --partition ${KAVRO_SPARE_PARTITION}
	--partition ${KAVRO_SPARE_PARTITION} --partition ${KAVRO_SPARE_PARTITION}
	${KAVRO_MORE_DISKS} --snapshot
	--fail-on "The boot goes on without"
	--keys-after "Select boot volume (Current: Kavro)" --keys b
	${KAVRO_KERNEL_VERDICT})

# The kernel file of the first of two volumes cannot be read (NVMe reports
# the injected errors): the screen names the volume and the reason, and as
# the menu timed out with nobody at the machine ("menu_timeout 1") the
# second volume is booted.
add_test(NAME boot_path_kernel_read_error_boots_the_next_volume
	COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/read_error_in_file.py
		${KAVRO_BOOT_PATH_IMAGES}/timeout.img
		${KAVRO_BOOT_PATH_IMAGES}/timeout/system/kernel_x86_64 2 --
		${Python3_EXECUTABLE} ${KAVRO_QEMU} ${KAVRO_LOADER_EFI} --batch
		--timeout ${KAVRO_BOOT_TEST_TIMEOUT}
		--log ${KAVRO_BOOT_LOG_DIR}/boot_path_kernel_read_error_boots_the_next_volume.log
		--bus nvme
		--partition ${KAVRO_SYSTEM_TYPE}:${KAVRO_BOOT_PATH_IMAGES}/timeout.img:Kavro
		--partition ${KAVRO_SYSTEM_TYPE}:${KAVRO_BOOT_PATH_IMAGES}/second.img:Second
		--expect "Booting in 1 seconds, press any key to stop"
		--expect "Could not load the kernel from \"Kavro\": "
		--expect "Booting \"Second\" instead"
		--fail-on "PANIC"
		${KAVRO_KERNEL_VERDICT})
math(EXPR KAVRO_READ_ERROR_TIMEOUT "${KAVRO_BOOT_TEST_TIMEOUT} + 60")
set_tests_properties(boot_path_kernel_read_error_boots_the_next_volume PROPERTIES
	LABELS boot TIMEOUT ${KAVRO_READ_ERROR_TIMEOUT})

set_tests_properties(boot_path_rescan_finds_a_hot_plugged_disk
	boot_path_128_partitions boot_path_eight_disks_of_eight_volumes
	boot_path_kernel_read_error_boots_the_next_volume
	PROPERTIES FIXTURES_REQUIRED boot_path_images)
