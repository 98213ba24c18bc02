"""Checks screen dumps of the boot menu: PNG files of the whole display
with text drawn on it (more than a blank screen).

usage: check_screen.py PNG...
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "qemu"))

from kavroqemu import screen  # noqa: E402


def check(path):
    image = screen.read_png(path)
    if image.width < 640 or image.height < 480:
        return "%dx%d is smaller than any display" % (image.width, image.height)
    colours = set()
    for row in image.rows[::4]:
        for x in range(0, image.width * 3, 12):
            colours.add(bytes(row[x:x + 3]))
    if len(colours) < 3:
        return "only %d colours: nothing drawn" % len(colours)
    if not any(min(c) >= 0xC0 for c in colours):
        return "no white text"
    return None


def main(paths):
    failed = False
    for path in paths:
        try:
            problem = check(path)
        except (OSError, screen.ScreenError) as error:
            problem = str(error)
        print("%s: %s" % (path, problem or "ok"))
        failed |= problem is not None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
