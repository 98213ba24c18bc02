# The work done while the boot-key window is open: the kernel of the boot
# that goes on without the menu, loaded ahead and kept, or dropped when a
# key brings up the menu; the clock, the ACPI tables and the processors.
# Disks of kavro-mkdisk whose loader settings skip the menu.
set(KAVRO_PHASES_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/phases_images)
file(MAKE_DIRECTORY ${KAVRO_PHASES_IMAGES})
file(WRITE ${KAVRO_PHASES_IMAGES}/default-window "menu_timeout 0\n")
file(WRITE ${KAVRO_PHASES_IMAGES}/long-window
	"menu_timeout 0\nboot_key_window 4000\n")
foreach(image default-window long-window)
	add_test(NAME boot_phases_${image}_image
		COMMAND ${KAVRO_MKDISK_COMMAND} ${KAVRO_PHASES_IMAGES}/${image}.img
			--volume Kavro=${KAVRO_TESTKERNEL_ROOT} --packaged
			--settings-file loader=${KAVRO_PHASES_IMAGES}/${image})
	set_tests_properties(boot_phases_${image}_image PROPERTIES LABELS boot
		FIXTURES_SETUP boot_phases_${image}_image)
endforeach()

# The default half second: the kernel is loaded inside it and handed over
# as it was loaded, with the splash drawn after the window.
kavro_add_boot_test(boot_phases_kernel_loaded_in_the_window
	IMAGE ${KAVRO_PHASES_IMAGES}/default-window.img
	--expect "boot phases: boot volume " --expect ", kernel ahead "
	--expect ", boot keys " --expect "splash drawn"
	--fail-on "dropping the kernel" --fail-on "Select boot volume"
	${KAVRO_KERNEL_VERDICT})
set_tests_properties(boot_phases_kernel_loaded_in_the_window PROPERTIES
	FIXTURES_REQUIRED boot_phases_default-window_image)

# Escape in the window asks for a text boot only: the kernel loaded ahead
# is still the one to boot, and no graphics mode is set.
kavro_add_boot_test(boot_phases_escape_in_the_window_keeps_the_kernel
	IMAGE ${KAVRO_PHASES_IMAGES}/long-window.img
	--keys-after "Welcome to the Kavro boot loader!" --keys "<ESC>"
	--expect ", kernel ahead "
	--fail-on "dropping the kernel" --fail-on "splash drawn"
	--fail-on "Select boot volume"
	${KAVRO_KERNEL_VERDICT})
set_tests_properties(boot_phases_escape_in_the_window_keeps_the_kernel
	PROPERTIES FIXTURES_REQUIRED boot_phases_long-window_image)

# The space bar in the window brings up the menu: the kernel loaded ahead
# goes, and the one the menu's choice loads is what the kernel checks.
kavro_add_boot_test(boot_phases_menu_drops_the_kernel_loaded_ahead
	IMAGE ${KAVRO_PHASES_IMAGES}/long-window.img
	--keys-after "Welcome to the Kavro boot loader!" --keys " "
	--expect "dropping the kernel loaded during the boot-key window"
	--keys-after "Select boot volume (Current: Kavro)" --keys b
	${KAVRO_KERNEL_VERDICT})
set_tests_properties(boot_phases_menu_drops_the_kernel_loaded_ahead
	PROPERTIES FIXTURES_REQUIRED boot_phases_long-window_image)
