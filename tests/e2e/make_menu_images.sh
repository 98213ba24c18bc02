#!/bin/sh
# Two YFS system volumes for the boot menu tests, in DIR: KavroA.img with a
# file where the kernel goes that is not a kernel (the menu only looks for
# the file, so it counts as bootable, but it does not load), and KavroB.img
# written from the test kernel's system tree ROOT.
# usage: make_menu_images.sh DIR MKYFS ROOT
set -eu
dir=$1
mkyfs=$2
root=$3
[ -f "$root/system/kernel_x86_64" ] || {
	echo "make_menu_images.sh: no test kernel in $root" >&2
	exit 1
}
mkdir -p "$dir"
printf 'name KavroA\ndir system\ntext system/kernel_x86_64 the kernel of KavroA\n' \
	> "$dir/KavroA.desc"
"$mkyfs" --force --quiet --size 4M "$dir/KavroA.img" "$dir/KavroA.desc"
"$mkyfs" --force --quiet --name KavroB --size 16M "$dir/KavroB.img" "$root"
