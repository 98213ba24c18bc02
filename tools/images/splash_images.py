#!/usr/bin/env python3
"""The boot splash's images, from their drawings to the loader's data.

The drawings (src/system/boot/uefi/images/*.txt) are text: a size, a palette
of one-character colours and the pixels row by row. This script turns them
into the pixel layout the loader blits (three bytes per pixel, blue, green,
red, row by row), compresses that with zlib and writes C++ source with the
two streams. The build runs it; tests use it to know the expected pixels.

usage: splash_images.py LOGO.txt ICONS.txt OUTPUT.cpp
       splash_images.py --raw LOGO.txt ICONS.txt DIRECTORY
         (the uncompressed images as logo.raw and icons.raw)
"""

import os
import sys
import zlib


class DrawingError(Exception):
    pass


class Drawing:
    def __init__(self, path):
        self.path = path
        self.width = self.height = None
        self.scale = 1
        self.cell = None
        self.dim = 100
        self.palette = {}
        self.pixels = []            # rows of the single picture
        self.icons = []             # (name, rows) of an icon sheet
        self._read()

    def _fail(self, number, message):
        raise DrawingError("%s:%d: %s" % (self.path, number, message))

    def _read(self):
        rows = None
        with open(self.path) as source:
            lines = source.read().splitlines()
        for number, line in enumerate(lines, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            words = text.split()
            keyword = words[0]
            if keyword == "size":
                self.width, self.height = int(words[1]), int(words[2])
            elif keyword == "scale":
                self.scale = int(words[1])
            elif keyword == "cell":
                self.cell = (int(words[1]), int(words[2]))
            elif keyword == "dim":
                self.dim = int(words[1])
            elif keyword == "colour":
                if len(words[1]) != 1 or len(words[2]) != 6:
                    self._fail(number, "colour wants a character and RRGGBB")
                self.palette[words[1]] = tuple(int(words[2][i:i + 2], 16)
                                               for i in (0, 2, 4))
            elif keyword == "pixels":
                rows = self.pixels
            elif keyword == "icon":
                rows = []
                self.icons.append((words[1], rows))
            elif rows is not None:
                if len(text) != self.width:
                    self._fail(number, "%d pixels in a row of %d" % (len(text), self.width))
                unknown = set(text) - set(self.palette)
                if unknown:
                    self._fail(number, "colours not in the palette: %s"
                               % "".join(sorted(unknown)))
                rows.append(text)
            else:
                self._fail(number, "unknown line")
        for name, icon in [("the picture", self.pixels)] + self.icons:
            if icon and len(icon) != self.height:
                raise DrawingError("%s: %s has %d rows, not %d"
                                   % (self.path, name, len(icon), self.height))


def _pixel(colour, percent=100):
    red, green, blue = (c * percent // 100 for c in colour)
    return bytes((blue, green, red))


def picture_pixels(drawing):
    """The picture as blue-green-red bytes."""
    return b"".join(_pixel(drawing.palette[c]) for row in drawing.pixels for c in row)


def icon_sheet_pixels(drawing):
    """Every icon, scaled and centered in its cell, dimmed in a first strip
    and bright in a second."""
    cell_width, cell_height = drawing.cell
    size_x, size_y = drawing.width * drawing.scale, drawing.height * drawing.scale
    if size_x > cell_width or size_y > cell_height:
        raise DrawingError("%s: icons are larger than their cells" % drawing.path)
    left, top = (cell_width - size_x) // 2, (cell_height - size_y) // 2
    width = cell_width * len(drawing.icons)
    black = drawing.palette.get(".", (0, 0, 0))

    def strip(percent):
        out = bytearray()
        for y in range(cell_height):
            for _, icon in drawing.icons:
                for x in range(cell_width):
                    ix, iy = x - left, y - top
                    if 0 <= ix < size_x and 0 <= iy < size_y:
                        colour = drawing.palette[icon[iy // drawing.scale][ix // drawing.scale]]
                    else:
                        colour = black
                    out += _pixel(colour, percent)
        return bytes(out)

    sheet = strip(drawing.dim) + strip(100)
    assert len(sheet) == width * cell_height * 2 * 3
    return sheet


def _array(name, data):
    lines = ["const uint8 %s[] = {" % name]
    for i in range(0, len(data), 16):
        lines.append("\t" + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    lines.append("const size_t %sSize = sizeof(%s);" % (name, name))
    return "\n".join(lines) + "\n"


def source(logo, icons):
    return ("// Made by tools/images/splash_images.py from the drawings in\n"
            "// src/system/boot/uefi/images; edit those, not this.\n"
            "#include \"splash_images.h\"\n\n"
            + _array("kSplashLogo24BitCompressedImage", zlib.compress(logo, 9)) + "\n"
            + _array("kSplashIcons24BitCompressedImage", zlib.compress(icons, 9)))


def _write_if_changed(path, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    try:
        with open(path, "rb" if mode == "wb" else "r") as old:
            if old.read() == data:
                return
    except OSError:
        pass
    with open(path, mode) as out:
        out.write(data)


def main(argv):
    raw = argv[:1] == ["--raw"]
    if raw:
        argv = argv[1:]
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        logo = picture_pixels(Drawing(argv[0]))
        icons = icon_sheet_pixels(Drawing(argv[1]))
    except (OSError, DrawingError, ValueError, IndexError) as error:
        sys.stderr.write("splash_images.py: %s\n" % error)
        return 1
    if raw:
        os.makedirs(argv[2], exist_ok=True)
        _write_if_changed(os.path.join(argv[2], "logo.raw"), logo)
        _write_if_changed(os.path.join(argv[2], "icons.raw"), icons)
    else:
        os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
        _write_if_changed(argv[2], source(logo, icons))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
