#!/bin/sh
# System volumes of the kernel boot tests, written with mkyfs from copies of
# the test kernel's system tree ROOT into DIR:
#   disable_smp.img  the kernel's settings file asks for one processor
#   not_elf.img      system/kernel_x86_64 is a shell script
#   no_kernel.img    no kernel at all
#   linger.img       the kernel halts after its report instead of ending the
#                    machine, so the display can be read
#   menu_timeout.img the loader's settings count the menu down from 1 second
#   no_menu.img      the loader's settings ask for no menu (menu_timeout 0)
# usage: make_kernel_volumes.sh DIR MKYFS ROOT
set -eu
dir=$1
mkyfs=$2
root=$3
[ -f "$root/system/kernel_x86_64" ] || {
	echo "make_kernel_volumes.sh: no test kernel in $root" >&2
	exit 1
}

rm -rf "$dir"
mkdir -p "$dir"

cp -R "$root" "$dir/disable_smp"
printf 'disable_smp true\n' \
	>> "$dir/disable_smp/home/config/settings/kernel/drivers/kernel"

cp -R "$root" "$dir/not_elf"
printf '#!/bin/sh\necho "not a kernel"\n' > "$dir/not_elf/system/kernel_x86_64"

cp -R "$root" "$dir/no_kernel"
rm "$dir/no_kernel/system/kernel_x86_64"

cp -R "$root" "$dir/linger"
printf 'kavro_test_linger yes\n' \
	>> "$dir/linger/home/config/settings/kernel/drivers/kernel"

cp -R "$root" "$dir/menu_timeout"
printf 'menu_timeout 1\n' \
	> "$dir/menu_timeout/home/config/settings/kernel/drivers/loader"

cp -R "$root" "$dir/no_menu"
printf 'menu_timeout 0\n' \
	> "$dir/no_menu/home/config/settings/kernel/drivers/loader"

for volume in disable_smp not_elf no_kernel linger menu_timeout no_menu; do
	"$mkyfs" --force --quiet --name Kavro --size 16M "$dir/$volume.img" "$dir/$volume"
done
