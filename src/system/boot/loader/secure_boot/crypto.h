/*
 * The cryptography Secure Boot needs, from mbedTLS: SHA-256, X.509
 * certificates and the RSA and ECDSA signature checks. Only crypto.cpp sees
 * the library; in the UEFI image each library call goes through a wrapper
 * that holds interrupts off (src/system/boot/uefi/mbedtls_calls.cpp).
 */
#ifndef KAVRO_SECURE_BOOT_CRYPTO_H
#define KAVRO_SECURE_BOOT_CRYPTO_H

#include <support/status.h>
#include <support/types.h>

namespace SecureBoot {

const size_t kDigestSize = 32;

void sha256(const void* data, size_t size, uint8 digest[kDigestSize]);


class Certificate {
public:
								Certificate();
								~Certificate();

			// V_BAD_DATA unless der is exactly one certificate
			status_code			SetTo(const uint8* der, size_t size);

			// the SHA-256 of its TBSCertificate, as dbx lists revoked
			// certificates
			void				GetTbsDigest(uint8 digest[kDigestSize]) const;

			// whether signature is this certificate's key's signature of a
			// SHA-256 digest (PKCS#1 v1.5 for RSA keys, DER for EC keys)
			bool				VerifyDigest(const uint8 digest[kDigestSize],
									const uint8* signature, size_t size) const;

			// whether subject's signature verifies with this certificate's
			// key
			bool				Issued(const Certificate& subject) const;

private:
								Certificate(const Certificate&) = delete;
			Certificate&		operator=(const Certificate&) = delete;

			void*				fCertificate;	// mbedtls_x509_crt
};

}	// namespace SecureBoot

#endif
