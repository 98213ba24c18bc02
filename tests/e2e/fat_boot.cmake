# A FAT32 boot volume made by mkfs.fat and mtools from the test kernel's
# system tree, in a partition of the system's type on the boot disk: the
# loader mounts it, loads the kernel and its modules from it, and the
# kernel's settings file reaches the kernel under its own name, "kernel"
# (mtools keeps that name in capitals with the case flags of its entry),
# which the test kernel checks.
set(KAVRO_FAT_BOOT_VOLUME ${CMAKE_CURRENT_BINARY_DIR}/fat_boot_volume)
add_test(NAME boot_fat32_volume_image
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/make_fat_boot_volume.sh
		${KAVRO_FAT_BOOT_VOLUME} ${KAVRO_TESTKERNEL_ROOT})
set_tests_properties(boot_fat32_volume_image PROPERTIES LABELS boot
	FIXTURES_SETUP boot_fat32_volume_image)
kavro_add_boot_test(boot_fat32_boot_volume
	--partition ${KAVRO_SYSTEM_TYPE}:${KAVRO_FAT_BOOT_VOLUME}/fat32.img:Kavro
	--expect "Partition::_Mount check for file_system: FAT32 Filesystem"
	--fail-on "no boot path found"
	--fail-on "PANIC"
	--keys-after "Select boot volume (Current: UNKNOWN)" --keys b
	--expect "load kernel kernel_x86_64..."
	--expect "ok driver_settings"
	${KAVRO_KERNEL_VERDICT})
set_tests_properties(boot_fat32_boot_volume PROPERTIES
	FIXTURES_REQUIRED boot_fat32_volume_image)
