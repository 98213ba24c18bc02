#!/bin/sh
# A packaged system volume for the boot tests, from the test kernel's tree
# ROOT: its "system" directory packed by mkkpar as the current state's
# system package (and, with another content, as an older state's), the rest
# of the tree as it is. The volume's own "system" directory holds nothing
# but the packages, so whatever the loader loads from it comes out of the
# package.
# usage: make_packaged_volume.sh DIR MKYFS MKKPAR ROOT
set -eu
dir=$1
mkyfs=$2
mkkpar=$3
root=$4
[ -f "$root/system/kernel_x86_64" ] || {
	echo "make_packaged_volume.sh: no test kernel in $root" >&2
	exit 1
}

rm -rf "$dir"
mkdir -p "$dir/tree/system/packages/administrative/state_2026-11-30_12:00:00"
cp -R "$root/home" "$dir/tree/home"

packages="$dir/tree/system/packages"
"$mkkpar" --quiet "$packages/kavro-boot.kpar" "$root/system"
printf 'kavro-boot.kpar\n' > "$packages/administrative/activated-packages"

# the older state: the same system without its kernel
cp -R "$root/system" "$dir/older"
rm "$dir/older/kernel_x86_64"
old="$packages/administrative/state_2026-11-30_12:00:00"
"$mkkpar" --quiet --uncompressed "$old/kavro-old.kpar" "$dir/older"
printf 'kavro-old.kpar\n' > "$old/activated-packages"

"$mkyfs" --force --quiet --name Kavro --size 16M "$dir/packaged.img" "$dir/tree"
