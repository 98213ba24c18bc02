#!/bin/sh
# Disk images of the boot path tests, in DIR, written with mkyfs from the
# test kernel's system tree ROOT and with sgdisk:
#   stick.img   a YFS volume "Stick" holding the test kernel, attached at the
#               menu as a USB stick
#   timeout.img the test kernel's volume "Kavro" whose loader settings count
#               the menu down ("menu_timeout 1")
#   second.img  the test kernel's volume "Second"
#   spare.img   a 1 MiB YFS volume "Spare" with nothing on it
#   disk2.img ... disk8.img
#               GPT disks of eight partitions, each holding a copy of
#               spare.img
# usage: make_boot_path_images.sh DIR MKYFS ROOT
set -eu
dir=$1
mkyfs=$2
root=$3
[ -f "$root/system/kernel_x86_64" ] || {
	echo "make_boot_path_images.sh: no test kernel in $root" >&2
	exit 1
}
for tool in sgdisk dd truncate; do
	command -v "$tool" >/dev/null 2>&1 || {
		echo "make_boot_path_images.sh: $tool is not installed" >&2
		exit 1
	}
done

rm -rf "$dir"
mkdir -p "$dir/empty"

"$mkyfs" --force --quiet --name Stick --size 16M "$dir/stick.img" "$root"
cp -R "$root" "$dir/timeout"
printf 'menu_timeout 1\n' \
	> "$dir/timeout/home/config/settings/kernel/drivers/loader"
"$mkyfs" --force --quiet --name Kavro --size 16M "$dir/timeout.img" \
	"$dir/timeout"
"$mkyfs" --force --quiet --name Second --size 16M "$dir/second.img" "$root"
"$mkyfs" --force --quiet --name Spare --size 1M "$dir/spare.img" "$dir/empty"

# partition N at MiB 1 + 2 (N - 1), of 1 MiB each
for disk in 2 3 4 5 6 7 8; do
	image="$dir/disk$disk.img"
	truncate -s 20M "$image"
	set --
	for n in 1 2 3 4 5 6 7 8; do
		first=$((2048 + (n - 1) * 4096))
		set -- "$@" --new=$n:$first:$((first + 2047)) --change-name=$n:Spare$n
	done
	sgdisk --clear "$@" "$image" >/dev/null
	for n in 1 2 3 4 5 6 7 8; do
		dd if="$dir/spare.img" of="$image" bs=1M seek=$((1 + (n - 1) * 2)) \
			conv=notrunc status=none
	done
done
