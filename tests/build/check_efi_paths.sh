#!/usr/bin/env bash
# Checks that the UEFI application carries no path of the machine that built
# it: neither the source tree's nor the build tree's absolute path is in the
# image, while the source positions of its panic and assertion texts are
# there, relative to the top of the tree.
#
#   check_efi_paths.sh IMAGE SOURCE_DIR BUILD_DIR
set -euo pipefail
image=$1
source_dir=$2
build_dir=$3

fail() { echo "check_efi_paths: $*" >&2; exit 1; }

[ -f "$image" ] || fail "$image missing"
texts=$(strings -a -n 8 "$image")
for prefix in "$source_dir" "$build_dir"; do
	found=$(printf '%s\n' "$texts" | grep -F -- "$prefix" | sort -u || true)
	[ -z "$found" ] || fail "$image holds paths of the build machine: $found"
done
printf '%s\n' "$texts" | grep -E '^src/system/boot/[^ ]+\.(cpp|h)$' >/dev/null \
	|| fail "$image holds no source position relative to the tree"
echo "check_efi_paths: $image holds no path of the build machine"
