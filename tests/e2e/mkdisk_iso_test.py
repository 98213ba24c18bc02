"""kavro-mkdisk --iso without QEMU: the live image read back with
independent readers (xorriso, isoinfo and 7z for the ISO and its El Torito
catalogue, sgdisk and fdisk for the stick's GPT, mtools for the boot image)
and with kavro-inspect (the loader's own code); bad input fails with one line
and leaves nothing behind.

    python3 mkdisk_iso_test.py MKYFS MKKPAR KAVRO_INSPECT
"""

import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MKDISK = os.path.join(HERE, "..", "..", "tools", "kavro-mkdisk", "kavro-mkdisk")
KAVRO_TYPE = "59465331-3BA3-10F1-802A-4B6176726F21"
ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
ARCHIVE_OFFSET = 327680
TOOLS = {}
READERS = ("xorriso", "isoinfo", "7z", "sgdisk", "fdisk", "mtype")


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kwargs)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def run_bytes(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert result.returncode == 0, result.stderr
    return result.stdout


class MkdiskIsoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in READERS if shutil.which(tool) is None
                   and not os.path.exists("/usr/sbin/" + tool)]
        if missing:
            raise AssertionError("missing readers: %s (tools/setup/install-deps)"
                                 % ", ".join(missing))

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kavro-mkdisk-iso-test-")
        self.loader = self.path("loader.efi")
        with open(self.loader, "wb") as out:
            out.write(b"MZ" + bytes(range(256)) * 400)
        self.tree = self.path("tree")
        for directory in ("system/add-ons/kernel/boot", "data/deep/er"):
            os.makedirs(os.path.join(self.tree, directory))
        self.kernel = b"\x7fELF" + os.urandom(150000)
        self.write("tree/system/kernel_x86_64", self.kernel)
        self.write("tree/system/add-ons/kernel/boot/module", b"module")
        self.write("tree/data/readme", b"hello\n")
        self.write("tree/data/deep/er/empty", b"")
        os.symlink("readme", os.path.join(self.tree, "data", "link"))
        os.link(self.path("tree/data/readme"), self.path("tree/data/hardlink"))

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)

    def mkdisk(self, *args):
        return run([sys.executable, MKDISK, "--loader", self.loader,
                    "--mkyfs", TOOLS["mkyfs"], "--mkkpar", TOOLS["mkkpar"]] + list(args))

    def make(self, *volume):
        iso = self.path("live.iso")
        result = self.mkdisk("-f", "--iso", iso, "--volume", "Kavro=" + self.tree, *volume)
        self.assertEqual(result.returncode, 0, result.stderr)
        return iso

    def archive_members(self, data):
        with tarfile.open(fileobj=io.BytesIO(gzip.decompress(data))) as archive:
            return {member.name: member for member in archive.getmembers()}

    def test_iso_el_torito_and_archive(self):
        for packaged in (False, True):
            with self.subTest(packaged=packaged):
                iso = self.make(*(["--packaged"] if packaged else []))
                image = read(iso)
                self.assertEqual(len(image) % 2048, 0)

                lbas = {}
                for line in run(["xorriso", "-indev", iso, "-find", "/", "-type", "f",
                                 "-exec", "report_lba", "--"]).stdout.splitlines():
                    match = re.match(r"File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,"
                                     r"\s*(\d+)\s*,\s*'(.*)'$", line)
                    if match:
                        lbas[match.group(3)] = (int(match.group(1)), int(match.group(2)))
                # the hidden filler is in no directory
                self.assertEqual(sorted(lbas), ["/efiboot.img", "/kavro.tgz"])
                self.assertEqual(lbas["/kavro.tgz"][0] * 2048, ARCHIVE_OFFSET)

                torito = run(["xorriso", "-indev", iso, "-report_el_torito",
                              "plain"]).stdout
                self.assertRegex(torito, r"El Torito boot img :\s+1\s+UEFI\s+y\s+none")
                self.assertIn("El Torito img path :   1  /efiboot.img", torito)
                self.assertIn("boot.cat", run(["7z", "l", iso]).stdout)

                # the archive: where the loader reads it, a gzip member
                # without a name, the tree's entries by name
                archive = run_bytes(["isoinfo", "-R", "-i", iso, "-x", "/kavro.tgz"])
                self.assertEqual(image[ARCHIVE_OFFSET:ARCHIVE_OFFSET + len(archive)],
                                 archive)
                self.assertEqual(archive[:4], b"\x1f\x8b\x08\x00")
                members = self.archive_members(archive)
                with tarfile.open(fileobj=io.BytesIO(gzip.decompress(archive))) as tar:
                    self.assertEqual(tar.getmember("data/readme").size, 6)
                    self.assertEqual(tar.extractfile("data/hardlink").read(), b"hello\n")
                self.assertTrue(members["data/link"].issym())
                self.assertEqual(members["data/link"].linkname, "readme")
                self.assertTrue(members["data/deep/er"].isdir())
                self.assertTrue(all(not m.islnk() for m in members.values()))
                if packaged:
                    self.assertIn("system/packages/kavro.kpar", members)
                    self.assertIn("system/packages/administrative/activated-packages",
                                  members)
                    self.assertNotIn("system/kernel_x86_64", members)
                else:
                    self.assertIn("system/kernel_x86_64", members)

                # the boot image: a FAT volume with the loader, read out by 7z
                out = self.path("out")
                shutil.rmtree(out, ignore_errors=True)
                self.assertEqual(run(["7z", "x", "-o" + out, iso,
                                      "efiboot.img"]).returncode, 0)
                boot_image = os.path.join(out, "efiboot.img")
                env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
                loader = subprocess.run(["mtype", "-i", boot_image,
                                         "::/EFI/BOOT/BOOTX64.EFI"],
                                        stdout=subprocess.PIPE, env=env).stdout
                self.assertEqual(loader, read(self.loader))
                self.assertLess(os.path.getsize(boot_image), 2 << 20)

                # the stick: a GPT whose partitions are the boot image and the
                # archive
                boot_lba, boot_size = lbas["/efiboot.img"]
                for number, type_guid, first, size in (
                        (1, ESP_TYPE, boot_lba * 4, boot_size),
                        (2, KAVRO_TYPE, ARCHIVE_OFFSET // 512, len(archive))):
                    info = run(["sgdisk", "-i", str(number), iso]).stdout
                    self.assertIn(type_guid, info)
                    self.assertRegex(info, r"First sector: %d " % first)
                    last = int(re.search(r"Last sector: (\d+)", info).group(1))
                    self.assertEqual(last, first + (size + 511) // 512 - 1)
                self.assertIn("Disklabel type: gpt", run(["fdisk", "-l", iso]).stdout)
                self.assertIn("EFI System", run(["fdisk", "-l", iso]).stdout)

                # the loader's own code, on the disc and on the stick
                for mode in (["--cdrom"], []):
                    kernel = run_bytes([TOOLS["inspect"]] + mode + [
                        iso, "cat", "/boot/system/kernel_x86_64"])
                    self.assertEqual(kernel, self.kernel)
                    boot = run([TOOLS["inspect"]] + mode + [iso, "boot"]).stdout
                    self.assertIn("packaged=%s" % ("yes" if packaged else "no"), boot)
                self.assertIn("offset=0 size=%d content=TAR Filesystem" % len(image),
                              run([TOOLS["inspect"], "--cdrom", iso, "partitions"]).stdout)

    def test_bad_input_fails_with_one_line(self):
        long_name = self.path("tree/data/" + "n" * 95)
        self.write(long_name, b"x")
        big = self.path("big")
        os.makedirs(os.path.join(big, "system"))
        with open(os.path.join(big, "system", "blob"), "wb") as out:
            out.write(os.urandom(9 << 20))
        iso = self.path("bad.iso")
        cases = [
            (["--volume", "Kavro=" + self.tree], "at most 99 bytes"),
            (["--volume", "Big=" + big], "inflates at most 8388608 bytes"),
            (["--volume", "A=" + big, "--volume", "B=" + big], "--iso takes one volume"),
            (["--volume", "A=" + big, "--partition", "8300:" + self.loader],
             "--iso takes one volume"),
            (["--volume", "A=" + big, "--esp-size", "70"], "no --esp-size"),
            (["--volume", "A=" + self.path("missing")], "no such directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.mkdisk("--iso", iso, *args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertFalse(os.path.exists(iso))
                self.assertEqual([n for n in os.listdir(self.work)
                                  if n.startswith(".kavro-mkdisk-")], [])
        os.remove(long_name)
        self.make()
        result = self.mkdisk("--iso", self.path("live.iso"), "--volume", "K=" + self.tree)
        self.assertEqual(result.returncode, 1)
        self.assertIn("exists (--force replaces it)", result.stderr)


if __name__ == "__main__":
    TOOLS["mkyfs"], TOOLS["mkkpar"], TOOLS["inspect"] = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
