# kavro-qemu's verdict under OVMF: a step that is never done fails the run,
# though the guest ends it with the test kernel's pass code; a run of steps
# alone passes once its last step is done. The verdict line is what counts
# (PASS_REGULAR_EXPRESSION), so the failing run is checked by its message.
set(KAVRO_RUNNER_SCREENS ${CMAKE_CURRENT_BINARY_DIR}/screens)
add_test(NAME boot_runner_fails_on_steps_not_done
	COMMAND ${Python3_EXECUTABLE} ${KAVRO_QEMU} --image ${KAVRO_DEMO_DISK} --snapshot
		--batch --timeout 120 --log ${KAVRO_BOOT_LOG_DIR}/boot_runner_fails_on_steps_not_done.log
		--keys-after "Continue booting" --keys b
		--keys-after "NEVER-APPEARS" --screendump ${KAVRO_RUNNER_SCREENS}/never.png)
set_tests_properties(boot_runner_fails_on_steps_not_done PROPERTIES LABELS boot TIMEOUT 180
	PASS_REGULAR_EXPRESSION "kavro-qemu: FAIL: the guest ended the run with debug-exit code 16; missing: screen dump [^ ]*never.png waiting for \"NEVER-APPEARS\"\n")
kavro_add_boot_test(boot_runner_steps_alone
	IMAGE ${KAVRO_DEMO_DISK}
	--keys-after "Continue booting" --keys b --wait-for "summary: ")
set_tests_properties(boot_runner_steps_alone PROPERTIES
	PASS_REGULAR_EXPRESSION "kavro-qemu: PASS: did 2 steps\n")
