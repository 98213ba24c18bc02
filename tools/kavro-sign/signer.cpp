/*
 * The signer of kernel and module files, on the host's mbedTLS (the library
 * the loader checks the signatures with).
 */
#include "signer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

namespace kavro_sign {

// The mbedTLS contexts of one Signer. The constructor initialises them all, so the destructor can
// free them whether Load succeeded, failed halfway or was not called.
struct Signer::State {
	mbedtls_pk_context key;
	mbedtls_x509_crt certificate;
	mbedtls_entropy_context entropy;
	mbedtls_ctr_drbg_context random;
	mbedtls_sha256_context digest;
	// Set as the last step of Load; Finish refuses to sign without it.
	bool loaded = false;
};

static std::string mbedtls_text(int code)
{
	char text[200];
	mbedtls_strerror(code, text, sizeof(text));
	return text;
}

// Low byte first, whatever the host's byte order: 0x0102 is stored as 02 01. put32 does the same
// with four bytes.
static void put16(std::vector<uint8_t>& out, uint16_t value)
{
	out.push_back(value & 0xff);
	out.push_back(value >> 8);
}

static void put32(std::vector<uint8_t>& out, uint32_t value)
{
	for (int shift = 0; shift < 32; shift += 8)
		out.push_back((value >> shift) & 0xff);
}

Signer::Signer()
	:
	fState(new State)
{
	mbedtls_pk_init(&fState->key);
	mbedtls_x509_crt_init(&fState->certificate);
	mbedtls_entropy_init(&fState->entropy);
	mbedtls_ctr_drbg_init(&fState->random);
	mbedtls_sha256_init(&fState->digest);
}

Signer::~Signer()
{
	mbedtls_sha256_free(&fState->digest);
	mbedtls_ctr_drbg_free(&fState->random);
	mbedtls_entropy_free(&fState->entropy);
	mbedtls_x509_crt_free(&fState->certificate);
	mbedtls_pk_free(&fState->key);
	delete fState;
}

// Each check that fails sets error and returns before loaded is set, so a Signer that is only
// partly filled cannot sign.
bool Signer::Load(const char* keyPath, const char* certPath,
	std::string* error)
{
	// No password is passed, so an encrypted key is told apart by its own result code and gets
	// advice instead of a parse error.
	int result = mbedtls_pk_parse_keyfile(&fState->key, keyPath, nullptr);
	if (result == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
		*error = std::string(keyPath) + ": the key is encrypted; write an "
			"unencrypted copy first (openssl pkey -in KEY -out PLAIN_KEY)";
		return false;
	}
	if (result != 0) {
		*error = std::string(keyPath) + ": not a private key: "
			+ mbedtls_text(result);
		return false;
	}
	if (!mbedtls_pk_can_do(&fState->key, MBEDTLS_PK_RSA)
		&& !mbedtls_pk_can_do(&fState->key, MBEDTLS_PK_ECKEY)) {
		*error = std::string(keyPath) + ": neither an RSA nor an EC key";
		return false;
	}
	result = mbedtls_x509_crt_parse_file(&fState->certificate, certPath);
	// A positive result is the number of certificates in the file that could not be parsed, not an
	// error code, so it gets a text of its own.
	if (result != 0) {
		*error = std::string(certPath) + ": not an X.509 certificate: "
			+ (result > 0 ? std::string("a part of it cannot be read")
				: mbedtls_text(result));
		return false;
	}
	if (fState->certificate.next != nullptr
		&& fState->certificate.next->raw.len != 0) {
		// the blob carries one certificate: the signer's
		*error = std::string(certPath) + ": holds more than one certificate";
		return false;
	}
	// Finds a mismatched pair now; otherwise the signatures would be made but not verify with the
	// certificate stored beside them.
	result = mbedtls_pk_check_pair(&fState->certificate.pk, &fState->key);
	if (result != 0) {
		*error = std::string(keyPath) + " is not the key of the certificate "
			+ certPath;
		return false;
	}
	static const char kPersonal[] = "kavro-sign";
	// The generator is handed to mbedtls_pk_sign in Finish, so it must be seeded before the first
	// signature.
	result = mbedtls_ctr_drbg_seed(&fState->random, mbedtls_entropy_func,
		&fState->entropy, (const unsigned char*)kPersonal, sizeof(kPersonal));
	if (result != 0) {
		*error = "no random numbers: " + mbedtls_text(result);
		return false;
	}
	fState->loaded = true;
	return true;
}

void Signer::Begin()
{
	// 0 selects SHA-256, not SHA-224. Starting anew for each file is what lets one Signer sign
	// many.
	mbedtls_sha256_starts_ret(&fState->digest, 0);
}

void Signer::Update(const void* data, size_t size)
{
	mbedtls_sha256_update_ret(&fState->digest, (const unsigned char*)data,
		size);
}

// Ends the digest that Begin and Update built, signs it and packs the record. The fields before
// the signature take 4 + 2 + 2 + 4 + 4 = 16 bytes, so a 256-byte signature and a 900-byte
// certificate make 1172 bytes.
bool Signer::Finish(std::vector<uint8_t>* blob, std::string* error)
{
	unsigned char hash[32];
	mbedtls_sha256_finish_ret(&fState->digest, hash);
	if (!fState->loaded) {
		*error = "no key loaded";
		return false;
	}
	unsigned char signature[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
	size_t signatureSize = 0;
	int result = mbedtls_pk_sign(&fState->key, MBEDTLS_MD_SHA256, hash,
		sizeof(hash), signature, &signatureSize, mbedtls_ctr_drbg_random,
		&fState->random);
	if (result != 0) {
		*error = "signing failed: " + mbedtls_text(result);
		return false;
	}
	const mbedtls_x509_buf& der = fState->certificate.raw;
	// Reached only once signing has succeeded, so on failure the caller's blob keeps its old
	// content.
	blob->clear();
	blob->insert(blob->end(), kSignatureMagic, kSignatureMagic + 4);
	put16(*blob, kSignatureHeaderSize);
	put16(*blob, kDigestSha256);
	put32(*blob, (uint32_t)signatureSize);
	put32(*blob, (uint32_t)der.len);
	blob->insert(blob->end(), signature, signature + signatureSize);
	blob->insert(blob->end(), der.p, der.p + der.len);
	return true;
}

bool Signer::Sign(const void* data, size_t size, std::vector<uint8_t>* blob,
	std::string* error)
{
	Begin();
	Update(data, size);
	return Finish(blob, error);
}

bool Signer::SignFile(const char* path, std::vector<uint8_t>* blob,
	std::string* error)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		*error = std::string(path) + ": " + strerror(errno);
		return false;
	}
	struct stat info;
	// Checks the open descriptor and not the path, so the file tested is the one that is read.
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
		*error = std::string(path) + ": not a regular file";
		close(fd);
		return false;
	}
	Begin();
	// Read in pieces of 1 MiB, so memory use does not grow with the file. An empty file leaves the
	// loop at once and is signed with the digest of no bytes.
	std::vector<unsigned char> buffer(1 << 20);
	for (;;) {
		ssize_t got = read(fd, buffer.data(), buffer.size());
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			*error = std::string(path) + ": " + strerror(errno);
			close(fd);
			return false;
		}
		if (got == 0)
			break;
		Update(buffer.data(), (size_t)got);
	}
	close(fd);
	return Finish(blob, error);
}

