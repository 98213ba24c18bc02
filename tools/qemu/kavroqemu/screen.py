"""Screen dumps of the guest's display: QEMU's QMP monitor writes them as PPM
files, which are turned into PNG here. PNG files are also read back, so that
tests can look at the pixels.

Only the standard library is used: PNG is zlib data in chunks.
"""

import json
import os
import socket
import struct
import time
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class ScreenError(Exception):
    pass


class Image:
    """Pixels as rows of bytes, three (red, green, blue) per pixel."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows

    def pixel(self, x, y):
        row = self.rows[y]
        return tuple(row[3 * x:3 * x + 3])

    def crop(self, left, top, width, height):
        rows = [bytes(row[3 * left:3 * (left + width)])
                for row in self.rows[top:top + height]]
        return Image(width, height, rows)


# PPM (binary "P6", as QEMU writes it)

def _ppm_tokens(data, count):
    tokens = []
    i = 0
    while len(tokens) < count:
        while i < len(data) and data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while i < len(data) and data[i:i + 1] != b"\n":
                i += 1
            continue
        start = i
        while i < len(data) and not data[i:i + 1].isspace():
            i += 1
        if start == i:
            raise ScreenError("truncated PPM header")
        tokens.append(data[start:i])
    return tokens, i + 1


def read_ppm(path):
    with open(path, "rb") as source:
        data = source.read()
    tokens, offset = _ppm_tokens(data, 4)
    if tokens[0] != b"P6" or tokens[3] != b"255":
        raise ScreenError("%s: not an 8-bit binary PPM file" % path)
    width, height = int(tokens[1]), int(tokens[2])
    size = width * height * 3
    if len(data) - offset < size:
        raise ScreenError("%s: %d bytes of pixels missing" % (path, size - len(data) + offset))
    stride = width * 3
    rows = [data[offset + y * stride:offset + (y + 1) * stride] for y in range(height)]
    return Image(width, height, rows)


# PNG

def _chunk(kind, payload):
    return (struct.pack(">I", len(payload)) + kind + payload
            + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))


def png_bytes(image):
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    raw = b"".join(b"\0" + bytes(row) for row in image.rows)
    return (PNG_SIGNATURE + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(raw, 9)) + _chunk(b"IEND", b""))


def write_png(image, path):
    with open(path, "wb") as out:
        out.write(png_bytes(image))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """An 8-bit RGB or RGBA PNG without interlacing (what screen dumps are)."""
    with open(path, "rb") as source:
        data = source.read()
    if not data.startswith(PNG_SIGNATURE):
        raise ScreenError("%s: not a PNG file" % path)
    offset = len(PNG_SIGNATURE)
    header = None
    compressed = b""
    while offset + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        payload = data[offset + 8:offset + 8 + length]
        if len(payload) != length:
            raise ScreenError("%s: truncated chunk" % path)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", payload)
        elif kind == b"IDAT":
            compressed += payload
        elif kind == b"IEND":
            break
        offset += 12 + length
    if header is None:
        raise ScreenError("%s: no header" % path)
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ScreenError("%s: only 8-bit RGB(A) PNG files without interlacing" % path)
    raw = zlib.decompress(compressed)
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise ScreenError("%s: pixel data has the wrong size" % path)
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride if kind != 0 else 0):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, upper_left)) & 0xFF
            else:
                raise ScreenError("%s: unknown filter %d" % (path, kind))
        previous = line
        if channels == 4:
            line = bytearray(b for i, b in enumerate(line) if i % 4 != 3)
        rows.append(bytes(line))
    return Image(width, height, rows)


# the monitor

class Monitor:
    """QEMU's QMP monitor on a Unix socket."""

    def __init__(self, path):
        self.path = path
        self._socket = None
        self._buffer = b""

    def _connect(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(self.path)
                break
            except OSError:
                sock.close()
                if time.monotonic() > deadline:
                    raise ScreenError("no QMP monitor at %s" % self.path)
                time.sleep(0.05)
        sock.settimeout(timeout)
        self._socket = sock
        self._read_message()            # the greeting
        self.command("qmp_capabilities")

    def _read_message(self):
        while b"\n" not in self._buffer:
            try:
                data = self._socket.recv(65536)
            except OSError as error:
                raise ScreenError("QMP monitor: %s" % error)
            if not data:
                raise ScreenError("QMP monitor closed")
            self._buffer += data
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line.decode())

    def command(self, name, **arguments):
        if self._socket is None:
            self._connect()
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        self._socket.sendall(json.dumps(request).encode() + b"\n")
        while True:
            message = self._read_message()
            if "return" in message:
                return message["return"]
            if "error" in message:
                raise ScreenError("QMP %s: %s" % (name, message["error"].get("desc")))

    def close(self):
        if self._socket is not None:
            self._socket.close()
            self._socket = None


def dump(monitor, path):
    """Writes the display to path: a PNG file, or the PPM itself for .ppm."""
    if path.lower().endswith(".ppm"):
        monitor.command("screendump", filename=os.path.abspath(path))
        return
    ppm = os.path.abspath(path) + ".ppm"
    try:
        monitor.command("screendump", filename=ppm)
        write_png(read_ppm(ppm), path)
    finally:
        if os.path.exists(ppm):
            os.remove(ppm)
