/*
 * What measured boot asks of the platform: the firmware's TPM 2.0 (on UEFI,
 * through the TCG2 protocol). The loader only extends PCRs through the
 * firmware, which hashes the data in every active bank and logs the event in
 * its own event log; reading back is for the debug report.
 */
#ifndef KAVRO_BOOT_PLATFORM_TPM_H
#define KAVRO_BOOT_PLATFORM_TPM_H

#include <support/status.h>

// event types of the TCG PC client event log
const uint32 kTpmEventSeparator = 0x00000004;
const uint32 kTpmEventIpl = 0x0000000d;

const size_t kTpmSha1Size = 20;
const size_t kTpmSha256Size = 32;

// the PCR banks the loader reads back
enum tpm_bank {
	TPM_BANK_SHA1,
	TPM_BANK_SHA256
};

// one entry of the firmware's event log, as platform_tpm_read_event_log
// hands it out; the pointers are valid during the callback only
struct tpm_logged_event {
	uint32			pcr;
	uint32			type;
	bool			has_sha256;
	uint8			sha256[kTpmSha256Size];
	const uint8*	data;
	uint32			data_size;
};

typedef void (*tpm_event_callback)(const tpm_logged_event& event,
	void* cookie);

// Whether the firmware offers a TPM 2.0 that can be measured into; asked
// once, later calls give the same answer.
bool platform_tpm_present();

// Extends pcr with the digest of data[0..size) in every active bank and logs
// an event of type with eventData as its data.
status_code platform_tpm_measure(uint32 pcr, uint32 type, const void* data,
	size_t size, const void* eventData, size_t eventSize);

// The value of pcr in one bank, as the TPM has it now (kTpmSha1Size or
// kTpmSha256Size bytes); V_ENTRY_NOT_FOUND when the bank is not active.
status_code platform_tpm_read_pcr(uint32 pcr, tpm_bank bank, uint8* digest);

// Calls callback for every entry of the firmware's event log (the crypto
// agile format) in log order; the number of entries, or an error.
int32 platform_tpm_read_event_log(tpm_event_callback callback, void* cookie);

// forgets what platform_tpm_present found, for a new run of the loader
void platform_tpm_reset();

#endif
