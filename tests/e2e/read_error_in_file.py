"""Runs kavro-qemu with reads of one file's data failing: finds where a
piece of FILE lies in the volume image IMAGE and makes the reads of those
sectors of partition N fail.

usage: read_error_in_file.py IMAGE FILE N -- KAVRO-QEMU ARGS...

The piece is the file's second 4 KiB (past the headers a loader reads
first); it must occur once in the image."""

import os
import subprocess
import sys

PIECE_OFFSET = 4096
PIECE_SIZE = 4096
SECTOR = 512


def sector_of_piece(image, path):
    with open(path, "rb") as f:
        f.seek(PIECE_OFFSET)
        piece = f.read(PIECE_SIZE)
    if len(piece) != PIECE_SIZE:
        raise SystemExit("read_error_in_file.py: %s is too small" % path)
    with open(image, "rb") as f:
        data = f.read()
    where = data.find(piece)
    if where < 0 or data.find(piece, where + 1) >= 0:
        raise SystemExit("read_error_in_file.py: the piece of %s is not in %s once"
                         % (path, image))
    if where % SECTOR != 0:
        raise SystemExit("read_error_in_file.py: the piece is not sector aligned")
    return where // SECTOR


def main(argv):
    if len(argv) < 5 or argv[3] != "--":
        raise SystemExit(__doc__)
    image, path, partition = argv[0], argv[1], argv[2]
    runner = argv[4:]
    sector = sector_of_piece(image, path)
    errors = "p%s+%d:%d" % (partition, sector, PIECE_SIZE // SECTOR)
    sys.stdout.write("read_error_in_file.py: failing reads of %s\n" % errors)
    sys.stdout.flush()
    return subprocess.call(runner + ["--inject-read-errors", errors])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
