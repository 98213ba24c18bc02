#!/bin/sh
# The served trees of the network boot tests, written by kavro-mkdisk
# --netboot from the test kernel's system tree (a packaged volume):
#   tftp/       BOOTX64.EFI and kavro.tgz
#   named/      the loader in fleet/, whose kavro-netboot.txt names the
#               archive images/system.tgz below it
#   missing/    the loader alone
#   truncated/  kavro.tgz cut to half its size
#   damaged/    kavro.tgz whose gzip trailer has a wrong CRC-32: the data
#               inflate as they should, only the check can tell
# usage: make_netboot_trees.sh OUTDIR MKDISK LOADER MKYFS MKKPAR ROOT
set -eu
out=$1 mkdisk=$2 loader=$3 mkyfs=$4 mkkpar=$5 root=$6
rm -rf "$out"
mkdir -p "$out"
netboot() {
	python3 -B "$mkdisk" --force --quiet --loader "$loader" --mkyfs "$mkyfs" \
		--mkkpar "$mkkpar" --volume "Kavro=$root" --packaged --netboot "$@"
}
netboot "$out/tftp"
netboot "$out/named/fleet" --netboot-archive images/system.tgz
mkdir -p "$out/missing"
cp "$out/tftp/BOOTX64.EFI" "$out/missing/"
for tree in truncated damaged; do
	mkdir -p "$out/$tree"
	cp "$out/tftp/BOOTX64.EFI" "$out/$tree/"
done
size=$(stat -c %s "$out/tftp/kavro.tgz")
head -c $((size / 2)) "$out/tftp/kavro.tgz" > "$out/truncated/kavro.tgz"
cp "$out/tftp/kavro.tgz" "$out/damaged/kavro.tgz"
# the trailer: CRC-32, then the inflated length, 4 bytes each
python3 -c '
import sys
with open(sys.argv[1], "r+b") as archive:
    archive.seek(-8, 2)
    crc = archive.read(4)
    archive.seek(-8, 2)
    archive.write(bytes(b ^ 0xFF for b in crc))
' "$out/damaged/kavro.tgz"
