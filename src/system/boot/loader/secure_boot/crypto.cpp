/*
 * Wraps mbedTLS for hashing and for certificate signature checks, keeping its types behind a void
 * pointer. A Certificate starts empty, is filled once by SetTo() and then answers from the parsed
 * structure. While it is empty, both signature checks return false and GetTbsDigest() hashes zero
 * bytes.
 */
#include "crypto.h"

#include <new>
#include <stdlib.h>

#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

namespace SecureBoot {

void
sha256(const void* data, size_t size, uint8 digest[kDigestSize])
{
	// The final 0 selects SHA-256; 1 would select SHA-224.
	mbedtls_sha256_ret(static_cast<const unsigned char*>(data), size, digest,
		0);
}


Certificate::Certificate()
	:
	fCertificate(nullptr)
{
}


Certificate::~Certificate()
{
	if (fCertificate != nullptr) {
		mbedtls_x509_crt_free(static_cast<mbedtls_x509_crt*>(fCertificate));
		free(fCertificate);
	}
}


status_code
Certificate::SetTo(const uint8* der, size_t size)
{
	// An object takes one certificate: fCertificate stays set even after a failed parse, so
	// another call gets V_BAD_VALUE.
	if (fCertificate != nullptr)
		return V_BAD_VALUE;
	mbedtls_x509_crt* certificate
		= static_cast<mbedtls_x509_crt*>(malloc(sizeof(mbedtls_x509_crt)));
	if (certificate == nullptr)
		return V_NO_MEMORY;
	mbedtls_x509_crt_init(certificate);
	// Stored before parsing so that the destructor releases it after a failure return too.
	fCertificate = certificate;

	// the library ignores bytes after the certificate; a blob or a database
	// entry with any is not one certificate
	if (mbedtls_x509_crt_parse_der(certificate, der, size) != 0
		|| certificate->raw.len != size)
		return V_BAD_DATA;
	return V_OK;
}


void
Certificate::GetTbsDigest(uint8 digest[kDigestSize]) const
{
	const mbedtls_x509_crt* certificate
		= static_cast<const mbedtls_x509_crt*>(fCertificate);
	if (certificate == nullptr)
		sha256(nullptr, 0, digest);
	else
		sha256(certificate->tbs.p, certificate->tbs.len, digest);
}


bool
Certificate::VerifyDigest(const uint8 digest[kDigestSize],
	const uint8* signature, size_t size) const
{
	mbedtls_x509_crt* certificate
		= static_cast<mbedtls_x509_crt*>(fCertificate);
	if (certificate == nullptr)
		return false;
	return mbedtls_pk_verify(&certificate->pk, MBEDTLS_MD_SHA256, digest,
		kDigestSize, signature, size) == 0;
}


bool
Certificate::Issued(const Certificate& subject) const
{
	mbedtls_x509_crt* issuer = static_cast<mbedtls_x509_crt*>(fCertificate);
	const mbedtls_x509_crt* child
		= static_cast<const mbedtls_x509_crt*>(subject.fCertificate);
	if (issuer == nullptr || child == nullptr)
		return false;

	// The child names the hash it was signed with, so this need not be SHA-256 as in
	// VerifyDigest().
	const mbedtls_md_info_t* md = mbedtls_md_info_from_type(child->sig_md);
	if (md == nullptr)
		return false;
	unsigned char hash[MBEDTLS_MD_MAX_SIZE];
	if (mbedtls_md(md, child->tbs.p, child->tbs.len, hash) != 0)
		return false;
	// The key is the issuer's, while the signature, its type and its options come from the child.
	return mbedtls_pk_verify_ext(child->sig_pk, child->sig_opts, &issuer->pk,
		child->sig_md, hash, mbedtls_md_get_size(md), child->sig.p,
		child->sig.len) == 0;
}

}	// namespace SecureBoot
