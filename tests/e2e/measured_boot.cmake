# Measured boot (docs/measured-boot.md) under OVMF with a software TPM:
# each case builds its disk, predicts the PCRs with kavro-pcr and boots it
# with kavro-qemu --tpm (measured_boot_test.py says what each case shows).
if(KAVRO_DEMO_PACKAGED)
	foreach(case plain packaged older_state safe_mode module_byte
			settings_line menu_choice no_tpm)
		add_test(NAME boot_measured_${case}
			COMMAND ${Python3_EXECUTABLE} -B
				${CMAKE_CURRENT_SOURCE_DIR}/measured_boot_test.py ${case}
				${KAVRO_QEMU} ${KAVRO_ROOT}/tools/kavro-pcr/kavro-pcr
				${KAVRO_MKDISK} $<TARGET_FILE:mkyfs> $<TARGET_FILE:mkkpar>
				${KAVRO_LOADER_EFI} ${KAVRO_TESTKERNEL_ROOT}
				${KAVRO_BOOT_LOG_DIR}/measured/${case})
		set_tests_properties(boot_measured_${case} PROPERTIES LABELS boot
			TIMEOUT 400 ENVIRONMENT KAVRO_EMU=$<TARGET_FILE:kavro-emu>)
	endforeach()
endif()