// Writes a temporary beside path and renames it over path once complete. On failure it returns
// false with errno set for the caller's message.
bool write_file_atomically(const std::string& path,
	const std::vector<uint8_t>& data)
{
	std::string temporary = path + ".XXXXXX";
	std::vector<char> name(temporary.begin(), temporary.end());
	name.push_back('\0');
	int fd = mkstemp(name.data());
	if (fd < 0)
		return false;
	size_t done = 0;
	// write may take fewer bytes than asked, so the loop goes on from done; empty data skips it.
	while (done < data.size()) {
		ssize_t wrote = write(fd, data.data() + done, data.size() - done);
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote <= 0) {
			// close and unlink may change errno, so the cause is saved first and put back.
			int saved = errno;
			close(fd);
			unlink(name.data());
			errno = saved;
			return false;
		}
		done += (size_t)wrote;
	}
	// the blob is public: readable like the file it signs
	fchmod(fd, 0644);
	// Synced before the rename, so that after a crash the final name does not stand for data that
	// never reached the disk.
	bool written = fsync(fd) == 0;
	int saved = errno;
	// An error from close counts only if fsync succeeded; otherwise the earlier cause is kept.
	if (close(fd) != 0 && written) {
		written = false;
		saved = errno;
	}
	if (written && rename(name.data(), path.c_str()) == 0)
		return true;
	// written is still true here only if the rename failed, so errno is that call's.
	if (written)
		saved = errno;
	unlink(name.data());
	errno = saved;
	return false;
}

} // namespace kavro_sign
