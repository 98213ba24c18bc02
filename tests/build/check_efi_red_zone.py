#!/usr/bin/env python3
"""Checks the UEFI image for code that keeps data below the stack pointer.

Firmware interrupts run on the loader's stack, so nothing in the image may
use the x86-64 red zone while interrupts are on. The loader's own objects are
built with -mno-red-zone; the libraries linked from the distribution (zlib,
mbedTLS, and the compiler's libgcc that mbedTLS calls) are not, and are
entered only through wrappers that hold interrupts off. This check fails when
a function outside those libraries touches the red zone (an object or library
built without the flag) or when code outside them and their wrappers calls
into one of them directly (a library function added to the loader's calls
without its wrapper).

usage: check_efi_red_zone.py LOADER.so LIBRARY.a...
"""
import re
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True,
        text=True).stdout


def library_functions(archive):
    # the library's own static functions too: they run inside its calls
    functions = set()
    for line in run("nm", "--defined-only", archive).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "TtWw":
            functions.add(fields[2])
    return functions


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    image, archives = sys.argv[1], sys.argv[2:]
    failures = []
    libraries = set()
    for archive in archives:
        functions = library_functions(archive)
        if not functions:
            failures.append(f"no functions found in {archive}")
        libraries |= functions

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
        if function is None or function in libraries:
            continue
        if below_stack.search(line):
            red_zone.add(function)
        match = call.search(line)
        if (match and match.group(1) in libraries
                and not function.startswith("__wrap_")):
            direct_calls.add(f"{function} -> {match.group(1)}")

    if red_zone:
        failures.append("functions outside the libraries use the red zone: "
            + ", ".join(sorted(red_zone)))
    if direct_calls:
        failures.append("calls into the libraries that bypass the wrappers: "
            + ", ".join(sorted(direct_calls)))
    for failure in failures:
        print(f"check_efi_red_zone: {failure}", file=sys.stderr)
    if failures:
        return 1
    names = ", ".join(archive.rsplit("/", 1)[-1] for archive in archives)
    print(f"check_efi_red_zone: {image}: {names} ({len(libraries)} functions) "
        "entered only through their wrappers; no other code uses the red zone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
