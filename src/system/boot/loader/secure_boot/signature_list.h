/*
 * The firmware's signature databases (db, dbx): a sequence of
 * EFI_SIGNATURE_LISTs, as the UEFI standard gives them, little-endian:
 *   0   EFI_GUID  signature type
 *   16  uint32    list size (this header, the list's header and entries)
 *   20  uint32    the list's header size (its contents are unused here)
 *   24  uint32    signature size: each entry, with its owner GUID
 *   28  ...       the list's header, then entries of
 *                   EFI_GUID owner, then signature size - 16 bytes of data
 * The firmware writes these variables, but the loader reads them as it
 * reads a disk: every size is checked against what is there.
 */
#ifndef KAVRO_SECURE_BOOT_SIGNATURE_LIST_H
#define KAVRO_SECURE_BOOT_SIGNATURE_LIST_H

#include <support/status.h>
#include <support/types.h>

namespace SecureBoot {

// the bytes of an EFI_GUID as they are in memory
struct guid_bytes {
	uint8	bytes[16];
};

// EFI_CERT_SHA256_GUID: the SHA-256 of a file
extern const guid_bytes kCertSha256Guid;
// EFI_CERT_X509_GUID: a DER certificate
extern const guid_bytes kCertX509Guid;
// EFI_CERT_X509_SHA256_GUID: the SHA-256 of a TBSCertificate and a revocation
// time (EFI_TIME, 16 bytes)
extern const guid_bytes kCertX509Sha256Guid;

const size_t kSignatureListHeaderSize = 28;
const size_t kSignatureOwnerSize = 16;
const size_t kSha256EntrySize = kSignatureOwnerSize + 32;
const size_t kX509Sha256EntrySize = kSignatureOwnerSize + 32 + 16;

// one entry's data, without its owner; return true to stop the walk
typedef bool (*signature_visitor)(const guid_bytes& type, const uint8* data,
	size_t size, void* cookie);

// Walks every entry of every list. V_BAD_DATA when the lists do not fill
// size exactly or one of them is inconsistent (the walk may have visited
// entries before that); V_OK otherwise, also when the visitor stopped it.
status_code signature_lists_walk(const uint8* lists, size_t size,
	signature_visitor visitor, void* cookie);

}	// namespace SecureBoot

#endif
