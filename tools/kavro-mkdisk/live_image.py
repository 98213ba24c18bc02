"""The live image of kavro-mkdisk --iso: one file that boots as a CD-ROM and,
written to a USB stick, as a disk.

Layout (2048-byte ISO blocks, 512-byte disk sectors):
  byte 0        protective MBR and GPT (the ISO's system area is free for it)
  block 16 on   the ISO 9660 volume descriptors, the El Torito boot catalogue
                and the directories (made by xorriso)
  byte 327680   the system tree as a gzip-compressed tar archive, the file
                /kavro.tgz of the ISO; the loader reads it there on a CD-ROM,
                where it mounts the whole medium
  behind it     the El Torito UEFI boot image /efiboot.img, a small FAT volume
                holding the loader as EFI/BOOT/BOOTX64.EFI
The GPT gives the stick two partitions: 1, the EFI system partition, is the
boot image; 2, of Kavro's type, starts at the archive, which the loader mounts
there as it does any boot partition of a disk.
"""

import gzip
import io
import os
import re
import stat
import subprocess
import tarfile

ISO_BLOCK = 2048
SECTOR = 512
# where the loader looks for the archive when it mounts a medium as a whole:
# byte 0 is the partition table's
ARCHIVE_OFFSET = 327680
ARCHIVE_LBA = ARCHIVE_OFFSET // ISO_BLOCK
# the loader inflates the archive into one region of this size
MAX_INFLATED = 8 * 1024 * 1024
# the loader reads only the tar header's 100-byte name field; a name that
# fills it has no end it could find
MAX_NAME = 99
MAX_LINK = 100
ARCHIVE_NAME = "kavro.tgz"
BOOT_IMAGE_NAME = "efiboot.img"
# hidden filler that moves the archive to its block
PAD_NAME = "pad"
# the backup GPT behind the ISO volume
GPT_TAIL_BYTES = 64 * 1024

TOOLS = {"xorriso": "xorriso", "sgdisk": "gdisk"}


class LiveImageError(Exception):
    pass


def _run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, universal_newlines=True)
    if result.returncode != 0:
        lines = result.stdout.strip().splitlines()
        raise LiveImageError("%s failed: %s" % (os.path.basename(command[0]),
                                                lines[-1] if lines else
                                                "status %d" % result.returncode))
    return result.stdout


def _entries(tree):
    """(archive name, host path) of every entry below tree, parents first."""
    for root, dirs, files in os.walk(tree):
        dirs.sort()
        relative = os.path.relpath(root, tree)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        if prefix:
            yield prefix, root
        for name in sorted(files + [d for d in dirs if os.path.islink(
                os.path.join(root, d))]):
            yield prefix + name, os.path.join(root, name)
        # links to directories are entries, not trees to walk
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(root, d))]


def make_archive(tree, path):
    """Writes tree as the gzip-compressed ustar archive the loader reads;
    answers the inflated size."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, host in _entries(tree):
            if len(name.encode()) > MAX_NAME:
                raise LiveImageError("%s: a name in the archive has at most %d bytes"
                                     % (name, MAX_NAME))
            info = os.lstat(host)
            entry = tarfile.TarInfo(name)
            entry.mode = stat.S_IMODE(info.st_mode)
            entry.mtime = int(info.st_mtime)
            if stat.S_ISLNK(info.st_mode):
                entry.type = tarfile.SYMTYPE
                entry.linkname = os.readlink(host)
                if len(entry.linkname.encode()) > MAX_LINK:
                    raise LiveImageError("%s: a link target in the archive has at most "
                                         "%d bytes" % (name, MAX_LINK))
                archive.addfile(entry)
            elif stat.S_ISDIR(info.st_mode):
                entry.type = tarfile.DIRTYPE
                archive.addfile(entry)
            elif stat.S_ISREG(info.st_mode):
                # hard links are stored as files: the loader takes no others
                entry.size = info.st_size
                with open(host, "rb") as content:
                    archive.addfile(entry, content)
            else:
                raise LiveImageError("%s: only files, directories and symbolic links "
                                     "go into the archive" % host)
    inflated = data.getvalue()
    if len(inflated) > MAX_INFLATED:
        raise LiveImageError("the system tree makes a %d-byte archive; the loader "
                             "inflates at most %d bytes" % (len(inflated), MAX_INFLATED))
    with open(path, "wb") as out:
        # no name, time 0: the same tree gives the same image
        out.write(gzip.compress(inflated, compresslevel=9, mtime=0))
    return len(inflated)


def _file_blocks(iso):
    """ISO path -> (first block, byte size) of its files' data."""
    output = _run(["xorriso", "-abort_on", "FATAL", "-indev", iso, "-find", "/",
                   "-type", "f", "-exec", "report_lba", "--"])
    files = {}
    for line in output.splitlines():
        # File data lba:  0 ,      160 ,       77 ,     157696 , '/kavro.tgz'
        match = re.match(r"File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,"
                         r"\s*'(.*)'$", line)
        if match:
            files[match.group(4)] = (int(match.group(1)), int(match.group(3)))
    return files


