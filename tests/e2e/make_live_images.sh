#!/bin/sh
# The live images of the live-media boot tests, written by kavro-mkdisk --iso
# from the test kernel's system tree:
#   live.iso      the packaged volume as the image's archive
#   damaged.iso   the same with the archive's deflate data overwritten
#   usb.iso       a copy for the USB stick tests (QEMU may write to a stick)
# usage: make_live_images.sh OUTDIR MKDISK LOADER MKYFS MKKPAR ROOT
set -eu
out=$1 mkdisk=$2 loader=$3 mkyfs=$4 mkkpar=$5 root=$6
mkdir -p "$out"
python3 -B "$mkdisk" --iso --force --quiet --loader "$loader" --mkyfs "$mkyfs" \
	--mkkpar "$mkkpar" "$out/live.iso" --volume "Kavro=$root" --packaged
# the archive starts at byte 327680; its gzip header takes 10 bytes
cp "$out/live.iso" "$out/damaged.iso"
head -c 4096 /dev/zero | tr '\0' '\377' |
	dd of="$out/damaged.iso" bs=1 seek=$((327680 + 16)) conv=notrunc status=none
cp "$out/live.iso" "$out/usb.iso"
