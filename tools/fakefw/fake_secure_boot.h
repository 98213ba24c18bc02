/*
 * Secure Boot for the firmware substitute: the global variables SecureBoot
 * and SetupMode and the signature databases db and dbx in a
 * FakeVariableStore, and the EFI_SIGNATURE_LISTs that fill the databases.
 */
#ifndef KAVRO_FAKEFW_FAKE_SECURE_BOOT_H
#define KAVRO_FAKEFW_FAKE_SECURE_BOOT_H

#include <efi.h>

#include <string>
#include <vector>

class FakeVariableStore;

namespace fake_secure_boot {

typedef std::vector<uint8_t> Bytes;

extern const EFI_GUID kGlobalVariableGuid;
extern const EFI_GUID kImageSecurityDatabaseGuid;
extern const EFI_GUID kCertSha256Guid;
extern const EFI_GUID kCertX509Guid;
extern const EFI_GUID kCertX509Sha256Guid;

// one EFI_SIGNATURE_LIST of the type with these entries' data (each after
// an owner GUID); all entries must have the same size
Bytes signature_list(const EFI_GUID& type, const std::vector<Bytes>& entries);
// db and dbx contents: a list per certificate (their sizes differ), one
// for the file digests, one for the TBSCertificate digests (each with a
// revocation time of zero)
Bytes certificate_lists(const std::vector<Bytes>& certificates);
Bytes sha256_list(const std::vector<Bytes>& digests);
Bytes tbs_sha256_list(const std::vector<Bytes>& digests);

// SecureBoot and SetupMode as a firmware with the databases would keep
// them; an empty database is left out
void install(FakeVariableStore& store, bool secureBoot, bool setupMode,
	const Bytes& db, const Bytes& dbx);

// A certificate, DER or PEM, as DER; false with a reason in *error when the
// file is neither.
bool read_certificate(const std::string& path, Bytes* der,
	std::string* error);

}	// namespace fake_secure_boot

#endif
