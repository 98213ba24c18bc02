#!/usr/bin/env bash
# The host library keeps the loader's C library apart from the host's: no
# C-level name that libkavro_host.a defines is also defined by the host's C,
# math or C++ library or zlib (a name missing from
# cmake/loader_libc_symbols.txt), and the loader's code calls nothing of the
# host's C library (it must call its own routines).
#
#   check_host_names.sh LIBKAVRO_HOST_A
set -euo pipefail

archive=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

host_libraries=()
for name in libc.so.6 libm.so.6 libstdc++.so.6 libz.so.1; do
	path=$(${CXX:-g++} -print-file-name="$name")
	if [ ! -e "$path" ]; then
		echo "check_host_names: $name not found" >&2
		exit 1
	fi
	host_libraries+=("$path")
done

nm -D --defined-only "${host_libraries[@]}" 2>/dev/null \
	| awk 'NF == 3 { sub(/@.*/, "", $3); print $3 }' | sort -u >"$work/host"
nm -D --defined-only "$(${CXX:-g++} -print-file-name=libc.so.6)" \
	| awk 'NF == 3 { sub(/@.*/, "", $3); print $3 }' | sort -u >"$work/libc"

nm --defined-only "$archive" | awk 'NF == 3 && $2 ~ /[A-Z]/ { print $3 }' \
	| sort -u >"$work/defined"
nm --undefined-only "$archive" | awk 'NF == 2 { print $2 }' | sort -u >"$work/referenced"

# the loader's own names, seen by the host under the same spelling
comm -12 "$work/defined" "$work/host" | grep -v '^_Z' >"$work/clashes" || true
# calls out of the loader into the host's C library (the C++ runtime's
# registration of static destructors excepted)
comm -23 "$work/referenced" "$work/defined" | comm -12 - "$work/libc" \
	| grep -v -x -e __cxa_atexit -e __cxa_finalize >"$work/host_calls" || true

status=0
if [ -s "$work/clashes" ]; then
	echo "check_host_names: defined by the loader and the host (add them to cmake/loader_libc_symbols.txt):" >&2
	sed 's/^/  /' "$work/clashes" >&2
	status=1
fi
if [ -s "$work/host_calls" ]; then
	echo "check_host_names: the loader's code calls the host's C library:" >&2
	sed 's/^/  /' "$work/host_calls" >&2
	status=1
fi
if [ "$status" -eq 0 ]; then
	echo "check_host_names: $(wc -l <"$work/defined") names defined, none shared with the host; no calls into the host's C library"
fi
exit "$status"
