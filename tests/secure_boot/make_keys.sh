#!/usr/bin/env bash
# Keys, certificates and signatures for the Secure Boot tests, made with
# openssl (an independent producer of everything the loader checks):
#   ca            RSA 2048, self-signed: the certificate authority db trusts
#   issued        EC P-256, issued by ca
#   rsa           RSA 2048, self-signed, trusted itself
#   other         RSA 2048, self-signed, in no database
#   payload       the signed file, and payload.BY.sig: its raw signature
#                 (openssl dgst -sha256 -sign) by each key
#   NAME.der      each certificate (DER); NAME.tbs.sha256 the SHA-256 of its
#                 TBSCertificate
#   payload.sha256 the file's SHA-256
# usage: make_keys.sh OUTPUT_DIRECTORY
set -euo pipefail
out=$1
command -v openssl >/dev/null || { echo "make_keys.sh: openssl missing" >&2; exit 1; }
mkdir -p "$out"
cd "$out"

self_signed() {
	openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "/CN=$2" \
		-outform DER -out "$1.der" 2>/dev/null
}

openssl genrsa -out ca.key 2048 2>/dev/null
self_signed ca "Kavro test CA"
openssl genrsa -out rsa.key 2048 2>/dev/null
self_signed rsa "Kavro test RSA signer"
openssl genrsa -out other.key 2048 2>/dev/null
self_signed other "Kavro untrusted signer"
openssl ecparam -name prime256v1 -genkey -noout -out issued.key 2>/dev/null
openssl req -new -key issued.key -subj "/CN=Kavro test EC signer" \
	-out issued.csr 2>/dev/null
openssl x509 -req -in issued.csr -CA ca.der -CAform DER -CAkey ca.key \
	-CAcreateserial -sha256 -days 3650 -outform DER -out issued.der 2>/dev/null

head -c 5000 /dev/urandom > payload
openssl dgst -sha256 -binary payload > payload.sha256
for key in ca issued rsa other; do
	openssl dgst -sha256 -sign "$key.key" -out "payload.$key.sig" payload
	# the TBSCertificate is the first element of the certificate's SEQUENCE
	openssl asn1parse -inform DER -in "$key.der" -strparse 4 -noout \
		-out "$key.tbs" >/dev/null
	openssl dgst -sha256 -binary "$key.tbs" > "$key.tbs.sha256"
done
