# Secure Boot: OVMF's Secure Boot build with the store that trusts Debian's
# test key (kavro-qemu --secure-boot). The firmware starts only a loader
# signed by a key of db; the loader then takes only a kernel and modules
# signed by such a key. The keys, loaders and volumes:
# make_secure_boot_images.sh.
set(KAVRO_SECURE_BOOT_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/secure_boot_images)
add_test(NAME boot_secure_boot_images
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/make_secure_boot_images.sh
		${KAVRO_SECURE_BOOT_IMAGES} $<TARGET_FILE:kavro-sign> $<TARGET_FILE:mkyfs>
		$<TARGET_FILE:mkkpar> ${KAVRO_ROOT}/tools/kavro-mkdisk/kavro-mkdisk
		${KAVRO_LOADER_EFI} ${KAVRO_TESTKERNEL_ROOT})
set_tests_properties(boot_secure_boot_images PROPERTIES LABELS boot TIMEOUT 300
	FIXTURES_SETUP boot_secure_boot_images)

# kavro_add_secure_boot_test(NAME LOADER|--image DISK ARGS...): one boot
# under the Secure Boot firmware
function(kavro_add_secure_boot_test name)
	add_test(NAME ${name}
		COMMAND ${Python3_EXECUTABLE} ${KAVRO_QEMU} ${ARGN} --secure-boot
			--batch --timeout ${KAVRO_BOOT_TEST_TIMEOUT}
			--log ${KAVRO_BOOT_LOG_DIR}/${name}.log)
	math(EXPR ctest_timeout "${KAVRO_BOOT_TEST_TIMEOUT} + 60")
	set_tests_properties(${name} PROPERTIES LABELS boot TIMEOUT ${ctest_timeout}
		FIXTURES_REQUIRED boot_secure_boot_images)
endfunction()

set(sb ${KAVRO_SECURE_BOOT_IMAGES})
set(KAVRO_SIGNED_VOLUME --partition ${KAVRO_SYSTEM_TYPE}:${sb}/signed.img:Kavro)
# how OVMF's boot manager reports an image its db does not allow
set(KAVRO_FIRMWARE_REFUSAL
	--expect "BdsDxe: failed to load Boot0001"
	--expect ": Access Denied"
	--fail-on "Welcome to the Kavro boot loader!")

# the signed loader boots the signed kernel and modules
kavro_add_secure_boot_test(boot_secure_boot_signed ${sb}/signed.efi
	${KAVRO_SIGNED_VOLUME} --smp 2
	--fail-on "secure boot: refused"
	--fail-on "boot goes on without"
	${KAVRO_CONTINUE_BOOTING}
	--expect "load kernel kernel_x86_64..."
	--expect "ok modules"
	${KAVRO_KERNEL_VERDICT})
# a packaged volume whose system package's entries are signed
kavro_add_secure_boot_test(boot_secure_boot_packaged --image ${sb}/packaged.img --snapshot
	--expect "packagefs: mounted system package"
	--fail-on "secure boot: refused"
	--fail-on "boot goes on without"
	${KAVRO_CONTINUE_BOOTING}
	--expect "load kernel kernel_x86_64..."
	${KAVRO_KERNEL_VERDICT})
# the firmware refuses the unsigned loader, and the signed one once its
# signer's certificate is in dbx
kavro_add_secure_boot_test(boot_secure_boot_unsigned_loader ${KAVRO_LOADER_EFI}
	${KAVRO_SIGNED_VOLUME} ${KAVRO_FIRMWARE_REFUSAL})
kavro_add_secure_boot_test(boot_secure_boot_loader_signer_in_dbx ${sb}/signed.efi
	--dbx-cert ${sb}/db.pem ${KAVRO_SIGNED_VOLUME} ${KAVRO_FIRMWARE_REFUSAL})

# The signing tools without QEMU, checked by openssl and sbverify.
add_test(NAME tools_signing
	COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/signing_test.py
		$<TARGET_FILE:kavro-sign> $<TARGET_FILE:mkyfs> $<TARGET_FILE:mkkpar>
		$<TARGET_FILE:kavro-inspect> ${KAVRO_LOADER_EFI} ${KAVRO_TESTKERNEL_ROOT})
set_tests_properties(tools_signing PROPERTIES LABELS tools TIMEOUT 300)

# The loader's own checks, Secure Boot on. A refused kernel is named with
# the reason and ends in the menu again; a refused module is left out, which
# the test kernel reports as the one check that fails (its modules' list).
function(kavro_add_refused_kernel_test name image reason)
	kavro_add_secure_boot_test(${name} ${sb}/signed.efi
		--partition ${KAVRO_SYSTEM_TYPE}:${sb}/${image}:Kavro ${ARGN}
		--expect "Secure Boot: on, the kernel and modules must be signed"
		--fail-on "Kavro test kernel: entered"
		${KAVRO_CONTINUE_BOOTING}
		--wait-for "secure boot: refused kernel_x86_64: ${reason}"
		--keys-after "Continue booting" --keys r --expect-reset)
endfunction()
kavro_add_refused_kernel_test(boot_secure_boot_kernel_unsigned kernel_unsigned.img
	"no signature")
kavro_add_refused_kernel_test(boot_secure_boot_kernel_other_key kernel_other.img
	"signed by a key not in db")
kavro_add_refused_kernel_test(boot_secure_boot_kernel_signer_in_dbx kernel_revoked.img
	"certificate listed in dbx"
	--db-cert ${sb}/revoked.pem --dbx-cert ${sb}/revoked.pem)
kavro_add_refused_kernel_test(boot_secure_boot_kernel_changed kernel_changed.img
	"bad signature")
# the kernel file's own digest in dbx, its signature good
kavro_add_refused_kernel_test(boot_secure_boot_kernel_digest_in_dbx signed.img
	"digest listed in dbx" --dbx-hash ${KAVRO_TESTKERNEL_ROOT}/system/kernel_x86_64)

set(KAVRO_MODULE_LEFT_OUT --expect-exit 17 --expect "summary: 17 passed, 1 failed")
kavro_add_secure_boot_test(boot_secure_boot_modules_refused ${sb}/signed.efi
	--partition ${KAVRO_SYSTEM_TYPE}:${sb}/modules_bad.img:Kavro
	${KAVRO_CONTINUE_BOOTING}
	--expect "secure boot: refused kavro_test_alpha: no signature"
	--expect "secure boot: refused kavro_test_beta: signed by a key not in db"
	--expect "secure boot: refused kavro_test_gamma: bad signature"
	--expect "FAIL modules: kavro_test_alpha listed 0 times"
	${KAVRO_MODULE_LEFT_OUT})
# the signer's TBSCertificate digest in dbx (its certificate in db)
kavro_add_secure_boot_test(boot_secure_boot_module_signer_in_dbx ${sb}/signed.efi
	--partition ${KAVRO_SYSTEM_TYPE}:${sb}/module_revoked.img:Kavro
	--db-cert ${sb}/revoked.pem --dbx-cert-hash ${sb}/revoked.pem
	${KAVRO_CONTINUE_BOOTING}
	--expect "secure boot: refused kavro_test_beta: certificate listed in dbx"
	--expect "FAIL modules: kavro_test_beta listed 0 times"
	${KAVRO_MODULE_LEFT_OUT})
