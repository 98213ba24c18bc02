"""kavro-mkdisk without QEMU: the disks it writes hold what was asked for
where the loader looks (read back with sgdisk, mtools and kavro-inspect,
which runs the loader's own code), and bad input fails with one line and
leaves nothing behind.

    python3 mkdisk_test.py MKYFS MKKPAR KAVRO_INSPECT
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MKDISK = os.path.join(HERE, "..", "..", "tools", "kavro-mkdisk", "kavro-mkdisk")
KAVRO_TYPE = "59465331-3BA3-10F1-802A-4B6176726F21"
TOOLS = {}


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kwargs)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def be(data, offset, size):
    return int.from_bytes(data[offset:offset + size], "big")


def kpar_heap(data):
    """The uncompressed heap of a package, checked as far as it is needed
    here: magic, sizes, chunks that inflate."""
    assert data[:4] == b"kpar" and be(data, 4, 2) == 80 and be(data, 6, 2) == 2
    assert be(data, 8, 8) == len(data)
    compression, size = be(data, 18, 2), be(data, 32, 8)
    stored = data[80:]
    if compression == 0:
        assert len(stored) == size
        return stored
    chunks = (size + 65535) // 65536
    area = len(stored) - 2 * (chunks - 1)
    sizes = [be(stored, area + 2 * i, 2) + 1 for i in range(chunks - 1)]
    sizes.append(area - sum(sizes))
    heap, offset = b"", 0
    for index, stored_size in enumerate(sizes):
        piece = stored[offset:offset + stored_size]
        length = min(65536, size - index * 65536)
        heap += piece if stored_size == length else zlib.decompress(piece)
        offset += stored_size
    assert len(heap) == size
    return heap


class MkdiskTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kavro-mkdisk-test-")
        self.loader = self.path("loader.efi")
        with open(self.loader, "wb") as out:
            out.write(b"MZ" + bytes(range(256)) * 40)
        self.tree = self.path("tree")
        for directory in ("system/add-ons/kernel/boot", "home/config/settings/kernel/drivers",
                          "data"):
            os.makedirs(os.path.join(self.tree, directory))
        self.write("tree/system/kernel_x86_64", b"\x7fELF" + os.urandom(150000))
        self.write("tree/system/add-ons/kernel/boot/module", b"module")
        self.write("tree/home/config/settings/kernel/drivers/kernel", b"kernel settings\n")
        self.write("tree/data/readme", b"hello\n")
        os.symlink("readme", os.path.join(self.tree, "data", "link"))

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def mkdisk(self, *args):
        return run([sys.executable, MKDISK, "--mkyfs", TOOLS["mkyfs"],
                    "--mkkpar", TOOLS["mkkpar"], "--loader", self.loader] + list(args))

    def inspect(self, disk, *args):
        result = subprocess.run([TOOLS["inspect"], disk] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def leftovers(self):
        return [name for name in os.listdir(self.work) if name.startswith(".kavro-mkdisk-")]

    def test_plain_and_packaged_volumes(self):
        disk = self.path("disk.img")
        raw = self.write("raw.img", b"R" * 70000)
        settings = self.write("loader-settings", b"menu_timeout 1\n")
        package_settings = self.write("package-settings",
                                      b"Package kavro {\n\tEntryBlacklist {\n\t\tdata\n\t}\n}\n")
        old = self.path("old-system")
        os.makedirs(old)
        self.write("old-system/kernel_x86_64", b"\x7fELF old")
        result = self.mkdisk(disk, "--layout", self.path("layout.json"),
                             "--settings-file", "loader=" + settings,
                             "--volume", "Plain=" + self.tree,
                             "--partition", "8300:%s:Raw" % raw,
                             "--volume", "Kavro=" + self.tree, "--packaged", "--level", "none",
                             "--package-settings", package_settings,
                             "--state", "2026-11-30_12:00:00=" + old,
                             "--state", "2025-01-01_00:00:00=" + old,
                             "--size", "8M")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("4 Kavro (8192 KiB)", result.stdout)
        self.assertEqual(self.leftovers(), [])

        # the partition table as sgdisk reads it
        with open(self.path("layout.json")) as data:
            layout = json.load(data)
        self.assertEqual([(p["number"], p["name"]) for p in layout],
                         [(1, "EFI system partition"), (2, "Plain"), (3, "Raw"), (4, "Kavro")])
        table = run(["sgdisk", "-p", disk]).stdout
        for entry in layout:
            info = run(["sgdisk", "-i", str(entry["number"]), disk]).stdout
            self.assertIn("First sector: %d " % entry["first_sector"], info)
            self.assertIn("Last sector: %d " % entry["last_sector"], info)
            self.assertIn("Partition name: '%s'" % entry["name"], info)
        self.assertIn(KAVRO_TYPE, run(["sgdisk", "-i", "4", disk]).stdout)
        self.assertEqual((layout[3]["last_sector"] - layout[3]["first_sector"] + 1) * 512,
                         8 << 20)
        self.assertIn("EF00", table)

        # the loader on the ESP, by mtools
        esp = self.path("esp.img")
        with open(disk, "rb") as source, open(esp, "wb") as out:
            source.seek(layout[0]["first_sector"] * 512)
            out.write(source.read((layout[0]["last_sector"] - layout[0]["first_sector"] + 1)
                                  * 512))
        copied = self.path("BOOTX64.EFI")
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        self.assertEqual(run(["mcopy", "-i", esp, "::/EFI/BOOT/BOOTX64.EFI", copied],
                             env=env).returncode, 0)
        self.assertEqual(read(copied), read(self.loader))

        # the raw partition, byte for byte
        with open(disk, "rb") as source:
            source.seek(layout[2]["first_sector"] * 512)
            self.assertEqual(source.read(70000), b"R" * 70000)

        # the plain volume: the tree as it is, the settings file beside the
        # kernel's
        self.assertEqual(self.inspect(disk, "cat", "/Plain/system/kernel_x86_64"),
                         read(os.path.join(self.tree, "system/kernel_x86_64")))
        self.assertEqual(self.inspect(disk, "readlink", "/Plain/data/link"), b"readme\n")
        drivers = "/Plain/home/config/settings/kernel/drivers/"
        self.assertEqual(self.inspect(disk, "cat", drivers + "loader"), b"menu_timeout 1\n")
        self.assertEqual(self.inspect(disk, "cat", drivers + "kernel"), b"kernel settings\n")

        # the packaged volume: its system directory holds only the packages
        # and the package settings; the rest of the tree is there as it is
        self.assertEqual(self.inspect(disk, "ls", "/Kavro/system").split(),
                         [b".", b"..", b"packages", b"settings"])
        self.assertEqual(self.inspect(disk, "cat", "/Kavro/data/readme"), b"hello\n")
        admin = "/Kavro/system/packages/administrative/"
        self.assertEqual(self.inspect(disk, "cat", admin + "activated-packages"),
                         b"kavro.kpar\n")
        self.assertEqual(sorted(self.inspect(disk, "ls", admin).split()),
                         [b".", b"..", b"activated-packages", b"state_2025-01-01_00:00:00",
                          b"state_2026-11-30_12:00:00"])
        state = admin + "state_2026-11-30_12:00:00/"
        self.assertEqual(self.inspect(disk, "cat", state + "activated-packages"),
                         b"kavro.kpar\n")
        self.assertEqual(self.inspect(disk, "cat", "/Kavro/system/settings/packages"),
                         read(package_settings))
        current = kpar_heap(self.inspect(disk, "cat", "/Kavro/system/packages/kavro.kpar"))
        older = kpar_heap(self.inspect(disk, "cat", state + "kavro.kpar"))
        self.assertIn(read(os.path.join(self.tree, "system/kernel_x86_64")),
                      current)
        self.assertIn(b"add-ons", current)
        self.assertIn(b"\x7fELF old", older)
        self.assertIn(b"kernel settings\n", self.inspect(
            disk, "cat", "/Kavro/home/config/settings/kernel/drivers/kernel"))

    def test_bad_input_fails_with_one_line(self):
        disk = self.path("disk.img")
        existing = self.write("existing.img", b"keep me")
        old_layout = self.write("old-layout.json", b"[]\n")
        no_system = self.path("no-system")
        os.makedirs(no_system)
        volume = ["--volume", "Kavro=" + self.tree]
        # every case fails the same way for a new DISK and for an existing one
        # with --force: DISK is not made, or keeps its bytes
        cases = [
            ("layout in a missing directory", volume + [
                "--layout", self.path("none/layout.json")], 1, "no such directory"),
            ("layout that is a directory", volume + ["--layout", self.work], 1,
             "is a directory"),
            ("missing ESP file", volume + ["--esp-file", self.path("none") + ":/X"], 1,
             "no such file for the EFI system partition"),
            ("ESP size of 0", volume + ["--esp-size", "0"], 1, "at least 1"),
            ("missing raw image after a volume", volume + [
                "--partition", "8300:" + self.path("none")], 1, "no such image"),
            ("a state given twice", volume + [
                "--state", "x=" + self.tree + "/system", "--state", "x=" + self.tree], 1,
             "state x given twice"),
            ("missing package settings", volume + [
                "--package-settings", self.path("none")], 1, "no such file"),
            ("missing tree", ["--volume", "Kavro=" + self.path("none")], 1,
             "no such directory"),
            ("option before any volume", ["--packaged"], 2, "give --volume"),
            ("volume without a tree", ["--volume", "Kavro"], 2, "expected NAME=DIR"),
            ("volume name with a slash", ["--volume", "a/b=" + self.tree], 2,
             "no '/'"),
            ("two volumes of one name", ["--volume", "Kavro=" + self.tree,
                                         "--volume", "Kavro=" + self.tree], 1, "two volumes"),
            ("packaged without system", ["--volume", "Kavro=" + no_system,
                                         "--packaged"], 1, "no system directory"),
            ("missing state tree", ["--volume", "Kavro=" + self.tree,
                                    "--state", "x=" + self.path("none")], 1,
             "no such package tree"),
            ("bad level", ["--volume", "Kavro=" + self.tree, "--packaged",
                           "--level", "12"], 1, "--level is 0 to 9"),
            ("bad size", ["--volume", "Kavro=" + self.tree, "--size", "lots"], 1,
             "mkyfs failed"),
            ("too small", ["--volume", "Kavro=" + self.tree, "--size", "8K"], 1,
             "mkyfs failed"),
            ("settings file without a volume", ["--settings-file",
                                                "loader=" + existing], 1, "needs a volume"),
            ("missing settings file", ["--volume", "Kavro=" + self.tree,
                                       "--settings-file", "loader=" + self.path("none")], 1,
             "no such file"),
            ("missing system package", ["--volume", "Kavro=" + self.tree,
                                        "--system-package", self.path("none.kpar")], 1,
             "no such system package"),
            ("missing raw image", ["--partition", "8300:" + self.path("none")], 1,
             "no such image"),
        ]
        for what, args, status, message in cases:
            for target in (["--layout", old_layout, disk], ["-f", existing]):
                with self.subTest(what, target=target[-1]):
                    result = self.mkdisk(*(target + args))
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                    self.assertFalse(os.path.exists(disk))
                    self.assertEqual(read(existing), b"keep me")
                    self.assertEqual(read(old_layout), b"[]\n")
                    self.assertEqual(self.leftovers(), [])
        result = self.mkdisk(existing, *volume)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("exists (--force replaces it)", result.stderr)
        self.assertEqual(read(existing), b"keep me")

    def test_warnings(self):
        """What the disk leaves out or overrides is said, on standard error."""
        os.mkfifo(os.path.join(self.tree, "data", "fifo"))
        settings = self.write("settings", b"x\n")
        other = self.write("other.efi", b"MZ other")
        efi_tree = self.path("esp")
        os.makedirs(os.path.join(efi_tree, "efi", "boot"))
        self.write("esp/efi/boot/bootx64.efi", b"MZ tree")
        skipped = ("kavro-mkdisk: warning: volume %%s: mkyfs: %s/data/fifo: skipped (not "
                   "a file, directory or link)\n" % self.tree)
        loader = ("kavro-mkdisk: warning: --esp-file %s: EFI/BOOT/BOOTX64.EFI is the "
                  "loader's place; the loader %s goes there (give --loader to boot "
                  "another one)\n")
        cases = [
            ("a FIFO in a plain volume", ["--volume", "Kavro=" + self.tree],
             skipped % "Kavro"),
            ("a FIFO in a staged volume", ["--volume", "Staged=" + self.tree + "/",
                                           "--settings-file", "x=" + settings],
             skipped % "Staged"),
            ("a file as the loader", ["--esp-file", other + ":/efi/boot/BOOTX64.efi"],
             loader % (other, self.loader)),
            ("a tree with the loader", ["--esp-file", efi_tree + ":/"],
             loader % (efi_tree, self.loader)),
        ]
        for what, args, warning in cases:
            with self.subTest(what):
                disk = self.path("disk.img")
                result = self.mkdisk("-f", "-q", disk, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, warning)
        # the loader is what the ESP holds
        copied = self.path("BOOTX64.EFI")
        layout = self.path("layout.json")
        self.assertEqual(self.mkdisk("-f", "-q", "--layout", layout, disk, "--esp-file",
                                     other + ":/EFI/BOOT/").returncode, 0)
        with open(layout) as data:
            first = json.load(data)[0]["first_sector"]
        result = run(["mcopy", "-i", "%s@@%d" % (disk, first * 512),
                      "::/EFI/BOOT/BOOTX64.EFI", copied],
                     env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(copied), read(self.loader))

    def test_force_replaces_and_loader_is_required(self):
        disk = self.write("disk.img", b"old")
        result = self.mkdisk("-f", "-q", disk, "--volume", "Kavro=" + self.tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertGreater(os.path.getsize(disk), 64 << 20)
        result = run([sys.executable, MKDISK, "--loader", self.path("none.efi"),
                      self.path("other.img")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("loader not found", result.stderr)
        usage = run([sys.executable, MKDISK, "--help"]).stdout
        for option in ("--volume", "--packaged", "--system-package", "--state",
                       "--package-settings", "--level", "--size", "--settings-file",
                       "--partition", "--esp-file", "--esp-size", "--loader", "--force",
                       "--layout", "activated-packages", "exit status"):
            self.assertIn(option, usage)


if __name__ == "__main__":
    TOOLS["mkyfs"], TOOLS["mkkpar"], TOOLS["inspect"] = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
