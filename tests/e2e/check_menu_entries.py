"""Runs a kavro-qemu command, then counts the entries of the last "Select
Boot Volume" menu its serial log shows.

usage: check_menu_entries.py LOG ENTRY=COUNT... -- KAVRO-QEMU ARGS...
An ENTRY is the start of a menu line (after its leading space); the run
fails when the command fails, the menu never appeared or a count differs.
"""

import re
import subprocess
import sys

TITLE = "Select Boot Volume"
END = "Return to main menu"


def menu_lines(text):
    # every escape sequence (cursor moves, colours) ends a piece of text
    plain = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "\n", text)
    start = plain.rfind(TITLE)
    if start < 0:
        return None
    end = plain.find(END, start)
    if end < 0:
        return None
    return [line.strip() for line in plain[start + len(TITLE):end].splitlines()
            if line.strip()]


def main(argv):
    if "--" not in argv:
        sys.stderr.write(__doc__)
        return 2
    split = argv.index("--")
    log, wanted, command = argv[0], argv[1:split], argv[split + 1:]
    if subprocess.run(command).returncode != 0:
        return 1
    with open(log, errors="replace") as source:
        lines = menu_lines(source.read())
    if lines is None:
        print("check_menu_entries: no %r menu in %s" % (TITLE, log))
        return 1
    failed = False
    for item in wanted:
        entry, _, count = item.rpartition("=")
        found = sum(1 for line in lines if line.startswith(entry))
        print("check_menu_entries: %r: %d (expected %s)" % (entry, found, count))
        failed |= found != int(count)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
