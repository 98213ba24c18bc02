"""The serial stream as text: escape sequences removed, searchable.

The firmware's terminal driver draws its screen with ANSI escape sequences
(cursor positioning, colours, clearing). Texts are matched against a cleaned
copy of the stream: control sequences are dropped, carriage returns and NUL
bytes too, and a cursor move or a screen clear becomes a line break so that
texts drawn at different places do not run together.
"""

import re

# Lines that OVMF's boot manager prints on the serial console for each boot
# option it tries, for example
#   BdsDxe: loading Boot0001 "UEFI QEMU HARDDISK QM00001 " from PciRoot(...)
#   BdsDxe: starting Boot0001 "UEFI QEMU HARDDISK QM00001 " from PciRoot(...)
#   BdsDxe: failed to start Boot0001 "..." from ...: Load Error
# When a started application returns success the boot manager goes straight
# on to the next option (another disk, or its own setup application), which
# prints the next "loading" line.
BOOT_MANAGER = re.compile(r"BdsDxe: (loading|starting|failed to load|failed to start) "
                          r"(Boot[0-9A-Fa-f]{4})[^\n]*")


class Cleaner:
    """Turns raw serial bytes into text, one chunk at a time."""

    def __init__(self):
        self._pending = b""

    def feed(self, data):
        data = self._pending + data
        self._pending = b""
        out = []
        i = 0
        n = len(data)
        while i < n:
            byte = data[i]
            if byte == 0x1B:
                end = _sequence_end(data, i)
                if end is None:
                    self._pending = data[i:]
                    break
                final = data[end - 1]
                if data[i + 1:i + 2] == b"[" and final in b"HfJ":
                    out.append("\n")
                i = end
                continue
            if byte not in (0x00, 0x0D):
                out.append(chr(byte))
            i += 1
        return "".join(out)


def _sequence_end(data, start):
    """Index after the escape sequence at `start`, None when incomplete."""
    if start + 1 >= len(data):
        return None
    if data[start + 1] != 0x5B:  # ESC and one character
        return start + 2
    i = start + 2
    while i < len(data):
        if 0x40 <= data[i] <= 0x7E:
            return i + 1
        if not 0x20 <= data[i] <= 0x3F:
            return i  # broken sequence: drop what was read
        i += 1
    return None


class Console:
    """The cleaned serial text seen so far, with searches from a position."""

    def __init__(self):
        self.text = ""
        self._cleaner = Cleaner()

    def feed(self, data):
        chunk = self._cleaner.feed(data)
        self.text += chunk
        return chunk

    def find(self, needle, start=0):
        """Position just after the first `needle` at or after `start`, or None."""
        at = self.text.find(needle, start)
        return None if at < 0 else at + len(needle)

    def boot_manager_events(self, start=0):
        """(kind, option, line, position of the line, whether the line is complete)
        for each boot manager line."""
        for match in BOOT_MANAGER.finditer(self.text, start):
            complete = match.end() < len(self.text)
            yield match.group(1), match.group(2), match.group(0), match.start(), complete


def returned_to_firmware(console, after):
    """Where the loader handed control back to the firmware.

    The loader counts as started at the first "starting" line of the boot
    manager; it has returned when the boot manager prints another line after
    that one that begins at or after position `after` (the end of the last
    expected text).
    Gives (status, line) with status "ok" for a plain return and "error" when
    the firmware reports that the application failed, or None.
    """
    started = None
    for kind, option, line, at, complete in console.boot_manager_events():
        if started is None:
            if kind == "starting":
                started = option
            continue
        if at < after:
            continue
        if kind == "failed to start" and option == started:
            # the status comes at the end of the line
            return ("error", line) if complete else None
        return "ok", line
    return None
