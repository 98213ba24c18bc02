"""The kernel-arguments record as the test kernel dumps it, checked on its own.

After its checks the test kernel prints the memory it was handed:

    mem 0x<address> <length> <hex bytes>     (at most 4096 bytes a line)
    ...
    mem-end

The first block is the kernel_args record itself. Everything here reads the
record with the offsets of the kernel contract, independently of the C++
headers the loader and the test kernel share: each pointer field must lead
to dumped memory that holds what the field promises.
"""

import re
import struct

RECORD_SIZE = 3732
IMAGE_SIZE = 254
SETTINGS_FILE_SIZE = 52
SYMBOL_SIZE = 24
STACK_SIZE = 0x5000
MESSAGE_MAGIC = 0x6B4D7347
MAX_LINE = 4096

_LINE = re.compile(r"^mem 0x([0-9a-f]+) ([0-9]+) ([0-9a-f]*)\s*$")


class DumpError(Exception):
    pass


class Memory:
    """The dumped blocks, readable by address; consecutive lines join."""

    def __init__(self):
        self.blocks = []    # (start, bytes), in dump order

    def add(self, address, data):
        self.blocks.append((address, data))

    def read(self, address, size):
        """The bytes [address, address + size), or None when not all dumped."""
        out = bytearray()
        at = address
        while len(out) < size:
            for start, data in self.blocks:
                if start <= at < start + len(data):
                    take = min(len(data) - (at - start), size - len(out))
                    out += data[at - start:at - start + take]
                    at += take
                    break
            else:
                return None
        return bytes(out)

    def string(self, address, limit=4096):
        """The NUL-terminated text at address, or None."""
        out = bytearray()
        for offset in range(limit):
            byte = self.read(address + offset, 1)
            if byte is None:
                return None
            if byte == b"\0":
                return out.decode("latin-1")
            out += byte
        return None


def parse_dump(text):
    """The Memory of the dump in a serial log; raises DumpError when the dump
    is missing, unfinished or malformed."""
    memory = Memory()
    finished = False
    for line in text.splitlines():
        line = line.strip()
        if line == "mem-end":
            finished = True
            break
        if not line.startswith("mem "):
            continue
        match = _LINE.match(line)
        if not match:
            raise DumpError("malformed dump line: %.60s" % line)
        address, length, data = int(match.group(1), 16), int(match.group(2)), match.group(3)
        if length > MAX_LINE or len(data) != 2 * length:
            raise DumpError("dump line at %#x: %d bytes announced, %d given"
                            % (address, length, len(data) // 2))
        memory.add(address, bytes.fromhex(data))
    if not finished:
        raise DumpError("no mem-end line")
    if not memory.blocks:
        raise DumpError("nothing dumped")
    return memory


def _u(data, offset, fmt):
    return struct.unpack_from("<" + fmt, data, offset)[0]


def _ranges(record, count_offset, array_offset, limit):
    count = _u(record, count_offset, "I")
    if count > limit:
        return count, None
    return count, [struct.unpack_from("<QQ", record, array_offset + 16 * i)
                   for i in range(count)]


def _check_image(memory, address, problems, what):
    image = memory.read(address, IMAGE_SIZE)
    if image is None:
        problems.append("%s record at %#x not dumped" % (what, address))
        return None
    name = memory.string(_u(image, 8, "Q"))
    if name is None:
        problems.append("%s name not dumped" % what)
    if image[16] != 2:
        problems.append("%s elf_class %d" % (what, image[16]))
    count = _u(image, 41, "I")
    symbols = _u(image, 246, "Q")
    strings, strings_size = _u(image, 33, "Q"), _u(image, 45, "I")
    if count == 0 or memory.read(symbols, count * SYMBOL_SIZE) is None:
        problems.append("%s symbol table not dumped" % (name or what))
    if strings_size == 0 or memory.read(strings, strings_size) is None:
        problems.append("%s string table not dumped" % (name or what))
    return name


def check_record(memory):
    """What is wrong with the record the dump starts with: a list of texts."""
    problems = []
    address, first = memory.blocks[0]
    record = memory.read(address, RECORD_SIZE)
    if record is None:
        return ["the record (%d bytes at %#x) is not dumped" % (RECORD_SIZE, address)]

    if _u(record, 0, "I") != RECORD_SIZE:
        problems.append("record_size %d" % _u(record, 0, "I"))
    if _u(record, 4, "I") != 1:
        problems.append("record_version %d" % _u(record, 4, "I"))

    kernel = _u(record, 8, "Q")
    name = _check_image(memory, kernel, problems, "kernel image")
    if name is not None and name != "kernel_x86_64":
        problems.append("kernel named %r" % name)

    image = _u(record, 16, "Q")
    seen = set()
    while image != 0 and image not in seen:
        seen.add(image)
        _check_image(memory, image, problems, "module image")
        data = memory.read(image, 8)
        image = _u(data, 0, "Q") if data else 0

    for what, count_offset, array_offset in (("physical_memory", 24, 28),
                                             ("physical_allocated", 540, 544)):
        count, ranges = _ranges(record, count_offset, array_offset, 32)
        if ranges is None:
            problems.append("%s count %d" % (what, count))
            continue
        starts = [start for start, _ in ranges]
        if starts != sorted(starts):
            problems.append("%s not sorted" % what)
        if what == "physical_memory" and any(start < 0x100000 for start in starts):
            problems.append("physical_memory below 1 MiB")

    count, ranges = _ranges(record, 1572, 1576, 20)
    if ranges is None:
        problems.append("kernel_args_range_count %d" % count)
    else:
        for start, size in ranges:
            if memory.read(start, size) is None:
                problems.append("kernel_args range %#x + %#x not dumped" % (start, size))

    cpus = _u(record, 1904, "I")
    if not 1 <= cpus <= 64:
        problems.append("cpu_count %d" % cpus)
    for index in range(min(cpus, 64)):
        start, size = struct.unpack_from("<QQ", record, 1908 + 16 * index)
        if size != STACK_SIZE:
            problems.append("stack %d of %#x bytes" % (index, size))
        elif memory.read(start, 16) is None or memory.read(start + size - 16, 16) is None:
            problems.append("stack %d bounds not dumped" % index)

    volume, volume_size = _u(record, 2932, "Q"), _u(record, 2940, "i")
    message = memory.read(volume, volume_size) if volume_size >= 8 else None
    if message is None:
        problems.append("boot volume message not dumped")
    elif _u(message, 0, "I") != MESSAGE_MAGIC or _u(message, 4, "i") != volume_size:
        problems.append("boot volume message header")

    settings = _u(record, 2944, "Q")
    seen = set()
    while settings != 0 and settings not in seen:
        seen.add(settings)
        file = memory.read(settings, SETTINGS_FILE_SIZE)
        if file is None:
            problems.append("settings record at %#x not dumped" % settings)
            break
        if b"\0" not in file[8:40]:
            problems.append("settings name without NUL")
        text, size = _u(file, 40, "Q"), _u(file, 48, "I")
        data = memory.read(text, size + 1)
        if data is None or data[-1:] != b"\0":
            problems.append("settings text of %r" % file[8:40].split(b"\0")[0])
        settings = _u(file, 0, "Q")

    if _u(record, 3024, "H") != 0x3F8:
        problems.append("serial_ports[0] %#x" % _u(record, 3024, "H"))
    return problems


def check_text(text):
    """The problems of the dump in a serial log (a list, empty when fine)."""
    try:
        return check_record(parse_dump(text))
    except DumpError as error:
        return [str(error)]
