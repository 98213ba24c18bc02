"""GPT disk images with an EFI system partition, made with sgdisk and mtools.

The EFI system partition is formatted as FAT32 in a file of its own
(mkfs.fat), filled with mtools and then copied into the disk image at its
partition's offset; extra partitions are raw images copied the same way.
Nothing is mounted, so no extra rights are needed.
"""

import os
import shutil
import subprocess

SECTOR = 512
ALIGN = 2048                    # partitions start on 1 MiB boundaries
MIB = 1024 * 1024
MIN_ESP_MIB = 64                # FAT32 needs at least 65525 clusters
GPT_TAIL = 34                   # backup table and header at the end of the disk

# tool -> Debian package
TOOLS = {
    "sgdisk": "gdisk",
    "mkfs.fat": "dosfstools",
    "mcopy": "mtools",
    "mmd": "mtools",
    "dd": "coreutils",
}


class DiskError(Exception):
    pass


def missing_tools():
    return ["%s (package %s)" % (tool, package)
            for tool, package in TOOLS.items() if shutil.which(tool) is None]


def _run(command, env=None):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, universal_newlines=True)
    if result.returncode != 0:
        raise DiskError("%s failed (status %d): %s" % (
            " ".join(command), result.returncode, result.stdout.strip()))
    return result.stdout


class EspFile:
    """A host file or directory and where it goes on the EFI system partition."""

    def __init__(self, source, dest):
        self.source = source
        self.dest = dest

    @staticmethod
    def parse(arg):
        """SRC or SRC:/DEST. DEST is the file or directory that SRC becomes; for a
        file, a DEST ending in '/' is the directory to put it in. Without DEST,
        SRC goes to the root under its own name."""
        source, dest = arg, None
        colon = arg.rfind(":")
        if colon > 0 and arg[colon + 1:].startswith("/"):
            source, dest = arg[:colon], arg[colon + 1:]
        if not os.path.exists(source):
            raise DiskError("no such file for the EFI system partition: %s" % source)
        name = os.path.basename(os.path.normpath(source))
        if dest is None:
            dest = "/" + name
        elif dest.endswith("/") and not os.path.isdir(source):
            dest += name
        return EspFile(source, dest.rstrip("/") or "/")


class Partition:
    """A raw partition image with a GPT type (sgdisk code or GUID) and a name."""

    def __init__(self, type_code, image, name=None):
        self.type_code = type_code
        self.image = image
        self.name = name

    @staticmethod
    def parse(arg):
        """TYPE:IMAGE or TYPE:IMAGE:NAME."""
        type_code, sep, rest = arg.partition(":")
        if not sep or not type_code or not rest:
            raise DiskError("partition %r: expected TYPE:IMAGE[:NAME]" % arg)
        image, name = rest, None
        if not os.path.exists(rest) and ":" in rest:
            image, name = rest.rsplit(":", 1)
        if not os.path.isfile(image):
            raise DiskError("partition %r: no such image file %s" % (arg, image))
        return Partition(type_code, image, name)


