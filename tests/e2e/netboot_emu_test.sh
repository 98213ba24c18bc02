#!/bin/sh
# kavro-emu started "from the network" over the firmware substitute's PXE
# base code and HTTP protocol: the test kernel's tree as the archive beside
# the loader, by TFTP, by HTTP boot, named by the text file as an HTTP URL,
# and damaged. Usage: netboot_emu_test.sh KAVRO-EMU TESTKERNEL-ROOT WORKDIR
set -eu
emu=$1
root=$2
work=$3

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

command -v tar > /dev/null || fail "tar is missing"
rm -rf "$work"
mkdir -p "$work/pxe/lab" "$work/http/images"
(cd "$root" && tar --format=ustar -czf "$work/pxe/lab/kavro.tgz" *)
cp "$work/pxe/lab/kavro.tgz" "$work/http/images/system.tgz"
printf '# the lab machines\narchive http://10.0.2.2:8080/images/system.tgz\n' \
	> "$work/http/kavro-netboot.txt"

# run NAME OPTIONS...: the kernel is reached, from an image, boot method 0
run() {
	name=$1
	shift
	"$emu" "$@" --no-menu --log "$work/$name.log" > "$work/$name.out" 2>&1 \
		|| fail "$name: kavro-emu ended with $? ($(tail -3 "$work/$name.out"))"
	grep -A3 "name: booted from image" "$work/$name.out" | grep -q -- "- true" \
		|| fail "$name: not booted from image"
	grep -A3 "name: boot method" "$work/$name.out" | grep -q -- "- 0" \
		|| fail "$name: boot method not 0"
	grep -q "TAR Filesystem" "$work/$name.log" \
		|| fail "$name: the archive was not mounted by the tar file system"
}

run pxe --netboot "$work/pxe" --boot-file lab/BOOTX64.EFI
grep -q "^network: fetched kavro.tgz (" "$work/pxe.log" || fail "pxe: no fetch line"

run http --netboot-http "$work/http"
grep -q "^network: fetched http://10.0.2.2:8080/images/system.tgz (" \
	"$work/http.log" || fail "http: no fetch line"

# one byte of the deflate data changed: the check refuses it, no volume
mkdir -p "$work/damaged"
python3 - "$work/pxe/lab/kavro.tgz" "$work/damaged/kavro.tgz" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x40
open(sys.argv[2], "wb").write(data)
PY
status=0
"$emu" --netboot "$work/damaged" --no-menu --log "$work/damaged.log" \
	> "$work/damaged.out" 2>&1 || status=$?
[ "$status" = 3 ] || fail "damaged: exit status $status, not 3 (no volume)"
grep -q "^network: kavro.tgz: damaged (gzip check failed)" "$work/damaged.log" \
	|| fail "damaged: no message"
grep -q "TAR Filesystem" "$work/damaged.log" \
	&& fail "damaged: the archive was mounted"
echo "netboot: pxe, http and damaged runs as expected"
