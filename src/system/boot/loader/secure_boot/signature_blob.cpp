/*
 * Checks a signature blob's header and sizes, then hands back pointers into the caller's buffer.
 */
#include "signature_blob.h"

#include <string.h>

namespace SecureBoot {

namespace {

uint16
read16(const uint8* bytes)
{
	return bytes[0] | bytes[1] << 8;
}


uint32
read32(const uint8* bytes)
{
	// A byte promotes to int, so without the cast a top byte of 0x80 or more would shift into the
	// sign bit.
	return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32)bytes[3] << 24;
}

}	// namespace


status_code
signature_blob_parse(const uint8* data, size_t size, signature_blob* blob)
{
	if (data == nullptr || size < kBlobHeaderSize
		|| memcmp(data, "KSG1", 4) != 0)
		return V_BAD_DATA;

	size_t headerSize = read16(data + 4);
	uint16 digest = read16(data + 6);
	uint32 signatureSize = read32(data + 8);
	uint32 certificateSize = read32(data + 12);
	if (headerSize < kBlobHeaderSize || digest != kBlobDigestSha256
		|| signatureSize == 0 || signatureSize > kMaxSignatureSize
		|| certificateSize == 0 || certificateSize > kMaxCertificateSize)
		return V_BAD_DATA;
	// all three are bounded above, so the sum cannot wrap
	if (headerSize + signatureSize + certificateSize != size)
		return V_BAD_DATA;

	// With a 16-byte header, a 256-byte signature and an 800-byte certificate, size must be 1072
	// and the certificate starts at 272. data must outlive blob.
	blob->signature = data + headerSize;
	blob->signature_size = signatureSize;
	blob->certificate = data + headerSize + signatureSize;
	blob->certificate_size = certificateSize;
	return V_OK;
}

}	// namespace SecureBoot
