#!/usr/bin/env python3
"""Checks the UEFI image for code that keeps data below the stack pointer.

Firmware interrupts run on the loader's stack, so nothing in the image may
use the x86-64 red zone while interrupts are on. The loader's own objects are
built with -mno-red-zone; the one library linked from the distribution, zlib,
is not, and is entered only through wrappers that hold interrupts off. This
check fails when a function outside zlib touches the red zone (an object or
library built without the flag) or when code outside zlib and its wrappers
calls into zlib directly.

usage: check_efi_red_zone.py LOADER.so LIBZ.a
"""
import re
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True,
        text=True).stdout


def main():
    image, libz = sys.argv[1:3]
    zlib = set()
    for line in run("nm", "--defined-only", "-g", libz).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "TtWw":
            zlib.add(fields[2])

    function = None
    red_zone = set()
    direct_calls = set()
    header = re.compile(r"^[0-9a-f]+ <([^>]+)>:$")
    below_stack = re.compile(r"\s-0x[0-9a-f]+\(%rsp\)")
    call = re.compile(r"\s(?:call|jmp)\s+[0-9a-f]+ <([^>+]+)>")
    for line in run("objdump", "-d", "--no-show-raw-insn", image).splitlines():
        match = header.match(line)
        if match:
            function = match.group(1)
            continue
        if function is None or function in zlib:
            continue
        if below_stack.search(line):
            red_zone.add(function)
        match = call.search(line)
        if (match and match.group(1) in zlib
                and not function.startswith("__wrap_")):
            direct_calls.add(f"{function} -> {match.group(1)}")

    failures = []
    if red_zone:
        failures.append("functions outside zlib use the red zone: "
            + ", ".join(sorted(red_zone)))
    if direct_calls:
        failures.append("calls into zlib that bypass the wrappers: "
            + ", ".join(sorted(direct_calls)))
    if not zlib:
        failures.append(f"no functions found in {libz}")
    for failure in failures:
        print(f"check_efi_red_zone: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"check_efi_red_zone: {image}: zlib ({len(zlib)} functions) is "
        "entered only through its wrappers; no other code uses the red zone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
