#!/usr/bin/env bash
# Checks that the UEFI application is a PE32+ EFI application for x86-64 that
# stands on its own: no imports, nothing left undefined for a C library, and
# nothing of the host build in it.
set -euo pipefail
app=$1
so=${app%.efi}.so

fail() { echo "check_efi_app: $*" >&2; exit 1; }

[ -f "$app" ] || fail "$app missing"
objdump -f "$app" | grep -q 'file format pei-x86-64' || fail "not pe-x86-64: $(objdump -f "$app")"
objdump -p "$app" | grep -Eq 'Subsystem[[:space:]]+0+a[[:space:]]+\(EFI application\)' \
	|| fail "subsystem is not an EFI application"
objdump -p "$app" | grep -q 'DLL Name' && fail "the application imports from a DLL"
undefined=$(readelf -Ws "$so" | awk '$7 == "UND" && $8 != "" { print $8 }' | sort -u)
[ -z "$undefined" ] || fail "undefined symbols: $undefined"
glibc=$(readelf -Ws "$so" | grep -E '@GLIBC|@@GLIBC' || true)
[ -z "$glibc" ] || fail "symbols of the host C library: $glibc"
# host-only code (the reset between runs, the libc mirror, the firmware
# substitute) and test hooks have no place in the image
hostonly=$(nm -C "$so" | grep -E 'host_|for_tests|Fake[A-Z]|boot_node_stat|boot_get_stat' || true)
[ -z "$hostonly" ] || fail "host-only code in the image: $hostonly"
echo "check_efi_app: $app is a freestanding x86-64 EFI application"
