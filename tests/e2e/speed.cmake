# The boot-key window and the processors started together, on disks of
# kavro-mkdisk whose loader settings skip the menu ("menu_timeout 0").
set(KAVRO_SPEED_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/speed_images)
file(MAKE_DIRECTORY ${KAVRO_SPEED_IMAGES})
file(WRITE ${KAVRO_SPEED_IMAGES}/no-window
	"menu_timeout 0\nboot_key_window 0\n")
file(WRITE ${KAVRO_SPEED_IMAGES}/long-window
	"menu_timeout 0\nboot_key_window 4000\n")
foreach(image no-window long-window)
	add_test(NAME boot_speed_${image}_image
		COMMAND ${KAVRO_MKDISK_COMMAND} ${KAVRO_SPEED_IMAGES}/${image}.img
			--volume Kavro=${KAVRO_TESTKERNEL_ROOT}
			--settings-file loader=${KAVRO_SPEED_IMAGES}/${image})
	set_tests_properties(boot_speed_${image}_image PROPERTIES LABELS boot
		FIXTURES_SETUP boot_speed_${image}_image)
endforeach()

# "boot_key_window 0": no wait for the keys, no menu; the boot log's phase
# times say where the time went.
kavro_add_boot_test(boot_speed_no_key_window
	IMAGE ${KAVRO_SPEED_IMAGES}/no-window.img
	--expect "boot phases: boot volume "
	--expect ", boot keys " --expect ", kernel entry "
	--expect "boot: " --expect "disk reads"
	--fail-on "Select boot volume" --fail-on "Booting in"
	${KAVRO_KERNEL_VERDICT})
set_tests_properties(boot_speed_no_key_window PROPERTIES
	FIXTURES_REQUIRED boot_speed_no-window_image)

# The space bar pressed while the loader already works (after its welcome)
# is seen when the window ends: the menu comes up although the settings
# skip it.
kavro_add_boot_test(boot_speed_key_during_the_window
	IMAGE ${KAVRO_SPEED_IMAGES}/long-window.img
	--keys-after "Welcome to the Kavro boot loader!" --keys " "
	--keys-after "Select boot volume (Current: Kavro)" --keys b
	--fail-on "menu_timeout 0: booting without the menu"
	${KAVRO_KERNEL_VERDICT})
set_tests_properties(boot_speed_key_during_the_window PROPERTIES
	FIXTURES_REQUIRED boot_speed_long-window_image)

# In emulation the processors really run the start-up program at the same
# time (one host thread each): four, then sixteen, each with its own index,
# stack and APIC id as the test kernel checks.
foreach(count 4 16)
	kavro_add_boot_test(boot_speed_processors_together_${count}
		TIMEOUT 400
		IMAGE ${KAVRO_SPEED_IMAGES}/no-window.img --accel tcg --smp ${count}
		--expect "info cpu_count=${count} arrived=" ${KAVRO_KERNEL_VERDICT})
	set_tests_properties(boot_speed_processors_together_${count} PROPERTIES
		FIXTURES_REQUIRED boot_speed_no-window_image)
endforeach()
