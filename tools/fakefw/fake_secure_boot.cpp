/*
 * Builds the contents of the signature databases as raw bytes and puts them, with the two mode
 * variables, into a FakeVariableStore. Certificates go from read_certificate through
 * certificate_lists, and digests through sha256_list or tbs_sha256_list; each of these uses
 * signature_list for the binary layout. The results are plain byte strings that can be joined end
 * to end before install stores them.
 */
#include "fake_secure_boot.h"

#include "fake_variables.h"

#include <mbedtls/x509_crt.h>

#include <fstream>
#include <iterator>

namespace fake_secure_boot {

const EFI_GUID kGlobalVariableGuid = { 0x8be4df61, 0x93ca, 0x11d2,
	{ 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c } };
const EFI_GUID kImageSecurityDatabaseGuid = { 0xd719b2cb, 0x3d3a, 0x4596,
	{ 0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f } };
const EFI_GUID kCertSha256Guid = { 0xc1c41626, 0x504c, 0x4092,
	{ 0xac, 0xa9, 0x41, 0xf9, 0x36, 0x93, 0x43, 0x28 } };
const EFI_GUID kCertX509Guid = { 0xa5c059a1, 0x94e4, 0x4aa7,
	{ 0x87, 0xb5, 0xab, 0x15, 0x5c, 0x2b, 0xf0, 0x72 } };
const EFI_GUID kCertX509Sha256Guid = { 0x3bd2a492, 0x96c0, 0x4079,
	{ 0xb4, 0x20, 0xfc, 0xf9, 0x8e, 0xf1, 0x03, 0xed } };

namespace {

// the owner recorded with every entry: the substitute's own
const EFI_GUID kOwnerGuid = { 0x4b61766f, 0x7246, 0x616b,
	{ 0x65, 0x66, 0x77, 0x00, 0x00, 0x00, 0x00, 0x01 } };


void
append(Bytes& bytes, const void* data, size_t size)
{
	const uint8_t* begin = static_cast<const uint8_t*>(data);
	bytes.insert(bytes.end(), begin, begin + size);
}


// Little-endian whatever the host: 124 becomes 7c 00 00 00.
void
append32(Bytes& bytes, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		bytes.push_back(value >> (8 * i));
}

}	// namespace


Bytes
signature_list(const EFI_GUID& type, const std::vector<Bytes>& entries)
{
	// The first entry sets the size for the whole list, so an entry of another length would make
	// the sizes in the header wrong. Two SHA-256 digests give entries of 16 + 32 = 48 bytes and a
	// list of 28 + 2 * 48 = 124 bytes.
	size_t entrySize = sizeof(EFI_GUID)
		+ (entries.empty() ? 0 : entries[0].size());
	Bytes list;
	append(list, &type, sizeof(type));
	// 28 is the fixed header: a 16-byte type GUID and three 32-bit sizes.
	append32(list, 28 + entrySize * entries.size());
	// No type-specific header, so the entries start right after the 28 bytes.
	append32(list, 0);
	append32(list, entrySize);
	for (const Bytes& entry : entries) {
		append(list, &kOwnerGuid, sizeof(kOwnerGuid));
		append(list, entry.data(), entry.size());
	}
	return list;
}


Bytes
certificate_lists(const std::vector<Bytes>& certificates)
{
	Bytes lists;
	for (const Bytes& certificate : certificates) {
		Bytes list = signature_list(kCertX509Guid, { certificate });
		lists.insert(lists.end(), list.begin(), list.end());
	}
	return lists;
}


Bytes
sha256_list(const std::vector<Bytes>& digests)
{
	// No digests give no bytes at all rather than a list without entries, so that install leaves
	// the variable out.
	return digests.empty() ? Bytes() : signature_list(kCertSha256Guid, digests);
}


Bytes
tbs_sha256_list(const std::vector<Bytes>& digests)
{
	std::vector<Bytes> entries;
	// Taken by value because it is padded: 32 digest bytes, then 16 zero bytes for the time. With
	// the owner GUID an entry is 64 bytes long.
	for (Bytes digest : digests) {
		digest.resize(32 + 16, 0);
		entries.push_back(digest);
	}
	return entries.empty() ? Bytes()
		: signature_list(kCertX509Sha256Guid, entries);
}


void
install(FakeVariableStore& store, bool secureBoot, bool setupMode,
	const Bytes& db, const Bytes& dbx)
{
	// The mode variables are volatile, so Reboot drops them and Save skips them, while the
	// databases survive both. After a Reboot the modes have to be installed again.
	const UINT32 kAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS
		| EFI_VARIABLE_RUNTIME_ACCESS;
	uint8_t value = secureBoot ? 1 : 0;
	store.SetVariable(kGlobalVariableGuid, "SecureBoot", &value, 1,
		kAttributes);
	value = setupMode ? 1 : 0;
	store.SetVariable(kGlobalVariableGuid, "SetupMode", &value, 1,
		kAttributes);
	const UINT32 kDatabaseAttributes = kAttributes | EFI_VARIABLE_NON_VOLATILE;
	// A database already in the store is kept when the new one is empty; it is not deleted.
	if (!db.empty()) {
		store.SetVariable(kImageSecurityDatabaseGuid, "db", db.data(),
			db.size(), kDatabaseAttributes);
	}
	if (!dbx.empty()) {
		store.SetVariable(kImageSecurityDatabaseGuid, "dbx", dbx.data(),
			dbx.size(), kDatabaseAttributes);
	}
}


bool
read_certificate(const std::string& path, Bytes* der, std::string* error)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		*error = path + ": cannot be read";
		return false;
	}
	Bytes data((std::istreambuf_iterator<char>(in)),
		std::istreambuf_iterator<char>());
	// the library reads PEM only from a NUL-terminated text
	data.push_back(0);

	mbedtls_x509_crt certificate;
	mbedtls_x509_crt_init(&certificate);
	int result = mbedtls_x509_crt_parse(&certificate, data.data(),
		data.size());
	// A positive result means that some certificates of a PEM text failed to parse; it skips the
	// DER attempt and is refused below.
	if (result < 0 || certificate.raw.p == nullptr) {
		// DER: parse_der wants its exact length
		mbedtls_x509_crt_free(&certificate);
		mbedtls_x509_crt_init(&certificate);
		result = mbedtls_x509_crt_parse_der(&certificate, data.data(),
			data.size() - 1);
	}
	if (result != 0 || certificate.raw.p == nullptr) {
		mbedtls_x509_crt_free(&certificate);
		*error = path + ": not an X.509 certificate (DER or PEM)";
		return false;
	}
	// The raw bytes belong to the parsed certificate, so they are copied before it is freed. Of a
	// PEM file with several certificates the first is taken.
	der->assign(certificate.raw.p, certificate.raw.p + certificate.raw.len);
	mbedtls_x509_crt_free(&certificate);
	return true;
}

}	// namespace fake_secure_boot
