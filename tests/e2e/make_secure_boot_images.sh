#!/bin/sh
# The keys, loaders and volumes of the Secure Boot boot tests. The store
# OVMF boots with (OVMF_VARS_4M.snakeoil.fd) holds Debian's test key in PK,
# KEK and db; its private key is shipped encrypted (password "snakeoil").
#   db.key db.pem            that key, unencrypted, and its certificate
#   other.key other.pem      a key no database holds
#   revoked.key revoked.pem  a key the tests put into db and dbx
#   signed.efi               the loader signed by db.key
#   signed.img               the test kernel's tree, every file signed
#                            (mkyfs --sign-key)
#   packaged.img             a whole disk: signed.efi and the tree as a
#                            packaged volume, entries signed (kavro-mkdisk)
#   kernel_*.img             the tree signed by kavro-sign, then its kernel
#                            left unsigned, signed by other.key or
#                            revoked.key, or changed by one byte
#   modules_bad.img          alpha unsigned, beta signed by other.key, gamma
#                            changed by one byte after signing
#   module_revoked.img       beta signed by revoked.key
# usage: make_secure_boot_images.sh OUTDIR KAVRO_SIGN MKYFS MKKPAR MKDISK LOADER ROOT
set -eu
out=$1 sign=$2 mkyfs=$3 mkkpar=$4 mkdisk=$5 loader=$6 root=$7
snakeoil=/usr/share/ovmf/PkKek-1-snakeoil
for tool in openssl sbsign python3; do
	command -v "$tool" >/dev/null || { echo "$tool is missing (run tools/setup/install-deps)" >&2; exit 1; }
done
for file in "$snakeoil.key" "$snakeoil.pem"; do
	[ -f "$file" ] || { echo "$file is missing (package ovmf)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
cd "$out"

openssl pkey -in "$snakeoil.key" -passin pass:snakeoil -out db.key
cp "$snakeoil.pem" db.pem
for name in other revoked; do
	openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
		-subj "/CN=Kavro test key $name/" -keyout $name.key -out $name.pem 2>/dev/null
done
"$sign" -q --efi --key db.key --cert db.pem --output signed.efi "$loader" 2>/dev/null

mkyfs_quiet() { "$mkyfs" -q "$@"; }
mkyfs_quiet --name Kavro --sign-key db.key --sign-cert db.pem signed.img "$root"
python3 -B "$mkdisk" --quiet --force --loader signed.efi --mkyfs "$mkyfs" \
	--mkkpar "$mkkpar" --sign-key db.key --sign-cert db.pem packaged.img \
	--volume "Kavro=$root" --packaged

# a copy of the tree with every file signed by db.key
signed_tree() {
	rm -rf "$1"
	cp -a "$root" "$1"
	find "$1" -type f -print0 | xargs -0 "$sign" -q --key db.key --cert db.pem
}
# one byte of a file changed (its last, so that it still loads)
change_byte() {
	python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(-1, 2); b = f.read(1); f.seek(-1, 2); f.write(bytes([b[0] ^ 1]))' "$1"
}
kernel=system/kernel_x86_64
modules=system/add-ons/kernel/boot

signed_tree t; rm t/$kernel.sig; mkyfs_quiet --name Kavro kernel_unsigned.img t
signed_tree t; "$sign" -q --key other.key --cert other.pem t/$kernel
mkyfs_quiet --name Kavro kernel_other.img t
signed_tree t; "$sign" -q --key revoked.key --cert revoked.pem t/$kernel
mkyfs_quiet --name Kavro kernel_revoked.img t
signed_tree t; change_byte t/$kernel; mkyfs_quiet --name Kavro kernel_changed.img t

signed_tree t
rm t/$modules/kavro_test_alpha.sig
"$sign" -q --key other.key --cert other.pem t/$modules/kavro_test_beta
change_byte t/$modules/kavro_test_gamma
mkyfs_quiet --name Kavro modules_bad.img t
signed_tree t; "$sign" -q --key revoked.key --cert revoked.pem t/$modules/kavro_test_beta
mkyfs_quiet --name Kavro module_revoked.img t
rm -rf t
