"""Checks a picture of the boot splash against the layout the loader follows
for that screen size: the whole screen black, the logo 10 x 10 centered
horizontally with its top at (height - 50) / 2, the bright strip of the
icons 308 x 40 right below it, centered too, both cut where the screen
ends. The expected pixels come from the drawings.

usage: check_splash.py PICTURE(.png|.ppm) LOGO.txt ICONS.txt
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "qemu"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "images"))

from kavroqemu import screen  # noqa: E402
import splash_images  # noqa: E402

LOGO = (10, 10)
ICONS = (308, 80)
STRIP_ROWS = 40


def expected_layout(width, height):
    """(left, top, width, height) of the logo and of the icon strip."""
    logo_w, logo_h = min(width, LOGO[0]), min(height, LOGO[1])
    logo_left = (width - logo_w) * 50 // 100
    logo_top = (height - 50) * 50 // 100 if height > 49 else 0
    icons_w, icons_h = min(width, ICONS[0]), min(height, STRIP_ROWS)
    icons_left = (width - icons_w) * 50 // 100
    icons_top = logo_top + LOGO[1]
    return ((logo_left, logo_top, logo_w, logo_h),
            (icons_left, icons_top, icons_w, icons_h))


def _rgb(bgr_image, image_width, x, y):
    offset = (y * image_width + x) * 3
    blue, green, red = bgr_image[offset:offset + 3]
    return (red, green, blue)


def check(picture, logo_drawing, icons_drawing):
    image = (screen.read_ppm(picture) if picture.lower().endswith(".ppm")
             else screen.read_png(picture))
    logo = splash_images.picture_pixels(splash_images.Drawing(logo_drawing))
    icons = splash_images.icon_sheet_pixels(splash_images.Drawing(icons_drawing))
    (lx, ly, lw, lh), (ix, iy, iw, ih) = expected_layout(image.width, image.height)

    wrong = []
    for y in range(image.height):
        row = image.rows[y]
        for x in range(image.width):
            if lx <= x < lx + lw and ly <= y < ly + lh:
                expected = _rgb(logo, LOGO[0], x - lx, y - ly)
            elif ix <= x < ix + iw and iy <= y < iy + ih:
                expected = _rgb(icons, ICONS[0], x - ix, y - iy + STRIP_ROWS)
            else:
                expected = (0, 0, 0)
            if tuple(row[3 * x:3 * x + 3]) != expected:
                wrong.append((x, y))
    summary = describe(picture)
    if wrong:
        return "%s: %d pixels differ, the first at %s" % (summary, len(wrong), wrong[:3])
    return None


def describe(picture):
    image = (screen.read_ppm(picture) if picture.lower().endswith(".ppm")
             else screen.read_png(picture))
    (lx, ly, _, _), (ix, iy, _, _) = expected_layout(image.width, image.height)
    return "%dx%d, logo at (%d, %d), icons at (%d, %d)" % (
        image.width, image.height, lx, ly, ix, iy)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        problem = check(*argv)
        if problem is None:
            print("%s: the splash as laid out: %s" % (argv[0], describe(argv[0])))
            return 0
    except (OSError, screen.ScreenError, splash_images.DrawingError) as error:
        problem = str(error)
    print("%s: %s" % (argv[0], problem))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
