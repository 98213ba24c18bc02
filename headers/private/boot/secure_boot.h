/*
 * Secure Boot for what the loader loads. When the firmware says Secure Boot
 * is on (SecureBoot 1, SetupMode 0), the kernel and every module must carry
 * a signature by a certificate the firmware's db trusts and its dbx does not
 * revoke; docs/secure-boot.md gives the format and where signatures live.
 * Nothing the user chooses turns the check off while the firmware has it on.
 */
#ifndef KAVRO_BOOT_SECURE_BOOT_H
#define KAVRO_BOOT_SECURE_BOOT_H

#include <support/status.h>
#include <support/types.h>

struct loaded_file;

// What the firmware says, as the platform read it. db and dbx are the raw
// variables (EFI_SIGNATURE_LISTs) in memory from malloc, owned by whoever
// asked; null with size 0 when a variable is missing or Secure Boot is off.
struct secure_boot_variables {
	bool	enabled;
	uint8*	db;
	size_t	db_size;
	uint8*	dbx;
	size_t	dbx_size;
	// db or dbx is there but could not be read: every file is refused
	bool	unreadable;
};

// the firmware's variables; V_OK also when Secure Boot is off (enabled
// false) and when a database cannot be read (unreadable).
status_code platform_read_secure_boot(secure_boot_variables* variables);

// Reads the firmware's word (once a boot), logs it and, when Secure Boot is
// on, makes the signature check the verification stage of the load checks
// (boot/load_check.h). The boot sequence calls it before the menu.
void secure_boot_init();
// whether files are checked (reads the firmware's word if not yet done)
bool secure_boot_enabled();

// the check of one file whose bytes were read whole; a refusal logs one
// line "secure boot: refused NAME: REASON" and gives V_NOT_ALLOWED
status_code secure_boot_check_file(const loaded_file& file);

// forgets what was read, so that the next boot (a host test's) reads again
void secure_boot_reset();

#endif
