"""The splash checker itself: it accepts a picture laid out by the rules and
rejects one that is not."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "qemu"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "images"))

import check_splash  # noqa: E402
import splash_images  # noqa: E402
from kavroqemu import screen  # noqa: E402

IMAGES = os.path.join(HERE, "..", "..", "src", "system", "boot", "uefi", "images")
LOGO = os.path.join(IMAGES, "splash_logo.txt")
ICONS = os.path.join(IMAGES, "splash_icons.txt")


def picture(width, height, logo_shift=0, icon_change=None):
    """A splash drawn here by the rules, optionally with a mistake."""
    logo = splash_images.picture_pixels(splash_images.Drawing(LOGO))
    icons = splash_images.icon_sheet_pixels(splash_images.Drawing(ICONS))
    (lx, ly, lw, lh), (ix, iy, iw, ih) = check_splash.expected_layout(width, height)
    rows = [bytearray(width * 3) for _ in range(height)]

    def put(x, y, bgr):
        if 0 <= x < width and 0 <= y < height:
            rows[y][3 * x:3 * x + 3] = bytes((bgr[2], bgr[1], bgr[0]))
    for y in range(lh):
        for x in range(lw):
            put(lx + x + logo_shift, ly + y, logo[(y * 10 + x) * 3:(y * 10 + x) * 3 + 3])
    for y in range(ih):
        for x in range(iw):
            offset = ((y + 40) * 308 + x) * 3
            put(ix + x, iy + y, icons[offset:offset + 3])
    if icon_change:
        x, y = icon_change
        rows[iy + y][3 * (ix + x)] ^= 0x40
    return screen.Image(width, height, [bytes(row) for row in rows])


class Checker(unittest.TestCase):
    def check(self, image):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "splash.png")
            screen.write_png(image, path)
            return check_splash.check(path, LOGO, ICONS)

    def test_cases(self):
        cases = [
            ("laid out by the rules", picture(400, 300), True),
            ("a small screen", picture(200, 30), True),
            ("the logo one pixel off", picture(400, 300, logo_shift=1), False),
            ("an icon pixel changed", picture(400, 300, icon_change=(100, 20)), False),
            ("nothing drawn", screen.Image(400, 300, [bytes(1200)] * 300), False),
        ]
        for name, image, accepted in cases:
            with self.subTest(name):
                problem = self.check(image)
                self.assertEqual(problem is None, accepted, problem)

    def test_layout(self):
        self.assertEqual(check_splash.expected_layout(640, 480),
                         ((315, 215, 10, 10), (166, 225, 308, 40)))
        self.assertEqual(check_splash.expected_layout(300, 45),
                         ((145, 0, 10, 10), (0, 10, 300, 40)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