def _tree_size(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    total = 0
    for root, _, files in os.walk(path):
        total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
    return total


def _sectors(size):
    return (size + SECTOR - 1) // SECTOR


def _aligned(sector):
    return (sector + ALIGN - 1) // ALIGN * ALIGN


def make_esp(path, loader, files, size_mib=None, label="KAVRO ESP", small=False):
    """A FAT32 image holding EFI/BOOT/BOOTX64.EFI and the extra files; with
    small, a FAT12 or FAT16 image only as large as they need (the boot image
    of a live medium)."""
    content = _tree_size(loader) + sum(_tree_size(f.source) for f in files)
    if small:
        # room for the FAT, the directories and cluster slack
        size = (content * 9 // 8 + 512 * 1024 + 65535) // 65536 * 65536
        with open(path, "wb") as image:
            image.truncate(size)
        _run(["mkfs.fat", "-n", label, path])
    else:
        needed = (content * 5 // 4) // MIB + 16
        size_mib = max(size_mib or MIN_ESP_MIB, needed, MIN_ESP_MIB)
        with open(path, "wb") as image:
            image.truncate(size_mib * MIB)
        _run(["mkfs.fat", "-F", "32", "-n", label, path])

    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC=os.devnull)
    made = set()            # in capitals: FAT names ignore case ("efi" is "EFI")

    def make_dirs(directory):
        parts = [p for p in directory.split("/") if p]
        for depth in range(1, len(parts) + 1):
            sub = "/" + "/".join(parts[:depth])
            if sub.upper() not in made:
                _run(["mmd", "-i", path, "::" + sub], env)
                made.add(sub.upper())

    for item in files:
        if os.path.isdir(item.source):
            make_dirs(item.dest)
            for entry in sorted(os.listdir(item.source)):
                _run(["mcopy", "-s", "-o", "-i", path, os.path.join(item.source, entry),
                      "::" + item.dest.rstrip("/") + "/"], env)
            for root, _, _ in os.walk(item.source):
                relative = os.path.relpath(root, item.source)
                made.add(os.path.normpath(os.path.join(item.dest, relative)).upper())
        else:
            make_dirs(os.path.dirname(item.dest))
            _run(["mcopy", "-o", "-i", path, item.source, "::" + item.dest], env)
    # last, so that no extra file replaces it
    make_dirs("/EFI/BOOT")
    _run(["mcopy", "-o", "-i", path, loader, "::/EFI/BOOT/BOOTX64.EFI"], env)
    return path


def _copy_into(image, disk, first_sector):
    _run(["dd", "if=" + image, "of=" + disk, "bs=1M", "oflag=seek_bytes",
          "seek=%d" % (first_sector * SECTOR), "conv=notrunc,sparse", "status=none"])


def plan_disk(esp_image, partitions):
    """Where make_disk puts everything: (image, type, name, first sector, last
    sector) for each partition, the EFI system partition first, and the
    disk's size in sectors."""
    layout = []
    sector = ALIGN
    for image, type_code, name in [(esp_image, "ef00", "EFI system partition")] + \
            [(p.image, p.type_code, p.name) for p in partitions]:
        count = max(_sectors(os.path.getsize(image)), 1)
        layout.append((image, type_code, name, sector, sector + count - 1))
        sector = _aligned(sector + count)
    return layout, sector + GPT_TAIL


def make_disk(path, esp_image, partitions):
    """A GPT disk: partition 1 the EFI system partition, then `partitions`."""
    layout, sectors = plan_disk(esp_image, partitions)
    with open(path, "wb") as disk:
        disk.truncate(sectors * SECTOR)

    command = ["sgdisk", "--clear"]
    for number, (_, type_code, name, first, last) in enumerate(layout, 1):
        command += ["--new=%d:%d:%d" % (number, first, last),
                    "--typecode=%d:%s" % (number, type_code)]
        if name:
            command += ["--change-name=%d:%s" % (number, name)]
    _run(command + [path])
    for image, _, _, first, _ in layout:
        _copy_into(image, path, first)
    return path


class ReadErrors:
    """Sectors of a disk whose reads fail, given as START:COUNT.

    START is a sector number, or pN or pN+OFFSET: sector OFFSET of partition N
    of the disk kavro-qemu builds (1 is the EFI system partition). COUNT is a
    number of sectors, or "all" for the rest of the partition (of the disk,
    with a sector number). QEMU's blkdebug driver fails every read that
    touches one of them with EIO; it takes one rule per sector, hence the
    limit.
    """

    MAX_SECTORS = 1 << 18

    def __init__(self, start, count, partition=None):
        self.start = start
        self.count = count          # None: all
        self.partition = partition

    @staticmethod
    def parse(arg):
        start, sep, count = arg.partition(":")
        partition = None
        try:
            if start.startswith("p"):
                number, _, offset = start[1:].partition("+")
                partition = int(number)
                start = int(offset) if offset else 0
                if partition < 1:
                    raise ValueError
            else:
                start = int(start)
            count = None if count == "all" else int(count)
        except ValueError:
            sep = None
        if not sep or start < 0 or (count is not None and count < 1):
            raise DiskError("read errors %r: expected START:COUNT, START a sector or "
                            "pN[+OFFSET], COUNT sectors or all" % arg)
        return ReadErrors(start, count, partition)

    def resolve(self, partitions, disk_sectors):
        """The first sector and the number of sectors on the disk. partitions:
        (first, last) sector of each partition by number, None when the
        layout is not known."""
        first, end = self.start, disk_sectors
        if self.partition is not None:
            if partitions is None:
                raise DiskError("read errors in partition %d: only on a disk that "
                                "kavro-qemu builds" % self.partition)
            if self.partition > len(partitions):
                raise DiskError("read errors in partition %d: the disk has %d" % (
                    self.partition, len(partitions)))
            base, last = partitions[self.partition - 1]
            first, end = base + self.start, last + 1
        count = end - first if self.count is None else self.count
        if first >= end or first + count > end:
            raise DiskError("read errors at sectors %d..%d: beyond the %s's end" % (
                first, first + count - 1,
                "partition" if self.partition is not None else "disk"))
        if count > self.MAX_SECTORS:
            raise DiskError("read errors: at most %d sectors (asked for %d)" % (
                self.MAX_SECTORS, count))
        return first, count


def write_blkdebug_config(path, ranges):
    """A blkdebug configuration failing reads of the sectors in ranges
    ((first, count) pairs): a rule per sector, armed by every read."""
    sectors = sorted(set(sector for first, count in ranges
                         for sector in range(first, first + count)))
    with open(path, "w") as out:
        for sector in sectors:
            out.write('[inject-error]\nevent = "read_aio"\niotype = "read"\n'
                      'errno = "5"\nsector = "%d"\n\n' % sector)
    return path
