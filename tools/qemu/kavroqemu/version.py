"""The project's version: the file VERSION at the top of the source tree,
which the build reads as well."""

import os

# this file is tools/qemu/kavroqemu/version.py
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))


def project_version():
    try:
        with open(os.path.join(REPO, "VERSION")) as source:
            return source.readline().strip() or "unknown"
    except OSError:
        return "unknown"
