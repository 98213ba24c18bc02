"""One disk and one key sequence, booted twice: by OVMF in QEMU up to the
test kernel, whose memory dump shows what it received, and by kavro-emu.
Both must agree on the kernel's name, the modules, the driver settings
texts, the safe-mode text and the boot volume message's fields.

usage: compare_emu.py KAVRO_QEMU LOADER KAVRO_EMU WORKDIR [--cpus N]
       [--partition TYPE:IMAGE[:NAME]]... [--image DISK] -- KEYS...
The disk is LOADER with the partitions, or DISK as it stands (kavro-mkdisk's).
Each KEYS is sent once its menu is up (after "Continue booting" for the
first, else after the text before it in the list, given as TEXT=KEYS).
"""

import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "qemu"))
from kavroqemu import record  # noqa: E402

# the disk identifier: bus and device type and bus data, then what the disk
# itself holds (its size and five sampled check sums), which both machines
# share but for the last sample, taken at an offset that changes from boot
# to boot
DISK_IDENTIFIER_SHARED = slice(11, 79 - 12)


def message_fields(data):
    """{name: [values]} of a flat message."""
    fields = {}
    used = struct.unpack_from("<i", data, 4)[0]
    offset = 28
    while offset < used:
        kind, element_size, count, field_size, header_size = struct.unpack_from(
            "<IiiiH", data, offset)
        name = data[offset + 18:offset + header_size].split(b"\0")[0].decode()
        values, at = [], offset + header_size
        for _ in range(count):
            size = element_size
            if element_size < 0:
                at = (at + 3) & ~3
                size = struct.unpack_from("<i", data, at)[0]
                at += 4
            values.append(data[at:at + size])
            at += size
        fields[name] = (kind, values)
        offset = (offset + field_size + 3) & ~3
    return fields


def kernel_view(memory):
    """What the test kernel was handed, from its dump."""
    base = memory.blocks[0][0]
    rec = memory.read(base, record.RECORD_SIZE)
    u = lambda data, offset, fmt: struct.unpack_from("<" + fmt, data, offset)[0]
    view = {}
    kernel = memory.read(u(rec, 8, "Q"), record.IMAGE_SIZE)
    view["kernel"] = memory.string(u(kernel, 8, "Q"))
    modules, image = [], u(rec, 16, "Q")
    while image:
        data = memory.read(image, record.IMAGE_SIZE)
        modules.append(memory.string(u(data, 8, "Q")))
        image = u(data, 0, "Q")
    view["modules"] = sorted(modules)
    settings, file = {}, u(rec, 2944, "Q")
    while file:
        data = memory.read(file, record.SETTINGS_FILE_SIZE)
        name = data[8:40].split(b"\0")[0].decode()
        settings[name] = memory.read(u(data, 40, "Q"), u(data, 48, "I")).decode("latin-1")
        file = u(data, 0, "Q")
    view["settings"] = settings
    view["safe_mode"] = settings.get("/safemode/")
    message = memory.read(u(rec, 2932, "Q"), u(rec, 2940, "i"))
    view["boot_volume"] = normalized_fields(message_fields(message))
    return view


def normalized_fields(fields):
    out = {}
    for name, (kind, values) in fields.items():
        if name == "disk identifier":
            values = [v[DISK_IDENTIFIER_SHARED] for v in values]
        out[name] = [v.hex() for v in values]
    return out


def emu_view(report):
    view = {"kernel": report["kernel"]["name"],
            "modules": sorted(m["name"] for m in report["modules"])}
    view["settings"] = {f["name"]: f["text"] for f in report["driver_settings"]}
    view["safe_mode"] = report["safe_mode_settings"]
    fields = {}
    for field in report["boot_volume"]["fields"]:
        kind = field["type"]
        values = []
        for value in field["values"]:
            if kind == "BOOL":
                values.append(bytes([1 if value else 0]))
            elif kind == "LONG":
                values.append(struct.pack("<i", value))
            elif kind == "LLNG":
                values.append(struct.pack("<q", value))
            elif kind == "CSTR":
                values.append(value.encode() + b"\0")
            else:
                values.append(bytes.fromhex(value))
        fields[field["name"]] = (kind, values)
    view["boot_volume"] = normalized_fields(fields)
    return view


def main(argv):
    qemu, loader, emu, workdir = argv[1:5]
    rest = argv[5:]
    split = rest.index("--")
    options, steps = rest[:split], rest[split + 1:]
    cpus = "1"
    partitions = []
    image = None
    i = 0
    while i < len(options):
        if options[i] == "--cpus":
            cpus = options[i + 1]
        elif options[i] == "--partition":
            partitions.append(options[i + 1])
        elif options[i] == "--image":
            image = options[i + 1]
        i += 2

    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    if image:
        # a copy of its own: QEMU locks the disk it runs, and other boot
        # tests may boot the same one meanwhile
        shutil.copyfile(image, os.path.join(workdir, "disk.img"))
        image = os.path.join(workdir, "disk.img")
    log = os.path.join(workdir, "serial.log")
    command = [sys.executable, qemu] + (["--image", image] if image else [loader]) + [
        "--batch", "--timeout", "180", "--workdir", workdir, "--log", log, "--smp", cpus,
        "--expect-exit", "16"]
    for partition in partitions:
        command += ["--partition", partition]
    emu_keys = []
    after = "Continue booting"
    for step in steps:
        if "=" in step:
            after, step = step.split("=", 1)
        command += ["--keys-after", after, "--keys", step]
        emu_keys += ["--keys", step]
    if subprocess.run(command, stdin=subprocess.DEVNULL).returncode != 0:
        print("compare_emu: the QEMU boot failed")
        return 1
    with open(log, encoding="latin-1") as f:
        expected = kernel_view(record.parse_dump(f.read()))

    run = subprocess.run([emu, "--json", "--cpus", cpus, os.path.join(workdir, "disk.img")]
                         + emu_keys, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if run.returncode != 0:
        print("compare_emu: kavro-emu ended with %d\n%s%s" % (run.returncode, run.stdout,
                                                              run.stderr))
        return 1
    seen = emu_view(json.loads(run.stdout))

    failed = False
    for key in ("kernel", "modules", "settings", "safe_mode", "boot_volume"):
        if expected[key] != seen[key]:
            failed = True
            print("compare_emu: %s differs\n  test kernel: %r\n  kavro-emu:   %r"
                  % (key, expected[key], seen[key]))
    if not failed:
        print("compare_emu: the test kernel and kavro-emu agree: %s" % json.dumps(seen))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
