/*
 * Signatures of kernel and module files, as the loader checks them under
 * Secure Boot. One blob per file (a detached NAME.sig beside NAME, or a
 * package entry's "KAVRO:signature" attribute), little-endian:
 *
 *   offset 0   char[4]  magic "KSG1"
 *          4   uint16   header size (16)
 *          6   uint16   digest: 1 = SHA-256
 *          8   uint32   signature size
 *         12   uint32   certificate size
 *         16   signature: RSA PKCS#1 v1.5 over the SHA-256 digest, or ECDSA
 *              (DER Ecdsa-Sig-Value), by the certificate's key
 *        ...   the signer's X.509 certificate, DER
 *
 * The signed bytes are the file's bytes as the loader loads them: for a
 * package entry, its data inflated.
 */
#ifndef KAVRO_TOOLS_SIGNER_H
#define KAVRO_TOOLS_SIGNER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kavro_sign {

static const char kSignatureMagic[4] = {'K', 'S', 'G', '1'};
static const uint16_t kSignatureHeaderSize = 16;
static const uint16_t kDigestSha256 = 1;
// the suffix of a detached signature file
static const char kSignatureSuffix[] = ".sig";
// the package entry attribute that holds an entry's signature
static const char kSignatureAttribute[] = "KAVRO:signature";

class Signer {
public:
	Signer();
	~Signer();
	Signer(const Signer&) = delete;
	Signer& operator=(const Signer&) = delete;

	// Loads a PEM or DER private key (RSA or EC, not encrypted) and the
	// matching X.509 certificate. False with a message in *error when
	// either cannot be read or they do not belong together.
	bool Load(const char* keyPath, const char* certPath, std::string* error);

	// The blob for these bytes, or false with a message.
	bool Sign(const void* data, size_t size, std::vector<uint8_t>* blob,
		std::string* error);

	// The same for the digest of a file's bytes, fed in pieces.
	void Begin();
	void Update(const void* data, size_t size);
	bool Finish(std::vector<uint8_t>* blob, std::string* error);

	// The blob for a host file's bytes.
	bool SignFile(const char* path, std::vector<uint8_t>* blob,
		std::string* error);

private:
	struct State;
	State* fState;
};

// Writes a file whole through a temporary beside it (renamed over PATH):
// false with errno set when it fails, PATH then as it was.
bool write_file_atomically(const std::string& path,
	const std::vector<uint8_t>& data);

} // namespace kavro_sign

#endif
