# Live media: the image kavro-mkdisk --iso writes, booted as an ATAPI CD-ROM,
# a SCSI CD-ROM and a USB stick. On a CD-ROM (read-only) the loader mounts
# the archive on the whole disc directly ("TAR Filesystem"), the menu offers
# "CD-ROM or hard drive" and the kernel is told boot method 1, booted from
# image; on the stick the image is a GPT disk whose partition of the
# system's type holds the archive, so the kernel sees a disk boot.
set(KAVRO_LIVE_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/live_images)
add_test(NAME boot_live_images
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/make_live_images.sh ${KAVRO_LIVE_IMAGES}
		${KAVRO_ROOT}/tools/kavro-mkdisk/kavro-mkdisk ${KAVRO_LOADER_EFI}
		$<TARGET_FILE:mkyfs> $<TARGET_FILE:mkkpar> ${KAVRO_TESTKERNEL_ROOT})
set_tests_properties(boot_live_images PROPERTIES LABELS boot
	FIXTURES_SETUP boot_live_images)

# one run: the CD-ROM's kind, then the boot method and image flag expected
function(kavro_add_live_test name medium image)
	add_test(NAME ${name}
		COMMAND ${Python3_EXECUTABLE} ${KAVRO_QEMU} ${medium} ${image}
			--batch --timeout ${KAVRO_BOOT_TEST_TIMEOUT}
			--log ${KAVRO_BOOT_LOG_DIR}/${name}.log ${ARGN})
	math(EXPR ctest_timeout "${KAVRO_BOOT_TEST_TIMEOUT} + 60")
	set_tests_properties(${name} PROPERTIES LABELS boot TIMEOUT ${ctest_timeout}
		FIXTURES_REQUIRED boot_live_images)
endfunction()

set(KAVRO_LIVE_CDROM_VERDICT
	--expect "Partition::_Mount check for file_system: TAR Filesystem"
	--fail-on "Partition::_Mount check for file_system: YFS Filesystem"
	--fail-on "no boot path found"
	--keys-after "Select boot volume (Current: CD-ROM or hard drive)" --keys b
	--expect "load kernel kernel_x86_64..."
	--expect "boot_method=1 booted_from_image=yes"
	${KAVRO_KERNEL_VERDICT})

kavro_add_live_test(boot_live_atapi_cdrom --cdrom ${KAVRO_LIVE_IMAGES}/live.iso
	${KAVRO_LIVE_CDROM_VERDICT})
kavro_add_live_test(boot_live_scsi_cdrom --scsi-cdrom ${KAVRO_LIVE_IMAGES}/live.iso
	${KAVRO_LIVE_CDROM_VERDICT})

# the stick is a disk: its partition of the system's type is mounted like any
# boot partition, by the first file system that takes it
kavro_add_live_test(boot_live_usb_stick --usb-stick ${KAVRO_LIVE_IMAGES}/usb.iso
	--snapshot
	--expect "efi_gpt_scan_partition(cookie = "
	--expect "Partition::_Mount check for file_system: TAR Filesystem"
	--fail-on "no boot path found"
	--keys-after "Select boot volume (Current: Boot from CD-ROM)" --keys b
	--expect "load kernel kernel_x86_64..."
	--expect "boot_method=0 booted_from_image=no"
	${KAVRO_KERNEL_VERDICT})

# A damaged archive: no boot volume, the menu, no crash.
kavro_add_live_test(boot_live_damaged_archive --cdrom ${KAVRO_LIVE_IMAGES}/damaged.iso
	--expect "Partition::_Mount check for file_system: TAR Filesystem"
	--expect "no file system mounts"
	--expect "Could not locate any supported boot devices!"
	--keys-after "Select boot volume (Current: CD-ROM or hard drive)" --keys r
	--expect-reset)

# kavro-mkdisk --iso without QEMU: the image read back with xorriso, isoinfo,
# 7z, sgdisk, fdisk, mtools and kavro-inspect; bad input.
add_test(NAME tools_kavro_mkdisk_iso
	COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/mkdisk_iso_test.py
		$<TARGET_FILE:mkyfs> $<TARGET_FILE:mkkpar> $<TARGET_FILE:kavro-inspect>)
set_tests_properties(tools_kavro_mkdisk_iso PROPERTIES LABELS tools TIMEOUT 300)

# "Select Boot Volume" lists the disc once, however many paths the firmware
# gives it; with a hard disk holding a Kavro volume it offers both.
function(kavro_add_live_menu_test name)
	set(log ${KAVRO_BOOT_LOG_DIR}/${name}.log)
	add_test(NAME ${name}
		COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/check_menu_entries.py
			${log} ${ARGN})
	math(EXPR ctest_timeout "${KAVRO_BOOT_TEST_TIMEOUT} + 60")
	set_tests_properties(${name} PROPERTIES LABELS boot TIMEOUT ${ctest_timeout}
		FIXTURES_REQUIRED boot_live_images)
endfunction()
set(KAVRO_LIVE_OPEN_VOLUME_MENU --batch --timeout ${KAVRO_BOOT_TEST_TIMEOUT}
	--keys-after "Continue booting" --keys "UP UP UP UP UP ENTER"
	--until "Return to main menu")
kavro_add_live_menu_test(boot_live_cdrom_menu_once
	"Boot from CD-ROM=1" "<No boot volume found>=0" --
	${Python3_EXECUTABLE} ${KAVRO_QEMU} --cdrom ${KAVRO_LIVE_IMAGES}/live.iso
	--log ${KAVRO_BOOT_LOG_DIR}/boot_live_cdrom_menu_once.log ${KAVRO_LIVE_OPEN_VOLUME_MENU})
kavro_add_live_menu_test(boot_live_cdrom_and_disk_menu
	"Boot from CD-ROM=1" "Kavro (Current:=1" --
	${Python3_EXECUTABLE} ${KAVRO_QEMU} --cdrom ${KAVRO_LIVE_IMAGES}/live.iso
	--disk ${CMAKE_BINARY_DIR}/demo/disk.img --snapshot
	--log ${KAVRO_BOOT_LOG_DIR}/boot_live_cdrom_and_disk_menu.log
	${KAVRO_LIVE_OPEN_VOLUME_MENU})

# kavro-emu with the live image as a CD-ROM (--cdrom) and as a disk (the
# stick): the loader's own code up to the kernel entry, and the boot method
# and image flag the kernel would receive.
foreach(medium cdrom disk)
	if(medium STREQUAL cdrom)
		set(emu_args --cdrom)
		set(expected "name: booted from image\n +type: BOOL\n +values:\n +- true\n.*name: boot method\n +type: LONG\n +values:\n +- 1\n")
	else()
		set(emu_args)
		set(expected "name: booted from image\n +type: BOOL\n +values:\n +- false\n.*name: boot method\n +type: LONG\n +values:\n +- 0\n")
	endif()
	add_test(NAME tools_kavro_emu_live_${medium}
		COMMAND $<TARGET_FILE:kavro-emu> ${emu_args} --no-menu
			${KAVRO_LIVE_IMAGES}/live.iso)
	set_tests_properties(tools_kavro_emu_live_${medium} PROPERTIES LABELS tools
		TIMEOUT 120 FIXTURES_REQUIRED boot_live_images
		PASS_REGULAR_EXPRESSION "${expected}")
endforeach()
