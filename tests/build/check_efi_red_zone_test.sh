#!/usr/bin/env bash
# The red-zone check against small images of its own: one whose code calls
# mbedTLS directly must fail it, the same call through a wrapper must pass.
# usage: check_efi_red_zone_test.sh CHECK.py LIBMBEDCRYPTO.a
set -euo pipefail
check=$1
library=$2
for tool in gcc ld objdump nm python3; do
	command -v $tool >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/direct.c" <<'CODE'
int mbedtls_sha256_ret(const unsigned char*, unsigned long, unsigned char*, int);
int hash(const unsigned char* data, unsigned long size, unsigned char* digest)
{
	return mbedtls_sha256_ret(data, size, digest, 0) + 1;
}
CODE
cat >"$work/wrapped.c" <<'CODE'
int mbedtls_sha256_ret(const unsigned char*, unsigned long, unsigned char*, int);
int __wrap_mbedtls_sha256_ret(const unsigned char* data, unsigned long size,
	unsigned char* digest, int is224)
{
	return mbedtls_sha256_ret(data, size, digest, is224) + 1;
}
int hash(const unsigned char* data, unsigned long size, unsigned char* digest)
{
	return __wrap_mbedtls_sha256_ret(data, size, digest, 0) + 1;
}
CODE
for name in direct wrapped; do
	gcc -c -O1 -fno-inline -fpic -mno-red-zone -fno-stack-protector \
		"$work/$name.c" -o "$work/$name.o"
	ld -shared -Bsymbolic -o "$work/$name.so" "$work/$name.o" "$library"
done

if python3 "$check" "$work/direct.so" "$library" 2>"$work/direct.err"; then
	echo "the check passed an image that calls mbedTLS past its wrappers" >&2
	exit 1
fi
grep -q 'hash -> mbedtls_sha256_ret' "$work/direct.err" || {
	echo "the check failed without naming the direct call:" >&2
	cat "$work/direct.err" >&2
	exit 1
}
python3 "$check" "$work/wrapped.so" "$library"