def _xorriso(iso, content, label):
    if os.path.exists(iso):
        os.remove(iso)
    volume_id = re.sub(r"[^A-Z0-9_]", "_", label.upper())
    command = ["xorriso", "-abort_on", "FATAL", "-report_about", "FAILURE",
               "-outdev", iso, "-volid", volume_id, "-joliet", "on"]
    for name in (PAD_NAME, ARCHIVE_NAME, BOOT_IMAGE_NAME):
        command += ["-map", os.path.join(content, name), "/" + name]
    # the filler's data is written, its name is in no directory; higher sort
    # weights come first, boot image last
    command += ["-hide", "on", "/" + PAD_NAME, "--",
                "-find", "/" + PAD_NAME, "-exec", "sort_weight", "200", "--",
                "-find", "/" + ARCHIVE_NAME, "-exec", "sort_weight", "100", "--",
                "-boot_image", "any", "efi_path=/" + BOOT_IMAGE_NAME, "-commit"]
    _run(command)


def make_iso(iso, archive, boot_image, label, work):
    """Writes the hybrid image; answers the GPT's partitions as
    (type, name, first sector, last sector)."""
    missing = ["%s (%s)" % (tool, package) for tool, package in TOOLS.items()
               if not _which(tool)]
    if missing:
        raise LiveImageError("missing tools: %s; run tools/setup/install-deps"
                             % ", ".join(missing))
    content = os.path.join(work, "iso")
    os.makedirs(content)
    os.link(archive, os.path.join(content, ARCHIVE_NAME))
    os.link(boot_image, os.path.join(content, BOOT_IMAGE_NAME))
    pad = os.path.join(content, PAD_NAME)

    # The archive's block depends on the directories xorriso writes before
    # it: measure it without filler, then fill the gap (the filler's own
    # directory record is hidden and takes no room).
    pad_blocks = 0
    for _ in range(3):
        with open(pad, "wb") as out:
            out.truncate(pad_blocks * ISO_BLOCK)
        _xorriso(iso, content, label)
        files = _file_blocks(iso)
        if "/" + ARCHIVE_NAME not in files or "/" + BOOT_IMAGE_NAME not in files:
            raise LiveImageError("xorriso left %s or %s out of the image"
                                 % (ARCHIVE_NAME, BOOT_IMAGE_NAME))
        first = files["/" + ARCHIVE_NAME][0]
        if first == ARCHIVE_LBA:
            break
        pad_blocks += ARCHIVE_LBA - first
        if pad_blocks < 0:
            raise LiveImageError("the ISO directories reach past byte %d, where the "
                                 "archive must start" % ARCHIVE_OFFSET)
    else:
        raise LiveImageError("xorriso did not put the archive at byte %d" % ARCHIVE_OFFSET)

    boot_first, boot_size = files["/" + BOOT_IMAGE_NAME]
    archive_first, archive_size = files["/" + ARCHIVE_NAME]
    if boot_size != os.path.getsize(boot_image):
        raise LiveImageError("xorriso stored the boot image with another size")

    with open(iso, "r+b") as image:
        image.seek(0, os.SEEK_END)
        image.truncate(image.tell() + GPT_TAIL_BYTES)
    sectors_per_block = ISO_BLOCK // SECTOR
    partitions = [
        ("EF00", "EFI system partition", boot_first * sectors_per_block,
         boot_first * sectors_per_block + boot_size // SECTOR - 1),
        (KAVRO_TYPE, label, archive_first * sectors_per_block,
         archive_first * sectors_per_block + (archive_size + SECTOR - 1) // SECTOR - 1),
    ]
    command = ["sgdisk", "--clear", "--set-alignment=1"]
    for number, (type_code, name, first, last) in enumerate(partitions, 1):
        command += ["--new=%d:%d:%d" % (number, first, last),
                    "--typecode=%d:%s" % (number, type_code),
                    "--change-name=%d:%s" % (number, name)]
    _run(command + [iso])
    return partitions


KAVRO_TYPE = "59465331-3BA3-10F1-802A-4B6176726F21"


def _which(tool):
    for directory in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/sbin", "/sbin"]:
        if os.access(os.path.join(directory, tool), os.X_OK):
            return True
    return False
