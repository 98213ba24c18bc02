# The time-stamp counter's rate measured against the ACPI power-management
# timer over the loader's own work (the FADT's port: 0x608 on q35), without
# a wait of its own, and checked by the test kernel against the HPET. The
# ACPI lookup's line per table entry reaches the serial port only with
# debug output on ("serial_debug_output" in the kernel settings, beside
# the line the test kernel looks for there). Disks of
# kavro-mkdisk whose loader settings skip the menu and the window.
set(KAVRO_CALIBRATION_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/calibration_images)
file(MAKE_DIRECTORY ${KAVRO_CALIBRATION_IMAGES})
file(WRITE ${KAVRO_CALIBRATION_IMAGES}/loader
	"menu_timeout 0\nboot_key_window 0\n")
file(WRITE ${KAVRO_CALIBRATION_IMAGES}/kernel
	"kavro_test_settings yes\nserial_debug_output true\n")
add_test(NAME boot_calibration_quiet_image
	COMMAND ${KAVRO_MKDISK_COMMAND} ${KAVRO_CALIBRATION_IMAGES}/quiet.img
		--volume Kavro=${KAVRO_TESTKERNEL_ROOT}
		--settings-file loader=${KAVRO_CALIBRATION_IMAGES}/loader)
add_test(NAME boot_calibration_debug_image
	COMMAND ${KAVRO_MKDISK_COMMAND} ${KAVRO_CALIBRATION_IMAGES}/debug.img
		--volume Kavro=${KAVRO_TESTKERNEL_ROOT}
		--settings-file loader=${KAVRO_CALIBRATION_IMAGES}/loader
		--settings-file kernel=${KAVRO_CALIBRATION_IMAGES}/kernel)
foreach(image quiet debug)
	set_tests_properties(boot_calibration_${image}_image PROPERTIES
		LABELS boot FIXTURES_SETUP boot_calibration_${image}_image)
endforeach()

# The ACPI lines of the root stay on the serial port; those of each lookup
# are only in the loader's log.
kavro_add_boot_test(boot_calibration_against_the_pm_timer
	IMAGE ${KAVRO_CALIBRATION_IMAGES}/quiet.img
	--expect "acpi: found valid XSDT at "
	--expect "Hz against the ACPI PM timer over "
	--expect "info timing loader="
	--fail-on "measuring against the PIT"
	--fail-on "samples for TSC calibration"
	--fail-on "acpi: searching " --fail-on "acpi: Looking for "
	--fail-on "acpi: Found "
	${KAVRO_KERNEL_VERDICT})
set_tests_properties(boot_calibration_against_the_pm_timer PROPERTIES
	FIXTURES_REQUIRED boot_calibration_quiet_image)

# With debug output on, the hand-off's lookups (the event timer, the
# processors) show their lines; the one at the entry came before the
# settings that turn it on.
kavro_add_boot_test(boot_calibration_lookup_lines_with_debug_output
	IMAGE ${KAVRO_CALIBRATION_IMAGES}/debug.img
	--expect "Hz against the ACPI PM timer over "
	--expect "acpi: searching "
	--expect "acpi: Found 'HPET' @ "
	--expect "acpi: Found 'APIC' @ "
	--fail-on "acpi: Found 'FACP' @ "
	${KAVRO_KERNEL_VERDICT})
set_tests_properties(boot_calibration_lookup_lines_with_debug_output
	PROPERTIES FIXTURES_REQUIRED boot_calibration_debug_image)
