#!/bin/sh
# Two YFS system volumes for the boot menu tests, in DIR: KavroA.img and
# KavroB.img, each with a file where the kernel goes (not a kernel: the
# menu only looks for the file), so both count as bootable.
# usage: make_menu_images.sh DIR MKYFS
set -eu
dir=$1
mkyfs=$2
mkdir -p "$dir"
for name in KavroA KavroB; do
	printf 'name %s\ndir system\ntext system/kernel_x86_64 the kernel of %s\n' \
		"$name" "$name" > "$dir/$name.desc"
	rm -f "$dir/$name.img"
	"$mkyfs" --size 4M "$dir/$name.img" "$dir/$name.desc"
done
