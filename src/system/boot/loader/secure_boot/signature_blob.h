/*
 * A file's signature blob, little-endian:
 *   0   char[4]  "KSG1"
 *   4   uint16   header size (16; a longer header is skipped)
 *   6   uint16   digest: 1 = SHA-256, nothing else is accepted
 *   8   uint32   signature size (1..1024)
 *   12  uint32   certificate size (1..8192)
 *   ... signature bytes (RSA PKCS#1 v1.5 or DER ECDSA, as the certificate's
 *       key says), then the signer's X.509 certificate (DER); nothing after
 * docs/secure-boot.md describes where blobs are kept.
 */
#ifndef KAVRO_SECURE_BOOT_SIGNATURE_BLOB_H
#define KAVRO_SECURE_BOOT_SIGNATURE_BLOB_H

#include <support/status.h>
#include <support/types.h>

namespace SecureBoot {

const size_t kBlobHeaderSize = 16;
const uint16 kBlobDigestSha256 = 1;
const uint32 kMaxSignatureSize = 1024;
const uint32 kMaxCertificateSize = 8192;
// the largest blob a reader accepts: the longest header, signature and
// certificate
const size_t kMaxBlobSize = 0xffff + kMaxSignatureSize + kMaxCertificateSize;

struct signature_blob {
	const uint8*	signature;
	uint32			signature_size;
	const uint8*	certificate;
	uint32			certificate_size;
};

// V_BAD_DATA for anything but a well-formed blob of exactly size bytes
status_code signature_blob_parse(const uint8* data, size_t size,
	signature_blob* blob);

}	// namespace SecureBoot

#endif
