/*
 * Whether a file's bytes may be used while Secure Boot is on: its signature
 * blob must hold a valid signature of the bytes' SHA-256 by a certificate
 * that is in db or was issued by one in db, and dbx must list neither the
 * file's digest nor that certificate or its issuer. Validity dates are not
 * checked: the loader has no clock it could trust.
 */
#ifndef KAVRO_SECURE_BOOT_VERIFY_H
#define KAVRO_SECURE_BOOT_VERIFY_H

#include <support/status.h>
#include <support/types.h>

namespace SecureBoot {

enum verdict {
	VERDICT_ACCEPTED = 0,
	VERDICT_NO_SIGNATURE,
	VERDICT_DAMAGED_SIGNATURE,	// not a blob, or its certificate is damaged
	VERDICT_BAD_SIGNATURE,		// does not verify with its certificate
	VERDICT_NOT_IN_DB,
	VERDICT_CERTIFICATE_IN_DBX,
	VERDICT_DIGEST_IN_DBX,
	VERDICT_DAMAGED_DATABASE,	// db or dbx is not a valid signature list
};

// the text the refusal line gives, "no signature" ...
const char* verdict_reason(verdict value);

struct signature_database {
	const uint8*	data;	// EFI_SIGNATURE_LISTs, or null when empty
	size_t			size;
};

// blob null: the file has no signature
verdict verify_file(const uint8* data, size_t size, const uint8* blob,
	size_t blobSize, const signature_database& db,
	const signature_database& dbx);

// whether the database is a valid sequence of signature lists
bool database_is_valid(const signature_database& database);

}	// namespace SecureBoot

#endif
