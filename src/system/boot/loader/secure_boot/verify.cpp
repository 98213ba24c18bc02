/*
 * Decides whether a file's bytes are accepted, given its signature blob and the two databases.
 * verify_file() first validates both databases, then looks for reasons to refuse in dbx, then
 * checks the signature with the signer's certificate, and last searches db for that certificate or
 * its issuer. The searches are visitors run by signature_lists_walk(), with their question and
 * answer in a struct passed as the cookie. They ignore the walk's status, so the validation has to
 * come first.
 */
#include "verify.h"

#include <string.h>

#include "crypto.h"
#include "signature_blob.h"
#include "signature_list.h"

namespace SecureBoot {

namespace {

bool
same_guid(const guid_bytes& a, const guid_bytes& b)
{
	return memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
}


// Never stops the walk, so database_is_valid() gets the sizes of every list checked.
bool
ignore_entry(const guid_bytes&, const uint8*, size_t, void*)
{
	return false;
}


// an entry of one type whose data begins with these bytes
struct entry_search {
	const guid_bytes*	type;
	const uint8*		bytes;
	size_t				size;
	// certificates must match whole, hashes begin their entry
	bool				whole;
	bool				found;
};


bool
match_entry(const guid_bytes& type, const uint8* data, size_t size,
	void* cookie)
{
	entry_search& search = *static_cast<entry_search*>(cookie);
	// The size test comes before memcmp(), which would otherwise read past a shorter entry.
	if (!same_guid(type, *search.type)
		|| (search.whole ? size != search.size : size < search.size)
		|| memcmp(data, search.bytes, search.size) != 0)
		return false;
	search.found = true;
	return true;
}


bool
database_has(const signature_database& database, const guid_bytes& type,
	const uint8* bytes, size_t size, bool whole)
{
	entry_search search = { &type, bytes, size, whole, false };
	if (database.data != nullptr)
		signature_lists_walk(database.data, database.size, match_entry,
			&search);
	return search.found;
}


bool
certificate_revoked(const signature_database& dbx, const uint8* der,
	size_t derSize, const Certificate& certificate)
{
	if (database_has(dbx, kCertX509Guid, der, derSize, true))
		return true;
	uint8 tbsDigest[kDigestSize];
	certificate.GetTbsDigest(tbsDigest);
	// Only the start is compared: such an entry holds 48 bytes, 32 of digest and 16 of revocation
	// time. The time is not read, so a listed certificate counts as revoked whatever it says.
	return database_has(dbx, kCertX509Sha256Guid, tbsDigest, kDigestSize,
		false);
}


// the trust search over db's certificates
struct issuer_search {
	const signature_blob*		blob;
	const Certificate*			signer;
	const signature_database*	dbx;
	bool						trusted;
	bool						revoked;
};


bool
check_db_entry(const guid_bytes& type, const uint8* data, size_t size,
	void* cookie)
{
	issuer_search& search = *static_cast<issuer_search*>(cookie);
	if (!same_guid(type, kCertX509Guid))
		return false;

	// the signer's own certificate
	if (size == search.blob->certificate_size
		&& memcmp(data, search.blob->certificate, size) == 0) {
		// No dbx lookup is needed here: verify_file() has already refused a revoked signer.
		search.trusted = true;
		return true;
	}

	// or the one that issued it; a db entry that is no certificate is
	// passed over
	Certificate issuer;
	if (issuer.SetTo(data, size) != V_OK || !issuer.Issued(*search.signer))
		return false;
	if (certificate_revoked(*search.dbx, data, size, issuer)) {
		// another db certificate may still vouch for the signer
		search.revoked = true;
		return false;
	}
	search.trusted = true;
	return true;
}

}	// namespace


const char*
verdict_reason(verdict value)
{
	switch (value) {
		case VERDICT_ACCEPTED:
			return "signed by a key in db";
		case VERDICT_NO_SIGNATURE:
			return "no signature";
		case VERDICT_DAMAGED_SIGNATURE:
			return "damaged signature";
		case VERDICT_BAD_SIGNATURE:
			return "bad signature";
		case VERDICT_NOT_IN_DB:
			return "signed by a key not in db";
		case VERDICT_CERTIFICATE_IN_DBX:
			return "certificate listed in dbx";
		case VERDICT_DIGEST_IN_DBX:
			return "digest listed in dbx";
		case VERDICT_DAMAGED_DATABASE:
			return "signature database damaged";
	}
	return "refused";
}


bool
database_is_valid(const signature_database& database)
{
	// Null data is valid only with size 0, the empty database.
	if (database.data == nullptr)
		return database.size == 0;
	return signature_lists_walk(database.data, database.size, ignore_entry,
		nullptr) == V_OK;
}


verdict
verify_file(const uint8* data, size_t size, const uint8* blobData,
	size_t blobSize, const signature_database& db,
	const signature_database& dbx)
{
	// nothing is trusted through databases the walk cannot read whole
	if (!database_is_valid(db) || !database_is_valid(dbx))
		return VERDICT_DAMAGED_DATABASE;
	if (blobData == nullptr)
		return VERDICT_NO_SIGNATURE;

	signature_blob blob;
	Certificate signer;
	if (signature_blob_parse(blobData, blobSize, &blob) != V_OK
		|| signer.SetTo(blob.certificate, blob.certificate_size) != V_OK)
		return VERDICT_DAMAGED_SIGNATURE;

	uint8 digest[kDigestSize];
	sha256(data, size, digest);
	// Entries of this type carry 32 data bytes (48 less the owner's 16), so a whole match fits the
	// digest.
	if (database_has(dbx, kCertSha256Guid, digest, kDigestSize, true))
		return VERDICT_DIGEST_IN_DBX;
	if (certificate_revoked(dbx, blob.certificate, blob.certificate_size,
			signer))
		return VERDICT_CERTIFICATE_IN_DBX;
	// A match only ties the file to the certificate its own blob supplies; the db search below
	// decides whether that certificate counts.
	if (!signer.VerifyDigest(digest, blob.signature, blob.signature_size))
		return VERDICT_BAD_SIGNATURE;

	issuer_search search = { &blob, &signer, &dbx, false, false };
	if (db.data != nullptr)
		signature_lists_walk(db.data, db.size, check_db_entry, &search);
	if (search.trusted)
		return VERDICT_ACCEPTED;
	// revoked matters only when no entry set trusted: with one revoked issuer and no other match,
	// the verdict is VERDICT_CERTIFICATE_IN_DBX.
	return search.revoked ? VERDICT_CERTIFICATE_IN_DBX : VERDICT_NOT_IN_DB;
}

}	// namespace SecureBoot
