#!/bin/sh
# A FAT32 boot volume as mkfs.fat and mtools make one: the test kernel's
# system tree ROOT copied onto it with mcopy, into DIR/fat32.img. mtools
# stores the all-lower-case 8.3 names of the tree ("kernel", the settings
# file) in capitals with case flags, and the other names as long names.
# usage: make_fat_boot_volume.sh DIR ROOT
set -eu
dir=$1
root=$2
PATH=$PATH:/usr/sbin:/sbin
for tool in mkfs.fat mcopy; do
	command -v "$tool" >/dev/null || {
		echo "make_fat_boot_volume.sh: $tool is missing; run tools/setup/install-deps" >&2
		exit 1
	}
done
[ -f "$root/system/kernel_x86_64" ] || {
	echo "make_fat_boot_volume.sh: no test kernel in $root" >&2
	exit 1
}

rm -rf "$dir"
mkdir -p "$dir"
image=$dir/fat32.img
# mtools takes a volume for FAT32 from 65525 clusters on: 40 MiB of
# 512-byte clusters
truncate -s 40M "$image"
mkfs.fat -F 32 -s 1 -n KAVRO "$image" >/dev/null
MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null mcopy -s -i "$image" \
	"$root/home" "$root/system" ::/
