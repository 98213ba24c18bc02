// Secure Boot's parsers: a signature blob, its certificate and the
// firmware's signature lists, and the whole verdict over them. An input is
//   uint16 blob size, uint16 db size, uint16 dbx size (little-endian)
//   then the blob, db and dbx, and the signed file's bytes after them
// (sizes past the input's end are cut). The seeds are real blobs and
// databases made with openssl.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "fuzz_loader.h"
#include "signature_blob.h"
#include "signature_list.h"
#include "verify.h"

using namespace SecureBoot;

namespace {

volatile size_t sSum;


bool
visit(const guid_bytes& type, const uint8* data, size_t size, void*)
{
	if (size == 0)
		abort();
	// every byte an entry names must be there
	sSum = sSum + data[0] + data[size - 1] + type.bytes[0];
	if (memcmp(type.bytes, kCertX509Guid.bytes, 16) == 0) {
		Certificate certificate;
		if (certificate.SetTo(data, size) == V_OK) {
			uint8 digest[kDigestSize];
			certificate.GetTbsDigest(digest);
			sSum = sSum + digest[0];
		}
	}
	return false;
}


size_t
take(const uint8_t*& data, size_t& left, size_t size)
{
	if (size > left)
		size = left;
	data += size;
	left -= size;
	return size;
}

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize)
{
	if (inputSize < 6)
		return 0;
	size_t sizes[3];
	for (int i = 0; i < 3; i++)
		sizes[i] = input[2 * i] | input[2 * i + 1] << 8;

	FuzzRun run(false, false);
	const uint8_t* cursor = input + 6;
	size_t left = inputSize - 6;
	const uint8_t* parts[3];
	for (int i = 0; i < 3; i++) {
		parts[i] = cursor;
		sizes[i] = take(cursor, left, sizes[i]);
	}
	// each part in a buffer of its own, so that a read past one is seen
	uint8_t* copies[3];
	for (int i = 0; i < 3; i++) {
		copies[i] = (uint8_t*)malloc(sizes[i] + 1);
		memcpy(copies[i], parts[i], sizes[i]);
	}

	signature_blob blob;
	if (signature_blob_parse(copies[0], sizes[0], &blob) == V_OK) {
		Certificate signer;
		if (signer.SetTo(blob.certificate, blob.certificate_size) == V_OK) {
			uint8 digest[kDigestSize] = {};
			sSum = sSum + signer.VerifyDigest(digest, blob.signature,
				blob.signature_size);
			sSum = sSum + signer.Issued(signer);
		}
	}
	for (int i = 1; i < 3; i++)
		signature_lists_walk(copies[i], sizes[i], visit, nullptr);

	signature_database db = { copies[1], sizes[1] };
	signature_database dbx = { copies[2], sizes[2] };
	verdict result = verify_file(cursor, left, copies[0], sizes[0], db, dbx);
	if (result == VERDICT_ACCEPTED && sizes[0] == 0)
		abort();
	sSum = sSum + result;

	for (int i = 0; i < 3; i++)
		free(copies[i]);
	run.Finish();
	return 0;
}
