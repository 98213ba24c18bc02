/*
 * Measured boot: what the loader hands to the kernel, extended into the
 * TPM's PCRs with an entry each in the firmware's event log, so that a
 * verifier can tell what booted. docs/measured-boot.md lists every value.
 */
#ifndef KAVRO_BOOT_MEASURED_BOOT_H
#define KAVRO_BOOT_MEASURED_BOOT_H

#include <support/status.h>

class BootChoices;

// the kernel and the modules, as loaded
const uint32 kMeasuredBootImagesPcr = 9;
// what configures them: settings texts and the boot volume
const uint32 kMeasuredBootConfigurationPcr = 8;

// Looks for a TPM to measure into, before the kernel is loaded. With one,
// the kernel and every module are measured as they are loaded (the
// measuring stage of boot/load_check.h); without one, the log says once
// that nothing is measured and nothing else changes.
void measured_boot_init();
bool measured_boot_active();

// Just before the hand-off: every settings text in the kernel arguments
// (driver settings files and safe-mode settings), the boot volume's
// identifying fields, then the separators that close the loader's part.
// With "measured_boot_report true" in the loader's settings file, the PCRs
// and the firmware's log entries of them follow on the log.
void measured_boot_hand_off(BootChoices& choices);

// forgets the TPM lookup, for a new run of the loader
void measured_boot_reset();

#endif
