#!/bin/sh
# Disk images of the boot device discovery test, in DIR:
#   system.img  a YFS volume with a "system" directory (a partition of the
#               system's type on the boot disk)
#   mbr.img     a second disk with a PC partition map: a primary FAT
#               partition and an extended one holding two logical partitions
# usage: make_device_images.sh DIR MKYFS
set -eu
dir=$1
mkyfs=$2
for tool in sfdisk truncate; do
	command -v "$tool" >/dev/null 2>&1 || {
		echo "make_device_images.sh: $tool is not installed" >&2
		exit 1
	}
done

mkdir -p "$dir"
rm -rf "$dir/root" "$dir/system.img" "$dir/mbr.img"
mkdir -p "$dir/root/system"
"$mkyfs" --force --quiet --name KavroBoot --size 8M "$dir/system.img" "$dir/root"

truncate -s 32M "$dir/mbr.img"
printf 'label: dos\nstart=2048, size=8192, type=c\nstart=10240, size=20480, type=5\nstart=12288, size=4096, type=83\nstart=18432, size=2048, type=82\n' \
	| sfdisk --quiet "$dir/mbr.img"
